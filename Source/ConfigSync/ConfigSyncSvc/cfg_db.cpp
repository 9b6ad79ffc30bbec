// Store core: the connection, its lock, transactions and escaping.
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"

#include <sqlite3.h>

#include "Common/Paths/Paths.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db_internal.h"
#include "Platform/tzOS/tzOS.h"

using namespace cfg_db_detail;

sqlite3* g_cfg_db = nullptr;
std::mutex g_cfg_db_mutex;

namespace cfg_db_detail {

void log_statement(const char* func, int line, const CfgDbStatement& stmt) {
    stmt.with_expanded_sql(
        [&](const char* text) { config_sync_log(LOG_DEBUG, 0, __FILE__, func, line, "%s", text); });
}

uint32_t exec(const char* func, int line, const char* sql, bool logged) {
    if (logged) config_sync_log(LOG_DEBUG, 0, __FILE__, func, line, "%s", sql);
    if (g_cfg_db == nullptr) return kClosed;
    const int rc = sqlite3_exec(g_cfg_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : sqlite_code(rc);
}

uint32_t log_failure(const char* func, int line, int rc) {
    const uint32_t code = sqlite_code(rc);
    config_sync_log(LOG_ERROR, static_cast<int32_t>(code), __FILE__, func, line, "%s",
                    g_cfg_db != nullptr ? sqlite3_errmsg(g_cfg_db) : "database not open");
    return code;
}

uint32_t run_change(const char* func, int line, CfgDbStatement& stmt, bool log_fail) {
    log_statement(func, line, stmt);
    const int rc = stmt.step();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
    return log_fail ? log_failure(func, line, rc) : sqlite_code(rc);
}

Lookup lookup(CfgDbStatement& stmt, int* rc) {
    *rc = stmt.step();
    if (*rc == SQLITE_ROW) return Lookup::Found;
    if (*rc == SQLITE_DONE) return Lookup::Absent;
    return Lookup::Failed;
}

uint32_t BatchTransaction::begin() {
    if (g_cfg_db == nullptr) {
        config_sync_log(LOG_ERROR, static_cast<int32_t>(kClosed), __FILE__, func_, __LINE__, "%s",
                        "database not open");
        return kClosed;
    }
    const int rc = sqlite3_exec(g_cfg_db, "begin immediate transaction;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        config_sync_log(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), __FILE__, func_, __LINE__, "%s",
                        sqlite3_errmsg(g_cfg_db));
        return sqlite_code(rc);
    }
    open_ = true;
    return 0;
}

uint32_t BatchTransaction::commit() {
    if (!open_) return 0;
    const int rc = sqlite3_exec(g_cfg_db, "commit transaction;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        open_ = false;
        return 0;
    }
    // A busy or failed commit leaves the transaction open: undo it rather than leave it.
    config_sync_log(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), __FILE__, func_, __LINE__, "%s",
                    sqlite3_errmsg(g_cfg_db));
    rollback();
    return sqlite_code(rc);
}

void BatchTransaction::rollback() {
    if (!open_) return;
    sqlite3_exec(g_cfg_db, "rollback transaction;", nullptr, nullptr, nullptr);
    open_ = false;
}

uint32_t BatchTransaction::fail_row(int rc) {
    const uint32_t code = log_failure(func_, __LINE__, rc);
    rollback();
    return code;
}

}  // namespace cfg_db_detail

namespace {

// A write of page 1 (user_version set to its own value) inside a transaction that is
// rolled back: SQLite must read the file as a database and make its rollback journal
// beside it, as every later write will. A lock held by another connection proves
// nothing either way, so busy counts as writable; the passes wait on the lock as before.
int probe_write(sqlite3* db) {
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return SQLITE_OK;
    if (rc != SQLITE_OK) return rc;
    int version = 0;
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            version = sqlite3_column_int(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) {
        const std::string set = "PRAGMA user_version = " + std::to_string(version) + ";";
        rc = sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return rc;
}

}  // namespace

uint32_t cfg_db_init(bool log_failures) {
    char path[256];
    const uint32_t rc = get_config_file_path(path, sizeof path, "Config.db");
    if (rc != 0) {
        if (log_failures) TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc), "build db file path failed");
        return rc;
    }
    return cfg_db_open(path, log_failures);
}

uint32_t cfg_db_open(const char* path, bool log_failures) {
    const char* const fn = __func__;
    const auto fail = [log_failures, fn](uint32_t code, const char* text) {
        if (log_failures) config_sync_log(LOG_ERROR, static_cast<int32_t>(code), __FILE__, fn, __LINE__, "%s", text);
        return code;
    };
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    if (g_cfg_db != nullptr) return 0;
    const int access_rc = os_file_access(path, 0);
    if (access_rc != 0) return fail(static_cast<uint32_t>(access_rc), "database file no exist");
    // Read-write without create: the service never makes a database of its own.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);  // a half-opened handle is of no use
        return fail(sqlite_code(rc), "Open tag database file.");
    }
    // SQLite falls back to reading alone, without an error, when the file cannot be
    // written; a store that takes no rows must not pass for an open one.
    if (sqlite3_db_readonly(db, "main") != 0) {
        sqlite3_close(db);
        return fail(sqlite_code(SQLITE_READONLY), "database file is read-only");
    }
    rc = sqlite3_busy_timeout(db, 1000);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return fail(sqlite_code(rc), "set database lock timeout.");
    }
    // Neither a file that is no database nor one whose directory takes no journal can
    // keep a row: such a store is not open, and no pass reaches the kernel until it is.
    rc = probe_write(db);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return fail(sqlite_code(rc),
                    rc == SQLITE_NOTADB ? "database file is not a database" : "database file cannot be written");
    }
    g_cfg_db = db;
    return 0;
}

bool cfg_db_is_open() {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    return g_cfg_db != nullptr;
}

uint32_t cfg_db_release() {
    // Taking the lock waits for a statement in progress. The mutex itself lives as long as
    // the process, so a failed close leaves a usable store behind.
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    if (g_cfg_db == nullptr) return 0;
    const int rc = sqlite3_close(g_cfg_db);
    if (rc != SQLITE_OK) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "sqlite3_close");
        return sqlite_code(rc);
    }
    g_cfg_db = nullptr;
    return 0;
}

namespace {

int run_transaction_statement(const char* sql) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    if (g_cfg_db == nullptr) return SQLITE_MISUSE;
    return sqlite3_exec(g_cfg_db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

int cfg_db_begin_transaction() { return run_transaction_statement("BEGIN TRANSACTION;"); }
int cfg_db_commit_transaction() { return run_transaction_statement("COMMIT;"); }
int cfg_db_rollback_transaction() { return run_transaction_statement("ROLLBACK;"); }

std::string cfg_db_escape_sql_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

namespace {

uint32_t escape_in_place(std::string& text) {
    try {
        text = cfg_db_escape_sql_text(text);
    } catch (const std::bad_alloc&) {
        return ERR_CFG_DB_NO_MEMORY;
    }
    return 0;
}

}  // namespace

uint32_t cfg_db_escape_tag_name(SyncPtTagRecord& rec) { return escape_in_place(rec.comm.tag_name); }
uint32_t cfg_db_escape_tag_name(SyncAmTagRecord& rec) { return escape_in_place(rec.comm.tag_name); }
uint32_t cfg_db_escape_tag_name(SyncSpcTagRecord& rec) { return escape_in_place(rec.comm.tag_name); }

uint32_t cfg_db_escape_st_tag_texts(SyncStTagRecord& rec) {
    uint32_t rc = escape_in_place(rec.comm.tag_name);
    if (rc == 0) rc = escape_in_place(rec.ext.source_tag_name);
    if (rc == 0) rc = escape_in_place(rec.ext.filter_expr);
    return rc;
}

uint32_t cfg_db_escape_ca_tag_texts(SyncCaTagRecord& rec) {
    uint32_t rc = escape_in_place(rec.comm.tag_name);
    if (rc == 0) rc = escape_in_place(rec.ext.calc_expr);
    if (rc == 0) rc = escape_in_place(rec.ext.calc_source_tag_name);
    return rc;
}
