// Tag tables: T_Tag (every kind), T_Stats_Tag (st) and T_Calc_Tag (ca).
#include <string>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db_internal.h"

using namespace cfg_db_detail;

namespace {

// Shared by kInsertTag and kInsertTagLog so the 16 columns appear in the same order in both. That
// order is also the slot order of bind_common and of kUpdateTag.
#define TZ_TAG_COLUMNS                                                                               \
    "fd_tag_id,fd_rec_owner_group_id,fd_rec_normal_group_id,fd_tag_name,fd_archiving,fd_comp_dev," \
    "fd_comp_max_time,fd_comp_type,fd_rec_access,fd_scan,fd_span,fd_min_value,fd_tag_type,"        \
    "fd_tag_class,fd_delete,fd_version"

// insert_rows tells T_Tag inserts apart by comparing the pointer with this constant. A caller must
// therefore pass kInsertTag itself to get the cheaper log line; an equal string held elsewhere
// takes the log_statement path.
constexpr const char* kInsertTag =
    "INSERT INTO T_Tag(" TZ_TAG_COLUMNS ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";
// The debug line of a T_Tag insert: formatted by the log call only when it is written,
// which keeps the batch path as fast as a bare insert loop.
constexpr const char* kInsertTagLog =
    "INSERT INTO T_Tag(" TZ_TAG_COLUMNS ") VALUES(%d,%d,%d,'%s',%d,%e,%d,%d,%d,%d,%e,%e,%d,%d,%d,%d)";
// Has 27 slots, filled in order by bind_stats.
constexpr const char* kInsertStatsTag =
    "INSERT INTO T_Stats_Tag(fd_stats_tag_id,fd_stats_type,fd_source_tag_name,fd_sample_start_date,"
    "fd_sample_mode,fd_sample_interval,fd_sample_begin_offset,fd_sample_end_offset,fd_sample_month_begin_day,"
    "fd_sample_month_end_day,fd_is_begin_timestamp,fd_timestamp_offset,fd_scan_period,fd_pct_good,"
    "fd_filter_expr,fd_drop_bad_mode,fd_count_param1,fd_count_param2,fd_sample_type,fd_interp_offset,"
    "fd_interp_period,fd_conversion_type,fd_conversion,fd_filter_fail_mode,fd_calc_period,fd_reset,"
    "fd_use_bad_value) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,"
    "?22,?23,?24,?25,?26,?27)";
// Has nine slots, filled in order by bind_calc.
constexpr const char* kInsertCalcTag =
    "INSERT INTO T_Calc_Tag(fd_calc_tag_id,fd_calc_mode,fd_calc_expr,fd_calc_period,fd_calc_history,"
    "fd_calc_start_date,fd_calc_have_end_date,fd_calc_end_date,fd_calc_source_tag_name) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)";
// ?1 appears in both SET and WHERE, so the tag id is written back unchanged and bind_common fills
// all 16 slots. A record without a row updates nothing, and change_or_insert detects that.
constexpr const char* kUpdateTag =
    "update T_Tag set fd_tag_id = ?1,fd_rec_owner_group_id = ?2,fd_rec_normal_group_id = ?3,"
    "fd_tag_name = ?4,fd_archiving = ?5,fd_comp_dev = ?6,fd_comp_max_time = ?7,fd_comp_type = ?8,"
    "fd_rec_access = ?9,fd_scan = ?10,fd_span = ?11,fd_min_value = ?12,fd_tag_type = ?13,"
    "fd_tag_class = ?14,fd_delete = ?15,fd_version = ?16 where fd_tag_id = ?1";
// Follows the same pattern: ?1 both sets and selects fd_stats_tag_id, with the 27 slots of
// bind_stats.
constexpr const char* kUpdateStatsTag =
    "update T_Stats_Tag set fd_stats_tag_id = ?1,fd_stats_type = ?2,fd_source_tag_name = ?3,"
    "fd_sample_start_date = ?4,fd_sample_mode = ?5,fd_sample_interval = ?6,fd_sample_begin_offset = ?7,"
    "fd_sample_end_offset = ?8,fd_sample_month_begin_day = ?9,fd_sample_month_end_day = ?10,"
    "fd_is_begin_timestamp = ?11,fd_timestamp_offset = ?12,fd_scan_period = ?13,fd_pct_good = ?14,"
    "fd_filter_expr = ?15,fd_drop_bad_mode = ?16,fd_count_param1 = ?17,fd_count_param2 = ?18,"
    "fd_sample_type = ?19,fd_interp_offset = ?20,fd_interp_period = ?21,fd_conversion_type = ?22,"
    "fd_conversion = ?23,fd_filter_fail_mode = ?24,fd_calc_period = ?25,fd_reset = ?26,"
    "fd_use_bad_value = ?27 where fd_stats_tag_id = ?1";
// Used when a modified stats record has is_delete 1. Its stats row is removed, while its T_Tag row
// stays, marked deleted.
constexpr const char* kDeleteStatsTag = "Delete from T_Stats_Tag where fd_stats_tag_id = ?1";
// ?1 sets and selects fd_calc_tag_id, with the nine slots of bind_calc.
constexpr const char* kUpdateCalcTag =
    "update T_Calc_Tag set fd_calc_tag_id = ?1,fd_calc_mode = ?2,fd_calc_expr = ?3,fd_calc_period = ?4,"
    "fd_calc_history = ?5,fd_calc_start_date = ?6,fd_calc_have_end_date = ?7,fd_calc_end_date = ?8,"
    "fd_calc_source_tag_name = ?9 where fd_calc_tag_id = ?1";
// Used when a modified calc record has is_delete 1. Its calc row is removed, while its T_Tag row
// stays.
constexpr const char* kDeleteCalcTag = "delete from T_Calc_Tag where fd_calc_tag_id = ?1";
constexpr const char* kSelectVersion = "select fd_version FROM T_Tag where fd_tag_id = ?1";
// Ids at and above 2^31 are stored as negative numbers and are the largest unsigned ids,
// so the largest of them wins; only when there is none does the plain maximum count.
constexpr const char* kSelectMaxId =
    "select coalesce((select fd_tag_id from T_Tag where fd_tag_id < 0 order by fd_tag_id desc limit 1), "
    "(select max(fd_tag_id) from T_Tag), 0)";

#undef TZ_TAG_COLUMNS

// Slot numbers follow TZ_TAG_COLUMNS, and both kInsertTag and kUpdateTag use this binding. The tag
// id, both group ids, is_delete and the version are bound unsigned.
void bind_common(CfgDbStatement& st, const SyncTagCommonRecord& c) {
    st.bind_u32(1, c.tag_id);
    st.bind_u32(2, c.rec_group_own);
    st.bind_u32(3, c.rec_group_operate);
    st.bind_text(4, c.tag_name);
    st.bind_int(5, c.archiving);
    st.bind_real(6, c.comp_dev);
    st.bind_int(7, c.comp_max_time);
    st.bind_int(8, c.comp_type);
    st.bind_int(9, c.rec_access);
    st.bind_int(10, c.scan);
    st.bind_real(11, c.span);
    st.bind_real(12, c.min_value);
    st.bind_int(13, c.tag_type);
    st.bind_int(14, c.tag_class);
    st.bind_u32(15, c.is_delete);
    st.bind_u32(16, c.version);
}

// Writes the debug line of one T_Tag insert. Its 16 arguments follow kInsertTagLog's placeholders
// in order, so a column added to one needs adding to the other.
void log_tag_insert(const char* func, int line, const SyncTagCommonRecord& c) {
    // Texts show as SQL would hold them; most names have no quote and need no copy.
    std::string escaped;
    const char* name = c.tag_name.c_str();
    if (c.tag_name.find('\'') != std::string::npos) {
        escaped = cfg_db_escape_sql_text(c.tag_name);
        name = escaped.c_str();
    }
    // Integers are cast to int32_t or int to match %d, and reals pass through cfg_db_real for %e.
    config_sync_log(LOG_DEBUG, 0, __FILE__, func, line, kInsertTagLog, static_cast<int32_t>(c.tag_id),
                    static_cast<int32_t>(c.rec_group_own), static_cast<int32_t>(c.rec_group_operate), name,
                    static_cast<int>(c.archiving), cfg_db_real(c.comp_dev), c.comp_max_time, c.comp_type,
                    static_cast<int>(c.rec_access), static_cast<int>(c.scan), cfg_db_real(c.span),
                    cfg_db_real(c.min_value), c.tag_type, c.tag_class, static_cast<int32_t>(c.is_delete),
                    static_cast<int32_t>(c.version));
}

// Slot 1 is the T_Tag id from comm, which ties the stats row to its T_Tag row. Slots 2 to 27
// follow kInsertStatsTag and kUpdateStatsTag.
void bind_stats(CfgDbStatement& st, const SyncStTagRecord& r) {
    const SyncStTagExtRecord& e = r.ext;
    st.bind_u32(1, r.comm.tag_id);
    st.bind_int(2, e.stats_type);
    st.bind_text(3, e.source_tag_name);
    st.bind_int(4, e.sample_start_date);
    st.bind_int(5, e.sample_mode);
    st.bind_int(6, e.sample_interval);
    st.bind_int(7, e.sample_begin_offset);
    st.bind_int(8, e.sample_end_offset);
    st.bind_int(9, e.sample_month_begin_day);
    st.bind_int(10, e.sample_month_end_day);
    st.bind_int(11, e.begin_timestamp);
    st.bind_int(12, e.timestamp_offset);
    st.bind_int(13, e.scan_period);
    st.bind_real(14, e.pct_good);
    st.bind_text(15, e.filter_expr);
    st.bind_int(16, e.drop_bad_mode);
    st.bind_real(17, e.count_param1);
    st.bind_real(18, e.count_param2);
    st.bind_int(19, e.sample_type);
    st.bind_int(20, e.interp_offset);
    st.bind_int(21, e.interp_period);
    st.bind_int(22, e.conversion_type);
    st.bind_real(23, e.conversion);
    st.bind_int(24, e.filter_fail_mode);
    st.bind_int(25, e.calc_period);
    st.bind_int(26, e.reset);
    st.bind_int(27, e.use_bad_value);
}

// Slot 1 is the T_Tag id from comm. Slots 2 to 9 follow kInsertCalcTag and kUpdateCalcTag.
void bind_calc(CfgDbStatement& st, const SyncCaTagRecord& r) {
    const SyncCaTagExtRecord& e = r.ext;
    st.bind_u32(1, r.comm.tag_id);
    st.bind_int(2, e.calc_mode);
    st.bind_text(3, e.calc_expr);
    st.bind_int(4, e.calc_period);
    st.bind_int(5, e.calc_history);
    st.bind_int(6, e.calc_start_date);
    st.bind_int(7, e.have_end_time);
    st.bind_int(8, e.calc_end_date);
    st.bind_text(9, e.calc_source_tag_name);
}

// How a batch treats a row that SQLite refuses.
enum class OnRefusal {
    Fail,           // the batch ends
    PresentIsDone,  // a row of that id is present (the key refuses it): it stays, and counts as done
};
// pt batches log a failing row twice: SQLite's message, then the statement with its values.
enum class FailureLog { Message, MessageAndStatement };

// These are the values for the live_only argument of insert_rows.
constexpr bool kAll = false;
constexpr bool kLiveOnly = true;  // skip records with is_delete 1

// Inserts one row per record with `stmt`, inside `tx`. 0, or the code after a rollback.
template <class Rec, class Bind>
uint32_t insert_rows(const char* func, BatchTransaction& tx, const char* sql, const std::vector<Rec>& tags,
                     Bind bind, OnRefusal on_refusal, bool live_only, FailureLog failure_log = FailureLog::Message) {
    // The statement is prepared once per call and reused for every record. A prepare failure rolls
    // back through tx.fail_row before any row is tried.
    CfgDbStatement st;
    const int prc = st.prepare(g_cfg_db, sql);
    if (prc != SQLITE_OK) return tx.fail_row(prc);
    for (const Rec& rec : tags) {
        // With live_only set, a record with is_delete 1 is skipped entirely: it is neither bound
        // nor logged.
        if (live_only && rec.comm.is_delete == 1) continue;
        st.reset();
        bind(st, rec);
        // T_Tag rows, the bulk of every batch, log through the cheaper lazy line.
        if (sql == kInsertTag)
            log_tag_insert(func, __LINE__, rec.comm);
        else
            log_statement(func, __LINE__, st);
        const int rc = st.step();
        if (rc == SQLITE_DONE) continue;
        // Masking with 0xFF reduces an extended result code to its primary code, so a primary-key
        // or unique violation compares equal to SQLITE_CONSTRAINT. The stored row is then left as
        // it was and the loop goes on.
        if (on_refusal == OnRefusal::PresentIsDone && (rc & 0xFF) == SQLITE_CONSTRAINT) continue;
        if (failure_log == FailureLog::MessageAndStatement) {
            // SQLite's message is read before the rollback, which would set a message of its own.
            config_sync_log(LOG_INFO, 0, __FILE__, func, __LINE__, "%s", sqlite3_errmsg(g_cfg_db));
            // The statement text with its bound values is logged at error level. The rollback is
            // then done here rather than through tx.fail_row.
            const std::string text = st.expanded_sql();
            config_sync_log(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), __FILE__, func, __LINE__, "%s",
                            text.c_str());
            tx.rollback();
            return sqlite_code(rc);
        }
        return tx.fail_row(rc);
    }
    return 0;
}

// Adapts bind_common to insert_rows's binding of a statement and a record, so each tag kind binds
// through its comm part.
template <class Rec>
void bind_comm(CfgDbStatement& st, const Rec& r) {
    bind_common(st, r.comm);
}

// pt, am and spc: one stage, into T_Tag only. A present id keeps its row for every kind
// (the key refuses the insert, which counts as done).
template <class Rec>
uint32_t add_tags(const char* func, const std::vector<Rec>& tags, FailureLog failure_log) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    BatchTransaction tx(func);
    if (const uint32_t rc = tx.begin()) return rc;
    // Every kind here uses OnRefusal::PresentIsDone, so replaying a batch that was already stored
    // commits with its rows unchanged.
    if (const uint32_t rc =
            insert_rows(func, tx, kInsertTag, tags, bind_comm<Rec>, OnRefusal::PresentIsDone, kAll, failure_log))
        return rc;
    return tx.commit();
}

// st and ca: the T_Tag rows, then the kind's own rows of the live tags, in one transaction:
// a batch that fails leaves no T_Tag row behind, so its ids are fetched again. A row already
// present, in either table, counts as done, so that a replay finishes a batch whose rows
// were all stored, or whose own rows are missing.
template <class Rec, class Bind>
uint32_t add_two_stage_tags(const char* func, const std::vector<Rec>& tags, const char* ext_sql, Bind bind_ext) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    BatchTransaction tx(func);
    if (const uint32_t rc = tx.begin()) return rc;
    // kAll writes a T_Tag row for every record, deleted or not. The second stage uses kLiveOnly,
    // so records with is_delete 1 get no stats or calc row.
    if (const uint32_t rc = insert_rows(func, tx, kInsertTag, tags, bind_comm<Rec>, OnRefusal::PresentIsDone, kAll))
        return rc;
    if (const uint32_t rc = insert_rows(func, tx, ext_sql, tags, bind_ext, OnRefusal::PresentIsDone, kLiveOnly))
        return rc;
    return tx.commit();
}

// Runs `st` for one record inside `tx`; 0, or the code after a rollback.
uint32_t change_row(const char* func, BatchTransaction& tx, CfgDbStatement& st) {
    log_statement(func, __LINE__, st);
    const int rc = st.step();
    // Any step result other than SQLITE_DONE rolls the whole transaction back through tx.fail_row.
    const uint32_t code = rc == SQLITE_DONE ? 0 : tx.fail_row(rc);
    // The statement is reset whether the step succeeded or not, so it can be bound for the next
    // record.
    st.reset();
    return code;
}

// The statements of a modify call, prepared once for the call.
struct ModifyStatements {
    // Members a call does not need stay unprepared. change_or_insert uses prepared() on the insert
    // statement to decide whether a missing row is inserted.
    CfgDbStatement tag, ext_update, ext_delete, tag_insert, ext_insert;
};

// Runs the update `st` for one record and, when `insert` is prepared and the update met no
// row, `insert` bound by `bind` with the same values. 0, or the code after a rollback.
template <class Bind>
uint32_t change_or_insert(const char* func, BatchTransaction& tx, CfgDbStatement& st, CfgDbStatement& insert,
                          Bind bind) {
    if (const uint32_t rc = change_row(func, tx, st)) return rc;
    // sqlite3_changes reports the rows changed by the connection's most recent INSERT, UPDATE or
    // DELETE, here the update just run. A result of 0 means no row has that id, and only then is
    // the insert tried.
    if (!insert.prepared() || sqlite3_changes(g_cfg_db) != 0) return 0;
    bind(insert);
    return change_row(func, tx, insert);
}

// Rewrites each record's T_Tag row and, with `ext`, its own row (or drops it when deleted).
// With `insert_sql` a missing row is inserted: T_Tag's, and the own row of a live record.
template <class Rec, class Ext>
uint32_t modify_tags(const char* func, const std::vector<Rec>& tags, const char* update_sql, const char* delete_sql,
                     Ext ext, const char* insert_sql = nullptr, bool insert_missing = false) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    BatchTransaction tx(func);
    if (const uint32_t rc = tx.begin()) return rc;
    ModifyStatements st;
    int prc = st.tag.prepare(g_cfg_db, kUpdateTag);
    if (prc == SQLITE_OK && update_sql != nullptr) prc = st.ext_update.prepare(g_cfg_db, update_sql);
    if (prc == SQLITE_OK && delete_sql != nullptr) prc = st.ext_delete.prepare(g_cfg_db, delete_sql);
    if (prc == SQLITE_OK && insert_missing) prc = st.tag_insert.prepare(g_cfg_db, kInsertTag);
    if (prc == SQLITE_OK && insert_sql != nullptr) prc = st.ext_insert.prepare(g_cfg_db, insert_sql);
    // Preparation stops at the first failure, and that code rolls back through tx.fail_row before
    // any record is written.
    if (prc != SQLITE_OK) return tx.fail_row(prc);
    for (const Rec& rec : tags) {
        bind_common(st.tag, rec.comm);
        // For the modify calls tag_insert is unprepared, so a missing T_Tag row is skipped. The
        // restore calls insert it with the same values.
        if (const uint32_t rc = change_or_insert(func, tx, st.tag, st.tag_insert,
                                                 [&](CfgDbStatement& s) { bind_common(s, rec.comm); }))
            return rc;
        // Kinds without a table of their own stop after the T_Tag row, so `ext` is never called
        // for them.
        if (update_sql == nullptr) continue;
        // A deleted record loses its own row, while its T_Tag row, just rewritten with is_delete
        // 1, stays. No own row is inserted for it, even on restore.
        if (rec.comm.is_delete == 1) {
            st.ext_delete.bind_u32(1, rec.comm.tag_id);
            if (const uint32_t rc = change_row(func, tx, st.ext_delete)) return rc;
            continue;
        }
        // For a live record the update's slots are bound here. The insert lambda rebinds the same
        // values only if the update met no row.
        ext(st.ext_update, rec);
        if (const uint32_t rc =
                change_or_insert(func, tx, st.ext_update, st.ext_insert, [&](CfgDbStatement& s) { ext(s, rec); }))
            return rc;
    }
    return tx.commit();
}

// The kinds without a table of their own.
constexpr auto no_ext = [](CfgDbStatement&, const auto&) {};

}  // namespace

// All records are written to T_Tag, and an id already present keeps its stored row.
uint32_t cfg_db_add_pt_tags(std::vector<SyncPtTagRecord> tags) {
    return add_tags(__func__, tags, FailureLog::MessageAndStatement);
}

uint32_t cfg_db_add_am_tags(std::vector<SyncAmTagRecord> tags) {
    return add_tags(__func__, tags, FailureLog::Message);
}

uint32_t cfg_db_add_spc_tags(std::vector<SyncSpcTagRecord> tags) {
    return add_tags(__func__, tags, FailureLog::Message);
}

// Writes the T_Tag rows first, then the stats rows of live records, all in one transaction.
uint32_t cfg_db_add_st_tags(std::vector<SyncStTagRecord> tags) {
    return add_two_stage_tags(__func__, tags, kInsertStatsTag, bind_stats);
}

uint32_t cfg_db_add_ca_tags(std::vector<SyncCaTagRecord> tags) {
    return add_two_stage_tags(__func__, tags, kInsertCalcTag, bind_calc);
}

// Only T_Tag rows are rewritten. A record with no row is skipped, and no row is added.
uint32_t cfg_db_modify_pt_tag(const std::vector<SyncPtTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext);
}

uint32_t cfg_db_modify_am_tag(const std::vector<SyncAmTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext);
}

uint32_t cfg_db_modify_spc_tag(const std::vector<SyncSpcTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext);
}

// Rewrites the T_Tag and stats rows of each live record. A deleted record's stats row is removed,
// and a missing row is not added.
uint32_t cfg_db_modify_st_tag(const std::vector<SyncStTagRecord>& tags) {
    return modify_tags(__func__, tags, kUpdateStatsTag, kDeleteStatsTag, bind_stats);
}

uint32_t cfg_db_modify_ca_tag(const std::vector<SyncCaTagRecord>& tags) {
    return modify_tags(__func__, tags, kUpdateCalcTag, kDeleteCalcTag, bind_calc);
}

// Works like the modify call, except that a record whose T_Tag row is missing gets one inserted.
uint32_t cfg_db_restore_pt_tags(const std::vector<SyncPtTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext, nullptr, true);
}

uint32_t cfg_db_restore_am_tags(const std::vector<SyncAmTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext, nullptr, true);
}

uint32_t cfg_db_restore_spc_tags(const std::vector<SyncSpcTagRecord>& tags) {
    return modify_tags(__func__, tags, nullptr, nullptr, no_ext, nullptr, true);
}

// Rewrites or inserts both the T_Tag and the stats row of each live record. A deleted record's
// stats row is removed.
uint32_t cfg_db_restore_st_tags(const std::vector<SyncStTagRecord>& tags) {
    return modify_tags(__func__, tags, kUpdateStatsTag, kDeleteStatsTag, bind_stats, kInsertStatsTag, true);
}

uint32_t cfg_db_restore_ca_tags(const std::vector<SyncCaTagRecord>& tags) {
    return modify_tags(__func__, tags, kUpdateCalcTag, kDeleteCalcTag, bind_calc, kInsertCalcTag, true);
}

uint32_t cfg_db_query_tag_version(int32_t tag_id, uint32_t* version) {
    if (version == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, kSelectVersion);
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, tag_id);
    switch (lookup(st, &rc)) {
        // The only column selected is fd_version. A tag without a row gives ERR_CFG_DB_NOT_FOUND
        // and leaves *version unchanged.
        case Lookup::Found: *version = st.column_u32(0); return 0;
        case Lookup::Absent: return ERR_CFG_DB_NOT_FOUND;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

// Here absence is an answer, not an error: a tag with no row reads as not live and returns 0,
// unlike cfg_db_query_tag_version.
uint32_t cfg_db_query_tag_live(int32_t tag_id, bool* live) {
    if (live == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "select fd_delete FROM T_Tag where fd_tag_id = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, tag_id);
    switch (lookup(st, &rc)) {
        // Live means fd_delete is 0. Any other stored value reads as deleted.
        case Lookup::Found: *live = st.column_u32(0) == 0; return 0;
        case Lookup::Absent: *live = false; return 0;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

// kSelectMaxId always returns one row. With ids 5 and 12 and none negative it yields 12, and on an
// empty table the coalesce gives 0.
uint32_t cfg_db_query_max_tagID(uint32_t* max_id) {
    if (max_id == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, kSelectMaxId);
    if (rc != SQLITE_OK) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "sqlite3_prepare_v2:select max(fd_tag_id) from T_Tag");
        return sqlite_code(rc);
    }
    switch (lookup(st, &rc)) {
        case Lookup::Found: *max_id = st.column_u32(0); return 0;
        case Lookup::Absent: *max_id = 0; return 0;
        case Lookup::Failed: break;
    }
    TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "sqlite3_step");
    return sqlite_code(rc);
}

// Writes only the fields whose bit is set in `mask`. Bits that match no entry of kPieces are
// ignored.
uint32_t cfg_db_modify_tag_by_id(const SyncTagCommonRecord& tag, int32_t mask) {
    struct Piece {
        int32_t bit;
        const char* sql;
    };
    // The order in which the pieces are written.
    static constexpr Piece kPieces[] = {
        {CFG_DB_TAG_NAME, "fd_tag_name = ?,"},          {CFG_DB_TAG_ARCHIVING, "fd_archiving = ?,"},
        {CFG_DB_TAG_COMP_DEV, "fd_comp_dev = ?,"},      {CFG_DB_TAG_COMP_MAX_TIME, "fd_comp_max_time = ?,"},
        {CFG_DB_TAG_COMP_TYPE, "fd_comp_type = ?,"},    {CFG_DB_TAG_MIN_VALUE, "fd_min_value = ?,"},
        {CFG_DB_TAG_REC_ACCESS, "fd_rec_access = ?,"},  {CFG_DB_TAG_SCAN, "fd_scan = ?,"},
        {CFG_DB_TAG_SPAN, "fd_span = ?,"},              {CFG_DB_TAG_TAG_TYPE, "fd_tag_type = ?,"},
    };
    std::string sql = "UPDATE T_Tag SET ";
    // With a mask of CFG_DB_TAG_NAME | CFG_DB_TAG_SCAN, the SQL becomes "UPDATE T_Tag SET
    // fd_tag_name = ?,fd_scan = ?, fd_delete = fd_delete WHERE fd_tag_id = ?". The name binds to
    // slot 1, scan to 2 and the id to 3.
    for (const Piece& p : kPieces)
        if (mask & p.bit) sql += p.sql;
    // The last piece makes the trailing comma valid.
    sql += " fd_delete = fd_delete WHERE fd_tag_id = ?";

    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    const int rc = st.prepare(g_cfg_db, sql);
    if (rc != SQLITE_OK) return CFG_DB_LOG_FAILURE(rc);
    // i counts the set bits in the order of kPieces, matching the loop that built the SQL.
    // Anonymous ? placeholders are numbered left to right, so both loops must walk the same order.
    int i = 0;
    for (const Piece& p : kPieces) {
        if (!(mask & p.bit)) continue;
        ++i;
        switch (p.bit) {
            case CFG_DB_TAG_NAME: st.bind_text(i, tag.tag_name); break;
            case CFG_DB_TAG_ARCHIVING: st.bind_int(i, tag.archiving); break;
            case CFG_DB_TAG_COMP_DEV: st.bind_real(i, tag.comp_dev); break;
            case CFG_DB_TAG_COMP_MAX_TIME: st.bind_int(i, tag.comp_max_time); break;
            case CFG_DB_TAG_COMP_TYPE: st.bind_int(i, tag.comp_type); break;
            case CFG_DB_TAG_MIN_VALUE: st.bind_real(i, tag.min_value); break;
            case CFG_DB_TAG_REC_ACCESS: st.bind_int(i, tag.rec_access); break;
            case CFG_DB_TAG_SCAN: st.bind_int(i, tag.scan); break;
            case CFG_DB_TAG_SPAN: st.bind_real(i, tag.span); break;
            case CFG_DB_TAG_TAG_TYPE: st.bind_int(i, tag.tag_type); break;
        }
    }
    // The id takes the slot after the last field, which is slot 1 when the mask selects nothing.
    st.bind_u32(i + 1, tag.tag_id);
    return CFG_DB_RUN_CHANGE(st, true);
}

uint32_t cfg_db_exist_tag_name(std::string_view tag_name, bool* exists) {
    if (exists == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    // count(*) always yields one row, so anything but Found is treated as a failure. Rows marked
    // deleted are not counted.
    static constexpr const char* kSql = "select count(*) from T_Tag where fd_tag_name = ?1 and fd_delete = 0";
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, kSql);
    if (rc != SQLITE_OK) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "%s", kSql);
        return sqlite_code(rc);
    }
    st.bind_text(1, tag_name);
    if (lookup(st, &rc) != Lookup::Found) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "sqlite3_step");
        return sqlite_code(rc);
    }
    *exists = st.column_int(0) > 0;
    return 0;
}

// This is a soft delete. The row stays with fd_delete 1, and its T_Stats_Tag and T_Calc_Tag rows
// are not touched here.
uint32_t cfg_db_del_tag(int32_t tag_id) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    const int rc = st.prepare(g_cfg_db, "update T_Tag set fd_delete = 1 where fd_tag_id = ?1");
    if (rc != SQLITE_OK) return CFG_DB_LOG_FAILURE(rc);
    st.bind_int(1, tag_id);
    return CFG_DB_RUN_CHANGE(st, true);
}

// Sets only fd_version. An id with no row changes nothing.
uint32_t cfg_db_modify_tag_version_by_id(int32_t tag_id, int32_t version) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    const int rc = st.prepare(g_cfg_db, "update t_tag set fd_version = ?1 where fd_tag_id = ?2");
    if (rc != SQLITE_OK) return CFG_DB_LOG_FAILURE(rc);
    st.bind_int(1, version);
    st.bind_int(2, tag_id);
    return CFG_DB_RUN_CHANGE(st, true);
}
