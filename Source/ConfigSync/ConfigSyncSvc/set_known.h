// The known sets of a set pass's comparison when a pending record may be there: what the
// store says the kernel holds, less every object whose kernel state is unknown, plus the
// keys to record before the kernel is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"

// Sections of the security pass's record: the keys of the comparison's five sets; the
// resource groups it removes whose stored tag links it put into the tag-link pass's record
// while this record lasts (given to it once more when the pass settles); and the resource
// groups it may give the kernel whose tag links are not handed over yet: should the kernel
// take one as new, its links follow it.
enum : size_t {
    PENDING_USERS = 0,
    PENDING_TRUSTS = 1,
    PENDING_MEMBERS = 2,          // (user_id, group_id)
    PENDING_RESOURCE_GROUPS = 3,
    PENDING_GROUP_LINKS = 4,      // (groupid, resourcegroupid)
    PENDING_SECURITY_SECTIONS = 5,
    PENDING_TAG_LINK_GROUPS = 5,  // (resourcegroupid, 0)
    PENDING_GROUPS_TO_FOLLOW = 6, // (resourcegroupid, 0)
    PENDING_SECURITY_RECORD = 7,
};

// A parent no alarm group has: a pending group the centre holds compares as moved, so it
// is taken out and put in again under the centre's parent.
constexpr uint32_t kAmParentUnknown = UINT32_MAX;

// The fields of a trust the kernel is given; a change is a delete and an add.
bool trust_fields_differ(const SyncTrustRecord& a, const SyncTrustRecord& b);

// The stored sets without the pending keys, plus a stand-in (its key only) for every
// pending key the centre lacks, so that the comparison removes it.
ScData security_known(const ScData& stored, const PendingRecord& pending, const ScData& wanted);
// `pending` with the keys of every object that the comparison against `known` adds,
// changes or removes, and of what the kernel drops with a removed owner: a user's
// memberships and trusts, a resource group's group links. A user under an added membership
// or trust, and a resource group under an added link, count as owners too: the kernel may
// lack one, which the comparison then gives again with all that hangs on it. Sections past
// the comparison's five are kept as they are.
PendingRecord security_pending(const ScData& known, const ScData& wanted, PendingRecord pending);

// Ids of the resource groups that the comparison of `known` against `wanted` removes,
// sorted.
std::vector<uint32_t> removed_resource_groups(const ScData& known, const ScData& wanted);
// Ids of the resource groups of `wanted` that the comparison of `known` against it may give
// the kernel, sorted: those `known` lacks, and those a group link is added under (should
// the kernel lack one, it is given again).
std::vector<uint32_t> groups_may_be_added(const ScData& known, const ScData& wanted);
// Of `groups`, those not in the record's PENDING_TAG_LINK_GROUPS yet: their tag links go to
// the tag-link pass now; the others went there when they joined the record.
std::vector<uint32_t> groups_not_handed_over(const std::vector<uint32_t>& groups, const PendingRecord& pending);

// The stored groups without the pending ids, plus each pending id under kAmParentUnknown.
std::vector<SyncAmGroupRecord> am_group_known(const std::vector<SyncAmGroupRecord>& stored,
                                              const std::vector<PendingKey>& pending);
// `pending` with the id of every group that the comparison against `known` adds, moves
// (a delete and an add) or removes, and of every known group under a moved or removed one.
std::vector<PendingKey> am_group_pending(const std::vector<SyncAmGroupRecord>& known,
                                         const std::vector<SyncAmGroupRecord>& wanted, std::vector<PendingKey> pending);
