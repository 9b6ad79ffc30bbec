// The alarm groups to give the kernel again after it removed a group: a kernel may take the
// group's subtree with it, and the alarm-group pass then puts back what the centre holds.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Common/CcClient/SyncRecords.h"

// The groups under `root` in `known` (the subtree however deep, the root left out) that
// `wanted` holds (id -> the centre's parent), each under the centre's parent, every one
// after its parent by the centre's tree; a cycle there keeps the order of `known`'s tree.
std::vector<SyncAmGroupRecord> am_subtree_held(const std::vector<SyncAmGroupRecord>& known, uint32_t root,
                                               const std::unordered_map<uint32_t, uint32_t>& wanted);
