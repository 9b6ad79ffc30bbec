/*
 * Wraps the requests the scheduler makes to the configuration centre. Each request fetches the
 * implementation behind g_pCcServerClient at call time and, where it takes a node id, fills in
 * g_nDataNodeID. It returns the client's signed result cast to uint32_t. When no client exists,
 * every request except cc_set_charset returns ERR_NO_CONNECTION's code, and cc_set_charset does
 * nothing.
 */
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"

#include "Common/CcClient/CcServerClient.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

namespace {
// The global is read on every call, so a client created or destroyed between requests is picked
// up.
CcServerClientImpl* client() { return g_pCcServerClient != nullptr ? g_pCcServerClient->impl() : nullptr; }
uint32_t no_client() { return static_cast<uint32_t>(ERR_NO_CONNECTION); }
}  // namespace

void cc_set_charset(int32_t charset) {
    if (CcServerClientImpl* c = client()) c->set_charset(charset);
}

uint32_t cc_get_max_version(int32_t module, uint32_t& version) {
    // The output is cleared first, so it reads 0 rather than a stale value when there is no
    // client.
    version = 0;
    CcServerClientImpl* c = client();
    if (c == nullptr) return no_client();
    QueryandIDInfo query;
    query.datanodeid = static_cast<int32_t>(g_nDataNodeID);
    query.cmd = module;
    return static_cast<uint32_t>(c->get_max_version(query, version));
}

uint32_t cc_get_max_tag_id(uint32_t& max_tag_id) {
    max_tag_id = 0;
    CcServerClientImpl* c = client();
    if (c == nullptr) return no_client();
    return static_cast<uint32_t>(c->get_max_tag_id(static_cast<int32_t>(g_nDataNodeID), max_tag_id));
}

// Unlike the two requests above, this one takes the node id from the caller and leaves
// read_group_id untouched when there is no client.
uint32_t cc_get_read_group_id(uint32_t node_id, uint32_t& read_group_id) {
    CcServerClientImpl* c = client();
    if (c == nullptr) return no_client();
    return static_cast<uint32_t>(c->get_read_group_id(static_cast<int32_t>(node_id), read_group_id));
}

uint32_t cc_query(int32_t module, int64_t limit, uint32_t first, uint32_t second, uint32_t reserve1,
                  std::vector<SyncItem>& items) {
    CcServerClientImpl* c = client();
    if (c == nullptr) return no_client();
    SyncQueryConditionInfo condition;
    condition.module = module;
    condition.limit = limit;
    condition.interval_first = first;
    // first and second go out as the query's interval bounds, and reserve2 is always sent as 0.
    condition.interval_second = second;
    condition.datanodeid = static_cast<int32_t>(g_nDataNodeID);
    condition.reserve1 = reserve1;
    condition.reserve2 = 0;
    return static_cast<uint32_t>(c->query_sync_item(condition, items));
}

uint32_t cc_set_tag_avaliable(const TagIDRangeInfo& range) {
    CcServerClientImpl* c = client();
    if (c == nullptr) return no_client();
    return static_cast<uint32_t>(c->set_tag_avaliable(range));
}
