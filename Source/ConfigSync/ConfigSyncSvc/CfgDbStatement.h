// One prepared SQLite statement, finalized with its owner. Binds the store's values the way
// Config.db has always held them: 32-bit ids as the same 32 bits (signed), one-byte fields
// unsigned, reals at seven significant digits, texts up to their first zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// v rounded to seven significant digits (the "%e" form), independent of the locale.
double cfg_db_real(double v);

class CfgDbStatement {
public:
    CfgDbStatement() = default;
    ~CfgDbStatement();
    CfgDbStatement(const CfgDbStatement&) = delete;
    CfgDbStatement& operator=(const CfgDbStatement&) = delete;

    // SQLite's code; the statement is usable only after 0 (SQLITE_OK).
    int prepare(sqlite3* db, std::string_view sql);
    void finalize();
    bool prepared() const { return stmt_ != nullptr; }

    // Parameters count from 1.
    void bind_int(int index, int32_t value);
    void bind_u32(int index, uint32_t value) { bind_int(index, static_cast<int32_t>(value)); }
    void bind_int64(int index, int64_t value);
    void bind_real(int index, double value);
    void bind_text(int index, std::string_view text);

    int step();   // SQLite's code: SQLITE_ROW, SQLITE_DONE or an error
    void reset(); // ready for the next row's values

    // Columns count from 0; NULL reads as 0 or an empty text.
    int32_t column_int(int col) const;
    uint32_t column_u32(int col) const { return static_cast<uint32_t>(column_int(col)); }
    std::string column_text(int col) const;

    // The statement with its current values, as the debug log shows it.
    std::string expanded_sql() const;
    // The same text handed to `use` without a copy of its own.
    template <class F>
    void with_expanded_sql(F use) const {
        char* text = expand();
        use(text != nullptr ? text : "");
        release(text);
    }

private:
    char* expand() const;  // SQLite's buffer, or null
    static void release(char* text);

    sqlite3_stmt* stmt_ = nullptr;
};
