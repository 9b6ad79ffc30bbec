/*
 * Tests the open, release and closed-state behaviour of the SQLite-backed configuration store,
 * whose handle is the global g_cfg_db. cfg_db_open refuses a missing file, a file that opens only
 * for reading, a file that is not a database and a database whose first write cannot make its
 * journal, reporting SQLite failures as ERR_CFG_DB_SQLITE_BASE plus the SQLite code. Passing false
 * as its second argument leaves the log line to the caller, which the captured log confirms. Most
 * tests build a database in a temporary directory and release it at the end, so g_cfg_db is null
 * again for the next test; CfgDbOpen instead works on the store StoreTest opens.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "Platform/tzOS/tzOS.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

namespace {

// What every store operation returns while the store is closed, and what the busy test expects
// after the busy time-out.
constexpr uint32_t kMisuse = ERR_CFG_DB_SQLITE_BASE + SQLITE_MISUSE;
constexpr uint32_t kBusy = ERR_CFG_DB_SQLITE_BASE + SQLITE_BUSY;

// Binary mode keeps the filler bytes below exactly as written, so they compare equal on reading
// back.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

TEST(CfgDbCore, MissingDatabaseIsNotCreated) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/Config.db";
    clear_captured_log();
    EXPECT_EQ(cfg_db_open(path.c_str()), static_cast<uint32_t>(TZOS_ERR_NOT_FOUND));
    // The failed open leaves no file behind, so the store is not created on demand.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(g_cfg_db, nullptr);
    const auto lines = captured_lines_with("database file no exist");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].function, "cfg_db_open");
    // Releasing a store that never opened still returns 0.
    EXPECT_EQ(cfg_db_release(), 0u);
    remove_tree(dir);
}

TEST(CfgDbCore, ADatabaseThatOpensOnlyForReadingCountsAsNotOpen) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/Config.db";
    build_config_db(path);
    // Root ignores file modes; an immutable file cannot be opened for writing by anyone.
    if (std::system(("chattr +i " + path + " 2>/dev/null").c_str()) != 0) {
        remove_tree(dir);
        // The test is skipped when chattr is absent or refused, for example without the needed
        // privilege.
        GTEST_SKIP() << "chattr +i not available";
    }
    clear_captured_log();
    // With false nothing is logged here; the default call on the next lines logs exactly one line.
    EXPECT_EQ(cfg_db_open(path.c_str(), false), ERR_CFG_DB_SQLITE_BASE + SQLITE_READONLY);
    EXPECT_FALSE(cfg_db_is_open());
    EXPECT_TRUE(captured_lines_with("read-only").empty()) << "the caller logs";
    EXPECT_EQ(cfg_db_open(path.c_str()), ERR_CFG_DB_SQLITE_BASE + SQLITE_READONLY);
    EXPECT_EQ(captured_lines_with("database file is read-only").size(), 1u);

    // The flag is cleared before anything else so that the same file can be opened afterwards and
    // the directory removed.
    ASSERT_EQ(std::system(("chattr -i " + path).c_str()), 0);
    EXPECT_EQ(cfg_db_open(path.c_str()), 0u);
    EXPECT_TRUE(cfg_db_is_open());
    EXPECT_EQ(cfg_db_release(), 0u);
    remove_tree(dir);
}

// Random bytes in place of the database: no read succeeds, so it is not open; the same
// path holding a good database later opens.
TEST(CfgDbCore, AFileThatIsNoDatabaseCountsAsNotOpen) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/Config.db";
    std::string noise(4096, '\0');
    // Deterministic filler, so the content is the same on every run and can be compared byte for
    // byte later.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(path, noise);
    clear_captured_log();
    EXPECT_EQ(cfg_db_open(path.c_str(), false), ERR_CFG_DB_SQLITE_BASE + SQLITE_NOTADB);
    EXPECT_FALSE(cfg_db_is_open());
    EXPECT_EQ(cfg_db_open(path.c_str()), ERR_CFG_DB_SQLITE_BASE + SQLITE_NOTADB);
    EXPECT_EQ(captured_lines_with("database file is not a database").size(), 1u);
    EXPECT_EQ(read_file(path), noise) << "the file is left as it was";

    ::unlink(path.c_str());
    build_config_db(path);
    EXPECT_EQ(cfg_db_open(path.c_str()), 0u);
    EXPECT_TRUE(cfg_db_is_open());
    EXPECT_EQ(cfg_db_release(), 0u);
    remove_tree(dir);
}

// A writable file in a directory that takes no new file: SQLite opens it for writing, but
// the first write cannot make its rollback journal, so it is not open.
TEST(CfgDbCore, ADatabaseInADirectoryThatTakesNoJournalCountsAsNotOpen) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/Config.db";
    build_config_db(path);
    // An immutable directory takes no new file, such as a journal, while the database file itself
    // stays writable.
    if (std::system(("chattr +i " + dir + " 2>/dev/null").c_str()) != 0) {
        remove_tree(dir);
        GTEST_SKIP() << "chattr +i not available";
    }
    clear_captured_log();
    const uint32_t rc = cfg_db_open(path.c_str());
    EXPECT_FALSE(cfg_db_is_open());
    // The directory is made writable again before rc is checked, so a failed check cannot leave it
    // blocking the reopen and remove_tree.
    ASSERT_EQ(std::system(("chattr -i " + dir).c_str()), 0);
    EXPECT_EQ(rc, ERR_CFG_DB_SQLITE_BASE + SQLITE_CANTOPEN);
    EXPECT_EQ(captured_lines_with("database file cannot be written").size(), 1u);

    EXPECT_EQ(cfg_db_open(path.c_str()), 0u);
    EXPECT_TRUE(cfg_db_is_open());
    EXPECT_EQ(cfg_db_release(), 0u);
    EXPECT_NE(::access((path + "-journal").c_str(), F_OK), 0) << "the check leaves no journal";
    remove_tree(dir);
}

// A write lock held elsewhere says nothing about the file: the store opens, and its
// statements wait on the lock as they always did.
TEST(CfgDbCore, ADatabaseLockedElsewhereStillOpens) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/Config.db";
    build_config_db(path);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The pending change keeps the other connection's write lock held across the whole open and
    // release below; it is rolled back only afterwards.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; PRAGMA user_version = 3;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(cfg_db_open(path.c_str()), 0u);
    EXPECT_TRUE(cfg_db_is_open());
    EXPECT_EQ(cfg_db_release(), 0u);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    remove_tree(dir);
}

TEST(CfgDbCore, EveryOperationFailsWhileClosed) {
    // Relies on each earlier test having released the store.
    ASSERT_EQ(g_cfg_db, nullptr);
    uint32_t u = 0;
    bool b = false;
    std::vector<SyncUserRecord> users;
    const SyncTrustRecord trust;
    const uint32_t results[] = {
        cfg_db_add_pt_tags({{}}),
        cfg_db_add_am_tags({}),
        cfg_db_add_spc_tags({}),
        cfg_db_add_st_tags({}),
        cfg_db_add_ca_tags({}),
        cfg_db_modify_pt_tag({}),
        cfg_db_modify_st_tag({}),
        cfg_db_query_tag_version(1, &u),
        cfg_db_query_max_tagID(&u),
        cfg_db_exist_tag_name("x", &b),
        cfg_db_del_tag(1),
        cfg_db_create_usr(1, "a", "b"),
        cfg_db_add_trust(&trust),
        cfg_db_add_resource_group(1, "r", 0),
        cfg_db_add_resourcegroups_to_tag({{1, 2, 3}}),
        cfg_db_query_all_users(&users),
        cfg_db_update_am_group({}),
        cfg_db_get_version_by_moduletype(1, &u),
        cfg_db_modify_version_by_moduletype(1, 1),
        cfg_db_update_readgroupid(1),
    };
    // The index in the message names which call in the list returned something else.
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], kMisuse) << "call " << i;
    // The transaction calls return the bare SQLite code, without ERR_CFG_DB_SQLITE_BASE added.
    EXPECT_EQ(cfg_db_begin_transaction(), SQLITE_MISUSE);
    EXPECT_EQ(cfg_db_commit_transaction(), SQLITE_MISUSE);
    EXPECT_EQ(cfg_db_rollback_transaction(), SQLITE_MISUSE);
    EXPECT_EQ(cfg_db_release(), 0u);
}

TEST(CfgDbCore, InitOpensConfigDbUnderTheInstallRoot) {
    const std::string root = make_temp_dir();
    // The config directory exists, so the first init fails only because Config.db is missing.
    ASSERT_EQ(::mkdir((root + "/config").c_str(), 0700), 0);
    ::setenv("Tezora", root.c_str(), 1);
    EXPECT_EQ(cfg_db_init(), static_cast<uint32_t>(TZOS_ERR_NOT_FOUND));
    build_config_db(root + "/config/Config.db");
    EXPECT_EQ(cfg_db_init(), 0u);
    EXPECT_NE(g_cfg_db, nullptr);
    EXPECT_EQ(cfg_db_release(), 0u);
    EXPECT_EQ(g_cfg_db, nullptr);
    ::unsetenv("Tezora");
    remove_tree(root);
}

class CfgDbOpen : public StoreTest {};

// Releasing twice is harmless, and a second open of an already open store also returns 0; the
// store is left open for the fixture.
TEST_F(CfgDbOpen, ReleaseTwiceThenReopen) {
    EXPECT_EQ(cfg_db_release(), 0u);
    EXPECT_EQ(cfg_db_release(), 0u);
    EXPECT_EQ(cfg_db_open(db_path_.c_str()), 0u);
    EXPECT_EQ(cfg_db_open(db_path_.c_str()), 0u);  // already open
}

TEST_F(CfgDbOpen, ABusyDatabaseIsReportedNotMistakenForData) {
    // Group 1 exists beforehand, so an exists-style lookup would have a row to find.
    ASSERT_EQ(cfg_db_add_resource_group(1, "rg", 0), 0u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN EXCLUSIVE blocks this store's reads as well as its writes until the rollback below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Each waits out the 1000 ms busy time-out, then fails as busy.
    EXPECT_EQ(cfg_db_add_pt_tags({{}}), kBusy);
    const SyncTrustRecord trust{"t", "a", "b", 1, 1};
    EXPECT_EQ(cfg_db_add_trust(&trust), kBusy);            // not "a trust of that name exists"
    EXPECT_EQ(cfg_db_add_resource_group(2, "rg2", 0), kBusy);  // not "exists"

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the lock is gone the same trust is added, so the busy attempt left nothing behind.
    EXPECT_EQ(cfg_db_add_trust(&trust), 0u);
}

}  // namespace
