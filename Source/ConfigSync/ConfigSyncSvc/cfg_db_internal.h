// Shared by the cfg_db units only: codes, the statement log and the batch transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ConfigSync/ConfigSyncSvc/CfgDbStatement.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"

namespace cfg_db_detail {

inline uint32_t sqlite_code(int rc) { return ERR_CFG_DB_SQLITE_BASE + static_cast<uint32_t>(rc & 0xFF); }
constexpr uint32_t kClosed = ERR_CFG_DB_SQLITE_BASE + SQLITE_MISUSE;

// The level-1 line of a changing statement, with its values, under the caller's name.
void log_statement(const char* func, int line, const CfgDbStatement& stmt);

// One statement with no values and no rows, logged at level 1 first when `logged`.
uint32_t exec(const char* func, int line, const char* sql, bool logged);

// Runs one changing statement that returns no rows, logged at level 1 first; a failure
// is logged at level 4 with SQLite's message when `log_failure`.
uint32_t run_change(const char* func, int line, CfgDbStatement& stmt, bool log_failure);

// Logs SQLite's current message at level 4 under the caller's name; returns the code.
uint32_t log_failure(const char* func, int line, int rc);

// A lookup's result: found, absent, or the SQLite failure.
enum class Lookup { Found, Absent, Failed };
Lookup lookup(CfgDbStatement& stmt, int* rc);

// The immediate transaction of a batch writer. Failures of begin and commit are logged at
// level 4 with SQLite's message; an open transaction is rolled back on destruction.
class BatchTransaction {
public:
    explicit BatchTransaction(const char* func) : func_(func) {}
    ~BatchTransaction() { rollback(); }
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;

    uint32_t begin();
    uint32_t commit();  // a failed commit is rolled back
    void rollback();
    // Logs the failing row at level 4 with SQLite's message, rolls back, returns the code.
    uint32_t fail_row(int rc);

private:
    const char* func_;
    bool open_ = false;
};

}  // namespace cfg_db_detail

#define CFG_DB_LOG_STMT(stmt) ::cfg_db_detail::log_statement(__func__, __LINE__, (stmt))
#define CFG_DB_RUN_CHANGE(stmt, log_fail) ::cfg_db_detail::run_change(__func__, __LINE__, (stmt), (log_fail))
#define CFG_DB_LOG_FAILURE(rc) ::cfg_db_detail::log_failure(__func__, __LINE__, (rc))
