// Reading the stored alarm-group tree back, so the kernel manager can tell which groups the
// centre dropped.
#include "ConfigSync/ConfigSyncSvc/cfg_db_internal.h"

using namespace cfg_db_detail;

uint32_t cfg_db_query_all_am_groups(std::vector<SyncAmGroupRecord>* groups) {
    if (groups == nullptr) return ERR_CFG_DB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_cfg_db_mutex);
    CfgDbStatement st;
    int rc = st.prepare(g_cfg_db, "select fd_id, fd_father_group_id from t_alarm_group");
    if (rc != SQLITE_OK) return sqlite_code(rc);
    std::vector<SyncAmGroupRecord> rows;
    while ((rc = st.step()) == SQLITE_ROW) rows.push_back(SyncAmGroupRecord{st.column_u32(0), st.column_u32(1)});
    if (rc != SQLITE_DONE) return sqlite_code(rc);
    groups->insert(groups->end(), rows.begin(), rows.end());
    return 0;
}
