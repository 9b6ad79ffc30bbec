// The scheduler's requests to the configuration centre, through g_pCcServerClient for
// this data node (g_nDataNodeID). Each returns the client's result, or 117804 while no
// client exists.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "Common/CcClient/SyncRequests.h"

void cc_set_charset(int32_t charset);
uint32_t cc_get_max_version(int32_t module, uint32_t& version);
uint32_t cc_get_max_tag_id(uint32_t& max_tag_id);
uint32_t cc_get_read_group_id(uint32_t node_id, uint32_t& read_group_id);
uint32_t cc_query(int32_t module, int64_t limit, uint32_t first, uint32_t second, uint32_t reserve1,
                  std::vector<SyncItem>& items);
uint32_t cc_set_tag_avaliable(const TagIDRangeInfo& range);
