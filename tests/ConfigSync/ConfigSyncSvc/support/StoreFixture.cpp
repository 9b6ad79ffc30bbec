/*
 * Gives each StoreTest a private temporary directory holding a Config.db built by running the
 * schema SQL file. The store is then opened on that database and the log capture is cleared.
 * TearDown releases the store and deletes the whole directory. The query helpers run on the
 * store's own connection, g_cfg_db, and read the first column of the first row. When there is no
 * row they record a test failure and return a sentinel: -999, -999.0 or "<null>".
 */
#include "StoreFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "LogCapture.h"

std::string make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tzstore.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer. On
    // failure the test is marked failed and the unchanged template is returned.
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return tmpl;
}

void remove_tree(const std::string& dir) {
    std::error_code ec;
    // The error_code overload keeps a missing or partly removed directory from throwing during
    // teardown.
    std::filesystem::remove_all(dir, ec);
}

void build_config_db(const std::string& path) {
    std::ifstream in(TZ_CONFIG_SQL);
    // An ASSERT here returns only from this helper; SetUp still goes on to cfg_db_open.
    ASSERT_TRUE(in) << "cannot read " << TZ_CONFIG_SQL;
    std::stringstream text;
    text << in.rdbuf();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* err = nullptr;
    // The whole schema file runs in a single sqlite3_exec, which executes its statements one after
    // another.
    const int rc = sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

void StoreTest::SetUp() {
    dir_ = make_temp_dir();
    db_path_ = dir_ + "/Config.db";
    build_config_db(db_path_);
    ASSERT_EQ(cfg_db_open(db_path_.c_str()), 0u);
    // The capture is cleared after the open, so each test sees only the lines logged during its
    // own body.
    clear_captured_log();
}

void StoreTest::TearDown() {
    EXPECT_EQ(cfg_db_release(), 0u);
    remove_tree(dir_);
}

void StoreTest::exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(g_cfg_db, sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
}

namespace {
template <class F>
auto query_one(const std::string& sql, F read) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(g_cfg_db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // If prepare failed, st is null and the step is skipped, so the statement is treated as having
    // no row.
    const bool row = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
    EXPECT_TRUE(row) << "no row: " << sql;
    // The reader receives null when there is no row, which lets each lambda pick its own sentinel.
    auto value = read(row ? st : nullptr);
    sqlite3_finalize(st);
    return value;
}
}  // namespace

int64_t StoreTest::query_int(const std::string& sql) {
    return query_one(sql, [](sqlite3_stmt* st) { return st ? sqlite3_column_int64(st, 0) : int64_t{-999}; });
}

double StoreTest::query_real(const std::string& sql) {
    return query_one(sql, [](sqlite3_stmt* st) { return st ? sqlite3_column_double(st, 0) : -999.0; });
}

std::string StoreTest::query_text(const std::string& sql) {
    return query_one(sql, [](sqlite3_stmt* st) {
        const unsigned char* t = st ? sqlite3_column_text(st, 0) : nullptr;
        // A NULL column also reads as "<null>", the same as a missing row.
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>");
    });
}
