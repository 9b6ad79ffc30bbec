/*
 * Wraps one sqlite3_stmt: prepare replaces any earlier statement, binds and steps go straight to
 * SQLite, and the destructor finalizes what is held. Reals pass through cfg_db_real before
 * binding.
 */
#include "ConfigSync/ConfigSyncSvc/CfgDbStatement.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

double cfg_db_real(double v) {
    if (!std::isfinite(v)) return v;
    // "%e" keeps six digits after the point; to_chars/from_chars never look at the locale.
    char buf[32];
    // Six digits after the point give seven significant ones: 0.12345678 becomes "1.234568e-01"
    // and is read back as 0.1234568.
    const auto out = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    double r = v;
    // Should parsing fail, r keeps the unrounded v.
    std::from_chars(buf, out.ptr, r, std::chars_format::scientific);
    return r;
}

CfgDbStatement::~CfgDbStatement() { finalize(); }

int CfgDbStatement::prepare(sqlite3* db, std::string_view sql) {
    // Finalizing first means a second prepare never leaks the first statement.
    finalize();
    if (db == nullptr) return SQLITE_MISUSE;
    // The length is passed, so the view need not end in a NUL.
    return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

void CfgDbStatement::finalize() {
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

void CfgDbStatement::bind_int(int index, int32_t value) { sqlite3_bind_int(stmt_, index, value); }

void CfgDbStatement::bind_int64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void CfgDbStatement::bind_real(int index, double value) { sqlite3_bind_double(stmt_, index, cfg_db_real(value)); }

void CfgDbStatement::bind_text(int index, std::string_view text) {
    // A text ends at its first zero byte, as in the kernel's structures and the journal.
    text = text.substr(0, text.find('\0'));
    // A null pointer would bind NULL; an empty text stays an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the view may end with this call.
    sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int CfgDbStatement::step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }

void CfgDbStatement::reset() { sqlite3_reset(stmt_); }

int32_t CfgDbStatement::column_int(int col) const { return sqlite3_column_int(stmt_, col); }

std::string CfgDbStatement::column_text(int col) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (text == nullptr) return std::string();
    // The byte count keeps the whole value, zero bytes included, rather than stopping at the first
    // one.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

char* CfgDbStatement::expand() const { return stmt_ != nullptr ? sqlite3_expanded_sql(stmt_) : nullptr; }

void CfgDbStatement::release(char* text) { sqlite3_free(text); }

std::string CfgDbStatement::expanded_sql() const {
    if (stmt_ == nullptr) return std::string();
    char* text = sqlite3_expanded_sql(stmt_);
    // When expansion yields nothing, the SQL text without its values is returned instead.
    if (text == nullptr) return std::string(sqlite3_sql(stmt_));
    std::string out(text);
    sqlite3_free(text);
    return out;
}
