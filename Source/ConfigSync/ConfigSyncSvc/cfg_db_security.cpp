// Security tables, tag links, alarm groups, change versions and the read-group id.
#include <algorithm>
#include <chrono>
#include <string>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db_internal.h"

using namespace cfg_db_detail;

namespace {

// Bound in place of every real password while a statement is logged. The real text is bound only
// after the log line is written.
constexpr const char* kPasswordMask = "******";
// Matches on the name alone, so a row marked deleted (fd_delete 1) is still found. Callers read
// column 0 as the id and column 2 as the stored password.
constexpr const char* kSelectUserByName = "select * from T_USER where fd_name = ?1";

// One statement under the lock: bound by `bind`, logged at level 1 unless `logged` is false.
// A failure is returned, not logged.
template <class Bind>
uint32_t run_plain(const char* func, int line, const char* sql, Bind bind, bool logged = true) {
    // The lock covers prepare, bind, log and step together, so no other holder of g_cfg_db_mutex
    // can run a statement on the shared connection in between.
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, sql);
    if (rc != SQLITE_OK) return sqlite_code(rc);
    bind(st);
    if (logged) log_statement(func, line, st);
    rc = st.step();
    // Only SQLITE_DONE maps to 0. Every other step result, including a prepare failure above, is
    // passed through sqlite_code.
    return rc == SQLITE_DONE ? 0 : sqlite_code(rc);
}

// The bind step for statements with no parameters, such as the whole-table deletes below.
constexpr auto no_values = [](CfgDbStatement&) {};

// Reads the rows of `sql` into records; the list grows only when the whole read succeeds.
template <class Rec, class Row>
uint32_t read_table(const char* sql, std::vector<Rec>* out, Row row) {
    // A null output list is refused before the lock is taken or anything is prepared.
    if (out == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, sql);
    if (rc != SQLITE_OK) return sqlite_code(rc);
    std::vector<Rec> rows;
    while ((rc = st.step()) == SQLITE_ROW) rows.push_back(row(st));
    // A loop that ends on anything but SQLITE_DONE is a read error. Its code is returned and the
    // gathered rows are dropped.
    if (rc != SQLITE_DONE) return sqlite_code(rc);
    // The list is appended to, never cleared, so entries it held before the call stay in front of
    // the new rows.
    out->insert(out->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return 0;
}

// Looks a user up by name (caller holds the lock). Found: 0 and the statement on the row.
uint32_t find_user(CfgDbStatement& st, const char* name) {
    // The caller's statement is prepared here, so on success it stays positioned on the found row.
    // The caller reads its columns and finalizes it.
    int rc = st.prepare(g_cfg_db, kSelectUserByName);
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_text(1, name);
    // lookup reports the single step's outcome. On Failed, rc holds the SQLite code, which is
    // returned through sqlite_code below.
    switch (lookup(st, &rc)) {
        case Lookup::Found: return 0;
        case Lookup::Absent: return ERR_CFG_DB_NOT_FOUND;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

// A look-up-first insert's key test (caller holds the lock): 0 when absent, `exists_code`
// when present, else SQLite's failure.
uint32_t require_absent(CfgDbStatement& st, uint32_t exists_code) {
    // rc is read only on the Failed path, where lookup has set it. The caller must have prepared
    // and bound `st` with the key query.
    int rc = 0;
    switch (lookup(st, &rc)) {
        case Lookup::Absent: return 0;
        case Lookup::Found: return exists_code;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

}  // namespace

// ---- Users and groups ----

uint32_t cfg_db_create_usr(int32_t id, std::string_view name, std::string_view pwd) {
    // The insert writes the caller's id as given; no earlier lookup checks the name, so a
    // duplicate is left to the table's own constraints.
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "INSERT INTO T_USER(fd_id,fd_name, fd_pwd) VALUES(?1, ?2, ?3)");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, id);
    st.bind_text(2, name);
    st.bind_text(3, kPasswordMask);  // the logged form
    // The statement is logged while slot 3 holds the mask, and only then is the real password
    // bound, so the log line never shows it. Swapping the log and the rebind would write the
    // password into the log.
    CFG_DB_LOG_STMT(st);
    st.bind_text(3, pwd);
    rc = st.step();
    return rc == SQLITE_DONE ? 0 : sqlite_code(rc);
}

// Inserts the link row as given. Neither the user nor the group is checked for existence here, and
// the row id comes from the caller.
uint32_t cfg_db_add_usr_to_group(int32_t id, int32_t user_id, int32_t group_id) {
    return run_plain(__func__, __LINE__, "INSERT INTO T_USER_GROUP(fd_id, fd_user_id,fd_group_id) VALUES(?1, ?2, ?3)",
                     [&](CfgDbStatement& st) {
                         st.bind_int(1, id);
                         st.bind_int(2, user_id);
                         st.bind_int(3, group_id);
                     });
}

// Removes every T_USER row, including any marked deleted, with no user id kept back.
uint32_t cfg_db_delete_all_usrs() { return run_plain(__func__, __LINE__, "delete from t_user", no_values); }

uint32_t cfg_db_delete_all_usergroup() {
    return run_plain(__func__, __LINE__, "delete from T_USER_GROUP", no_values);
}

// All three strings must be non-null. A name that is not found gives ERR_CFG_DB_NOT_FOUND from
// find_user.
uint32_t cfg_db_modify_usr_pwd(const char* name, const char* old_pwd, const char* new_pwd) {
    if (name == nullptr || old_pwd == nullptr || new_pwd == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    if (const uint32_t rc = find_user(find, name)) return rc;
    // The old password must equal the stored text of column 2 exactly before anything is written.
    // A mismatch returns without changing the row.
    if (find.column_text(2) != old_pwd) return ERR_CFG_DB_PASSWORD_MISMATCH;
    // The lookup statement is finalized before the update is prepared, so only the write statement
    // of this call is open when it steps.
    find.finalize();
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "update T_USER set fd_pwd = ?1 where fd_name = ?2 AND fd_delete = 0");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    // This uses the same mask-then-rebind order as cfg_db_create_usr, which keeps the new password
    // out of the log line.
    st.bind_text(1, kPasswordMask);
    st.bind_text(2, name);
    CFG_DB_LOG_STMT(st);
    st.bind_text(1, new_pwd);
    rc = st.step();
    return rc == SQLITE_DONE ? 0 : sqlite_code(rc);
}

// Deletion is a mark, not a removal. The T_USER row stays with fd_delete 1, and only its
// T_USER_GROUP links are removed.
uint32_t cfg_db_delete_usr(const char* name) {
    if (name == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    if (const uint32_t rc = find_user(find, name)) return rc;
    const int32_t user_id = find.column_int(0);
    // Id 1 is refused with ERR_CFG_DB_BUILTIN_USER before anything is changed.
    if (user_id == 1) return ERR_CFG_DB_BUILTIN_USER;
    find.finalize();
    CfgDbStatement mark;
    int rc = mark.prepare(g_cfg_db, "UPDATE t_user SET fd_delete = 1 WHERE fd_name = ?1 AND fd_delete = 0");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    mark.bind_text(1, name);
    // The mark runs first. The user id copied from the lookup then keys the removal of that user's
    // group links.
    if (const uint32_t code = CFG_DB_RUN_CHANGE(mark, false)) return code;
    CfgDbStatement unlink;
    rc = unlink.prepare(g_cfg_db, "delete from T_USER_GROUP where fd_user_id = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    unlink.bind_int(1, user_id);
    return CFG_DB_RUN_CHANGE(unlink, false);
}

// Returns the id of the row found by name whether or not it is marked deleted, since find_user
// does not filter on fd_delete. *id is untouched on any failure.
uint32_t cfg_db_query_usr_id_by_name(const char* name, int32_t* id) {
    if (name == nullptr || id == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    if (const uint32_t rc = find_user(find, name)) return rc;
    *id = find.column_int(0);
    return 0;
}

uint32_t cfg_db_erase_usr_from_group(const char* group_name, const char* user_name) {
    if (group_name == nullptr || user_name == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    if (const uint32_t rc = find_user(find, user_name)) return rc;
    const int32_t user_id = find.column_int(0);
    // User id 1 cannot lose a group membership. This check runs before the group lookup, so for
    // that user a missing group is never reported.
    if (user_id == 1) return ERR_CFG_DB_BUILTIN_USER_GROUP;
    // The user id has already been copied out, so `find` is reused for the group lookup by name.
    int rc = find.prepare(g_cfg_db, "select * from T_GROUP where fd_name = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    find.bind_text(1, group_name);
    switch (lookup(find, &rc)) {
        case Lookup::Found: break;
        case Lookup::Absent: return ERR_CFG_DB_GROUP_NOT_FOUND;
        case Lookup::Failed: return sqlite_code(rc);
    }
    // Column 0 of the T_GROUP row is the id that keys the link delete below.
    const int32_t group_id = find.column_int(0);
    find.finalize();
    CfgDbStatement st;
    rc = st.prepare(g_cfg_db, "delete from T_USER_GROUP where fd_user_id = ?1 AND fd_group_id = ?2");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, user_id);
    st.bind_int(2, group_id);
    return CFG_DB_RUN_CHANGE(st, false);
}

uint32_t cfg_db_query_usr_name_by_id(int32_t id, std::string* name) {
    if (id < 0 || name == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    // Id 0 returns success at once and leaves *name as it was. Negative ids were refused just
    // above.
    if (id == 0) return 0;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "select * from T_USER where fd_id = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, id);
    switch (lookup(st, &rc)) {
        // Column 1 of T_USER is the name, the same column cfg_db_query_all_users reads into the
        // record's name.
        case Lookup::Found: *name = st.column_text(1); return 0;
        case Lookup::Absent: return ERR_CFG_DB_NOT_FOUND;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

// ---- Trusts and resource groups ----

uint32_t cfg_db_add_trust(const SyncTrustRecord* trust) {
    if (trust == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    const int rc = find.prepare(g_cfg_db, "select * from T_TRUST where fd_name = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    find.bind_text(1, trust->name);
    // A trust with the same name ends the call with ERR_CFG_DB_TRUST_EXISTS. Only the name is
    // checked, not the id, the user or the address range.
    if (const uint32_t code = require_absent(find, ERR_CFG_DB_TRUST_EXISTS)) return code;
    find.finalize();
    CfgDbStatement st;
    const int prc = st.prepare(g_cfg_db,
                               "INSERT INTO T_TRUST(fd_name, fd_start_ip, fd_end_ip, fd_user_id, fd_id) "
                               "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (prc != SQLITE_OK) return sqlite_code(prc);
    st.bind_text(1, trust->name);
    st.bind_text(2, trust->start_ip);
    st.bind_text(3, trust->end_ip);
    // The user id and the row id are bound as unsigned 32-bit values.
    st.bind_u32(4, trust->user_id);
    st.bind_u32(5, trust->id);
    return CFG_DB_RUN_CHANGE(st, false);
}

// Unlike the other whole-table deletes in this file, this one runs with statement logging turned
// off.
uint32_t cfg_db_delete_all_trusts() { return run_plain(__func__, __LINE__, "delete from T_TRUST", no_values, false); }

uint32_t cfg_db_add_resource_group(int32_t id, std::string_view name, int32_t accesstype) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    const int rc = find.prepare(g_cfg_db, "select * from t_resourcegroup where fd_name = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    find.bind_text(1, name);
    // Uniqueness is checked by name only. The caller's id and access type are inserted as given.
    if (const uint32_t code = require_absent(find, ERR_CFG_DB_EXISTS)) return code;
    find.finalize();
    CfgDbStatement st;
    const int prc =
        st.prepare(g_cfg_db, "INSERT INTO t_resourcegroup(fd_id,fd_name,fd_accesstype) VALUES(?1, ?2, ?3)");
    if (prc != SQLITE_OK) return sqlite_code(prc);
    st.bind_int(1, id);
    st.bind_text(2, name);
    st.bind_int(3, accesstype);
    return CFG_DB_RUN_CHANGE(st, false);
}

uint32_t cfg_db_delete_all_resourcegroup() {
    return run_plain(__func__, __LINE__, "delete from t_resourcegroup", no_values);
}

// Inserts the link as given, with no check that the resource group, the group or the pair already
// exists.
uint32_t cfg_db_add_resourcegroup_to_group(int32_t id, int32_t resourcegroup_id, int32_t group_id) {
    return run_plain(__func__, __LINE__,
                     "INSERT INTO t_groupresourcegroup(fd_id, fd_resourcegroupid, fd_groupid) VALUES(?1, ?2, ?3)",
                     [&](CfgDbStatement& st) {
                         st.bind_int(1, id);
                         st.bind_int(2, resourcegroup_id);
                         st.bind_int(3, group_id);
                     });
}

uint32_t cfg_db_delete_all_groupresourcegroup() {
    return run_plain(__func__, __LINE__, "delete from t_groupresourcegroup", no_values);
}

// ---- Tag links ----

namespace {

// Anonymous ? placeholders are numbered left to right, so slots 1, 2 and 3 are fd_id,
// fd_resourcegroupid and fd_tagid.
constexpr const char* kInsertTagLink =
    "INSERT INTO t_tagresourcegroup(fd_id, fd_resourcegroupid, fd_tagid) VALUES(?, ?, ?);";
// Sets the number of rows per transaction in cfg_db_add_resourcegroups_to_tag. It is also the
// progress-log interval in cfg_db_replace_tag_links.
constexpr size_t kLinksPerCommit = 1000;

}  // namespace

uint32_t cfg_db_add_resourcegroup_to_tag(int32_t id, int32_t resourcegroup_id, int32_t tag_id) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    const int rc =
        find.prepare(g_cfg_db, "select * from t_tagresourcegroup where fd_resourcegroupid = ?1 and fd_tagid = ?2");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    find.bind_int(1, resourcegroup_id);
    find.bind_int(2, tag_id);
    // The pair of resource group and tag must be new. The row id is not part of the check, so an
    // id already used with another pair still reaches the insert.
    if (const uint32_t code = require_absent(find, ERR_CFG_DB_EXISTS)) return code;
    find.finalize();
    CfgDbStatement st;
    const int prc = st.prepare(g_cfg_db, kInsertTagLink);
    if (prc != SQLITE_OK) return sqlite_code(prc);
    st.bind_int(1, id);
    st.bind_int(2, resourcegroup_id);
    st.bind_int(3, tag_id);
    return CFG_DB_RUN_CHANGE(st, false);
}

// Inserts links in transactions of kLinksPerCommit rows, with no duplicate check. A refused row is
// logged and skipped while the loop goes on, and the first failure code of the whole call is the
// one returned.
uint32_t cfg_db_add_resourcegroups_to_tag(std::vector<SyncTagResourceGroupRecord> links) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t result = 0;
    // Keeps only the first nonzero code. Later failures are logged but do not replace it.
    const auto note = [&result](uint32_t code) {
        if (result == 0) result = code;
    };
    CfgDbStatement st;
    {
        // Here the lock is held for BEGIN and the prepare. It is then taken again for each row,
        // and once more for the final commit.
        std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
        if (const uint32_t rc = exec(__func__, __LINE__, "BEGIN;", false)) {
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc), "BEGIN failed; no link stored");
            return rc;
        }
        const int rc = st.prepare(g_cfg_db, kInsertTagLink);
        if (rc != SQLITE_OK) {
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "Failed for sqlite3_prepare_v2");
            exec(__func__, __LINE__, "ROLLBACK;", false);
            return sqlite_code(rc);
        }
    }
    // Commits what is open; a failed commit undoes those rows and is reported.
    const auto commit = [&](const char* func) {
        const uint32_t rc = exec(func, __LINE__, "COMMIT;", false);
        if (rc != 0) {
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc), "COMMIT failed; the links since the last commit are lost");
            exec(func, __LINE__, "ROLLBACK;", false);
            note(rc);
        }
    };
    // j counts from 1 so that j % kLinksPerCommit is 0 right after the 1000th, 2000th and later
    // rows. With 2500 links, commits happen after rows 1000 and 2000, and the last 500 rows are
    // committed at the end.
    for (size_t j = 1; j <= links.size(); ++j) {
        const SyncTagResourceGroupRecord& link = links[j - 1];
        std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
        // The statement is reset before binding, so it can be bound again after the previous row's
        // step.
        st.reset();
        st.bind_u32(1, link.id);
        st.bind_u32(2, link.resourcegroupid);
        st.bind_u32(3, link.tagid);
        const int rc = st.step();
        if (rc != SQLITE_DONE) {
            // The log line carries ERR_CFG_DB_EXISTS as its code, while the code kept for the
            // result is the SQLite one.
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(ERR_CFG_DB_EXISTS), "Failed to insert TAGRESOURCEGROUP");
            note(sqlite_code(rc));
        }
        st.reset();
        if (j % kLinksPerCommit == 0) {
            commit(__func__);
            // A failed BEGIN after a commit ends the call at once. Rows already inside committed
            // transactions stay, and the remaining links are not tried.
            if (const uint32_t brc = exec(__func__, __LINE__, "BEGIN;", false)) {
                TZ_LOG(LOG_ERROR, static_cast<int32_t>(brc), "BEGIN failed; links from %zu on not stored", j + 1);
                return brc;
            }
            TZ_LOG(LOG_INFO, 0, "Insert %d items to t_tagresourcegroup", static_cast<int>(j));
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
        // The insert statement is finalized before the last COMMIT, so no statement of this call
        // is left open when the transaction ends.
        st.finalize();
        // With no links the loop never runs, and this commits the empty transaction opened at the
        // start.
        commit(__func__);
    }
    // Elapsed time is logged as whole seconds plus the microseconds past them. For example,
    // 2,345,678 microseconds prints as 2 and 345678.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    TZ_LOG(LOG_INFO, 0, "Insert %d items to t_tagresourcegroup cost: %d, usec: %d", static_cast<int>(links.size()),
           static_cast<int>(elapsed.count() / 1000000), static_cast<int>(elapsed.count() % 1000000));
    return result;
}

// Unlike cfg_db_add_resourcegroups_to_tag, the lock is held for the whole call, and the delete and
// every insert share one transaction. No other holder of g_cfg_db_mutex sees the table emptied or
// partly refilled.
uint32_t cfg_db_replace_tag_links(const std::vector<SyncTagResourceGroupRecord>& links) {
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    // One row refused undoes the whole refill: a table short of a pair the kernel holds
    // would hide it from the next comparison.
    BatchTransaction tx(__func__);
    if (const uint32_t rc = tx.begin()) return rc;
    // The delete runs inside tx, so any later failure rolls it back together with the inserts.
    if (const uint32_t rc = exec(__func__, __LINE__, "delete from t_tagresourcegroup", true)) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc), "t_tagresourcegroup not emptied; left as it was");
        return rc;
    }
    CfgDbStatement st;
    if (const int rc = st.prepare(g_cfg_db, kInsertTagLink); rc != SQLITE_OK) return tx.fail_row(rc);
    for (size_t j = 1; j <= links.size(); ++j) {
        const SyncTagResourceGroupRecord& link = links[j - 1];
        st.bind_u32(1, link.id);
        st.bind_u32(2, link.resourcegroupid);
        st.bind_u32(3, link.tagid);
        const int rc = st.step();
        // The statement is reset right after the step and before the result is checked, so the
        // next row can bind and a failing row leaves no step pending.
        st.reset();
        if (rc != SQLITE_DONE) {
            const uint32_t code = tx.fail_row(rc);
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(code),
                   "Failed to insert TAGRESOURCEGROUP id %u; t_tagresourcegroup left as it was", link.id);
            return code;
        }
        // Here the 1000-row mark only logs progress. Nothing is committed until tx.commit below.
        if (j % kLinksPerCommit == 0) TZ_LOG(LOG_INFO, 0, "Insert %d items to t_tagresourcegroup", static_cast<int>(j));
    }
    st.finalize();
    // A failed commit returns its code without the timing log.
    if (const uint32_t rc = tx.commit()) return rc;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    TZ_LOG(LOG_INFO, 0, "Insert %d items to t_tagresourcegroup cost: %d, usec: %d", static_cast<int>(links.size()),
           static_cast<int>(elapsed.count() / 1000000), static_cast<int>(elapsed.count() % 1000000));
    return 0;
}

uint32_t cfg_db_delete_all_tagresourcegroup() {
    return run_plain(__func__, __LINE__, "delete from t_tagresourcegroup", no_values);
}

// ---- Whole-table reads ----

uint32_t cfg_db_query_all_users(std::vector<SyncUserRecord>* users) {
    // Rows with fd_id 0 or below are left out of every whole-table read in this section.
    return read_table("select * from T_USER where fd_id > 0", users, [](const CfgDbStatement& st) {
        SyncUserRecord r;
        r.id = st.column_u32(0);
        r.name = st.column_text(1);
        r.pwd = st.column_text(2);
        return r;
    });
}

uint32_t cfg_db_query_all_userhostgroup(std::vector<SyncUserHostGroupRecord>* links) {
    return read_table("select * from T_USER_GROUP where fd_id > 0", links, [](const CfgDbStatement& st) {
        SyncUserHostGroupRecord r;
        r.id = st.column_u32(0);
        r.user_id = st.column_u32(1);
        r.group_id = st.column_u32(2);
        return r;
    });
}

uint32_t cfg_db_query_all_trusts(std::vector<SyncTrustRecord>* trusts) {
    return read_table("select * from T_TRUST where fd_id > 0", trusts, [](const CfgDbStatement& st) {
        SyncTrustRecord r;
        r.id = st.column_u32(0);
        r.start_ip = st.column_text(1);
        r.end_ip = st.column_text(2);
        r.name = st.column_text(3);
        r.user_id = st.column_u32(4);
        return r;
    });
}

uint32_t cfg_db_query_all_resourcegroup(std::vector<SyncResourceGroupRecord>* groups) {
    return read_table("select * from T_RESOURCEGROUP where fd_id > 0", groups, [](const CfgDbStatement& st) {
        SyncResourceGroupRecord r;
        r.id = st.column_u32(0);
        r.name = st.column_text(1);
        r.accesstype = st.column_u32(2);
        return r;
    });
}

uint32_t cfg_db_query_all_groupresourcegroup(std::vector<SyncGroupResourceGroupRecord>* links) {
    return read_table("select * from T_GROUPRESOURCEGROUP where fd_id > 0", links, [](const CfgDbStatement& st) {
        SyncGroupResourceGroupRecord r;
        r.id = st.column_u32(0);
        r.groupid = st.column_u32(1);
        r.resourcegroupid = st.column_u32(2);
        return r;
    });
}

uint32_t cfg_db_query_all_tagresourcegroup(std::vector<SyncTagResourceGroupRecord>* links) {
    return read_table("select * from T_TAGRESOURCEGROUP where fd_id > 0", links, [](const CfgDbStatement& st) {
        SyncTagResourceGroupRecord r;
        r.id = st.column_u32(0);
        r.tagid = st.column_u32(1);
        r.resourcegroupid = st.column_u32(2);
        return r;
    });
}

// Appends every link whose resource group is in resourcegroup_ids. An empty id list returns 0
// without touching *links or the database.
uint32_t cfg_db_query_tag_links_of_groups(const std::vector<uint32_t>& resourcegroup_ids,
                                          std::vector<SyncTagResourceGroupRecord>* links) {
    if (links == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    if (resourcegroup_ids.empty()) return 0;
    std::vector<uint32_t> groups = resourcegroup_ids;
    // The ids are sorted once so each row's test is a binary search. With ids {9, 3, 3}, groups
    // becomes {3, 3, 9}, a row of group 3 matches once, and the duplicates do no harm.
    std::sort(groups.begin(), groups.end());
    // No index leads with the group: one walk of the table, whatever the number of groups.
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    // Naming the columns fixes their positions: 0 is the id, 1 the tag id and 2 the resource group
    // id.
    int rc = st.prepare(g_cfg_db, "select fd_id, fd_tagid, fd_resourcegroupid from t_tagresourcegroup where fd_id > 0");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    std::vector<SyncTagResourceGroupRecord> rows;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint32_t group = st.column_u32(2);
        if (std::binary_search(groups.begin(), groups.end(), group))
            rows.push_back({st.column_u32(0), st.column_u32(1), group});
    }
    // A walk that ends on anything but SQLITE_DONE returns its code, and the matched rows are
    // dropped.
    if (rc != SQLITE_DONE) return sqlite_code(rc);
    // Rows are appended only after the walk ends cleanly. Entries already in *links stay.
    links->insert(links->end(), rows.begin(), rows.end());
    return 0;
}

// ---- Alarm groups ----

uint32_t cfg_db_update_am_group(const std::vector<SyncAmGroupRecord>& groups) {
    // The whole alarm-group table is replaced by `groups`. An empty vector leaves it empty after
    // the commit.
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    BatchTransaction tx(__func__);
    if (const uint32_t rc = tx.begin()) return rc;
    // The old tree goes in the same transaction, so a failed insert keeps it.
    CfgDbStatement clear;
    int rc = clear.prepare(g_cfg_db, "delete from t_alarm_group");
    if (rc != SQLITE_OK) return tx.fail_row(rc);
    CFG_DB_LOG_STMT(clear);
    rc = clear.step();
    if (rc != SQLITE_DONE) return tx.fail_row(rc);
    CfgDbStatement st;
    rc = st.prepare(g_cfg_db, "INSERT INTO t_alarm_group(fd_id,fd_father_group_id) VALUES(?1,?2)");
    if (rc != SQLITE_OK) return tx.fail_row(rc);
    for (const SyncAmGroupRecord& g : groups) {
        // The statement is reset before each bind so it can run again after the previous row.
        st.reset();
        st.bind_u32(1, g.id);
        st.bind_u32(2, g.parent);
        CFG_DB_LOG_STMT(st);
        rc = st.step();
        // A refused row rolls back, through tx.fail_row, the delete as well as every row inserted
        // so far.
        if (rc != SQLITE_DONE) return tx.fail_row(rc);
    }
    return tx.commit();
}

// ---- Versions and the read group ----

uint32_t cfg_db_get_version_by_moduletype(int32_t module_type, uint32_t* version) {
    if (version == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "select * from t_SysChangeInfo where moduletype = ?1");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    st.bind_int(1, module_type);
    switch (lookup(st, &rc)) {
        // The version is the fourth column of that module type's row. A type without a row gives
        // ERR_CFG_DB_NOT_FOUND and leaves *version unchanged.
        case Lookup::Found: *version = st.column_u32(3); return 0;
        case Lookup::Absent: return ERR_CFG_DB_NOT_FOUND;
        case Lookup::Failed: break;
    }
    return sqlite_code(rc);
}

// An UPDATE that matches no row still finishes with SQLITE_DONE, so a module type without a row
// returns 0 and nothing changes.
uint32_t cfg_db_modify_version_by_moduletype(int32_t module_type, uint32_t version) {
    return run_plain(__func__, __LINE__, "UPDATE t_SysChangeInfo SET lastchangeversion = ?1 where moduletype = ?2",
                     [&](CfgDbStatement& st) {
                         st.bind_u32(1, version);
                         st.bind_int(2, module_type);
                     });
}

namespace {

// Drops the stored links whose `column` is one of `ids` and stores version 0 for the tag
// links, in one transaction.
uint32_t forget_links(const char* fn, const char* drop_sql, const std::vector<uint32_t>& ids) {
    constexpr int32_t kTagLinkModule = 4;  // the version row of the tag links
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    BatchTransaction tx(fn);
    if (const uint32_t rc = tx.begin()) return rc;
    // Both statements are prepared before any row changes. If either prepare fails, the
    // transaction is rolled back through tx.fail_row.
    CfgDbStatement drop, version;
    int rc = drop.prepare(g_cfg_db, drop_sql);
    if (rc == SQLITE_OK)
        rc = version.prepare(g_cfg_db, "UPDATE t_SysChangeInfo SET lastchangeversion = 0 where moduletype = ?1");
    if (rc != SQLITE_OK) return tx.fail_row(rc);
    // One delete runs per id, each bound, logged, stepped and reset. An id without rows deletes
    // nothing and the loop goes on. An empty list goes straight to the version step.
    for (const uint32_t id : ids) {
        drop.bind_u32(1, id);
        log_statement(fn, __LINE__, drop);
        if ((rc = drop.step()) != SQLITE_DONE) return tx.fail_row(rc);
        drop.reset();
    }
    version.bind_int(1, kTagLinkModule);
    log_statement(fn, __LINE__, version);
    // The version reset shares the transaction with the deletes, so the removed rows and the
    // version change commit together or not at all.
    if ((rc = version.step()) != SQLITE_DONE) return tx.fail_row(rc);
    return tx.commit();
}

}  // namespace

// Each tag id drops every link row that names it, whatever its resource group.
uint32_t cfg_db_forget_tag_links(const std::vector<uint32_t>& tag_ids) {
    return forget_links(__func__, "delete from t_tagresourcegroup where fd_tagid = ?1", tag_ids);
}

// Stores read_group_id in the row named READ_GROUP_ID of SQLite's sqlite_sequence table. The row
// is updated when present and inserted otherwise.
uint32_t cfg_db_update_readgroupid(uint32_t read_group_id) {
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement find;
    int rc = find.prepare(g_cfg_db, "select * from sqlite_sequence where name='READ_GROUP_ID'");
    if (rc != SQLITE_OK) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "SQL prepare failed");
        return sqlite_code(rc);
    }
    const char* sql = nullptr;
    switch (lookup(find, &rc)) {
        case Lookup::Found: sql = "update sqlite_sequence set seq=?1 where name='READ_GROUP_ID'"; break;
        case Lookup::Absent: sql = "insert into sqlite_sequence values('READ_GROUP_ID',?1)"; break;
        case Lookup::Failed:
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "SQL step failed");
            return sqlite_code(rc);
    }
    // The lookup statement is finalized before the chosen write is prepared.
    find.finalize();
    CfgDbStatement st;
    rc = st.prepare(g_cfg_db, sql);
    // bind_int64 keeps ids above 2^31 - 1 positive. For example, 4294967295 is stored as that
    // number, where a signed 32-bit bind would turn it into -1.
    if (rc == SQLITE_OK) {
        st.bind_int64(1, read_group_id);  // unsigned decimal, 0 to 4294967295
        rc = st.step();
        if (rc == SQLITE_DONE) return 0;
    }
    // Prepare and step failures of the write share this log line and return path.
    TZ_LOG(LOG_ERROR, static_cast<int32_t>(sqlite_code(rc)), "SQL exec failed");
    return sqlite_code(rc);
}
