#include "ConfigSync/ConfigSyncSvc/TagWindow.h"

#include <algorithm>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"

namespace {

uint32_t security_id(const SyncSecurityItem& s) {
    if (s.user) return s.user->id;
    if (s.trust) return s.trust->id;
    if (s.user_host_group) return s.user_host_group->id;
    if (s.resource_group) return s.resource_group->id;
    if (s.group_resource_group) return s.group_resource_group->id;
    return 0;
}

bool of_module(const SyncItem& item, int32_t module) {
    switch (module) {
        case MODULE_TAG_ADD:
        case MODULE_TAG_UPDATE: return item.tag.has_value();
        case MODULE_AM_GROUP: return item.am_group.has_value();
        case MODULE_SECURITY: return item.security.has_value();
        case MODULE_TAG_RESOURCEGROUP: return item.tag_resource_group.has_value();
        default: return false;
    }
}

}  // namespace

const SyncTagCommonRecord* tag_common_of(const SyncTagItem& tag) {
    if (tag.pt) return &tag.pt->comm;
    if (tag.am) return &tag.am->comm;
    if (tag.st) return &tag.st->comm;
    if (tag.ca) return &tag.ca->comm;
    if (tag.spc) return &tag.spc->comm;
    return nullptr;
}

bool item_of_module(const SyncItem& item, int32_t module) {
    if (of_module(item, module)) return true;
    if (item.tag) {
        const SyncTagCommonRecord* comm = tag_common_of(*item.tag);
        TZ_LOG(LOG_WARN, 0, "module %d reply carries tag %u, not applied", module, comm ? comm->tag_id : 0);
    } else if (item.am_group) {
        TZ_LOG(LOG_WARN, 0, "module %d reply carries alarm group %u, not applied", module, item.am_group->id);
    } else if (item.security) {
        TZ_LOG(LOG_WARN, 0, "module %d reply carries security record %u, not applied", module,
               security_id(*item.security));
    } else if (item.tag_resource_group) {
        TZ_LOG(LOG_WARN, 0, "module %d reply carries tag link %u, not applied", module,
               item.tag_resource_group->id);
    }
    return false;
}

bool new_tag_in_window(const SyncItem& item, uint32_t first, uint32_t last) {
    if (!item_of_module(item, MODULE_TAG_ADD)) return false;
    const SyncTagCommonRecord* comm = tag_common_of(*item.tag);
    if (comm == nullptr) return true;  // nothing to add, nothing to move past
    if (comm->tag_id >= first && comm->tag_id <= last) return true;
    TZ_LOG(LOG_WARN, 0, "new tag %u outside the window [%u, %u], not applied", comm->tag_id, first, last);
    return false;
}

bool change_in_window(const ChangeWindow& window, const SyncTagCommonRecord& comm) {
    const bool in_versions = comm.version >= window.first && comm.version <= window.last;
    // Tags above the node's highest id come as new tags; a deletion comes whatever its id.
    const bool held = comm.tag_id <= window.max_id || comm.is_delete == 1;
    if (in_versions && held) return true;
    TZ_LOG(LOG_WARN, 0, "changed tag %u version %u outside the window [%u, %u] of ids up to %u, not applied",
           comm.tag_id, comm.version, window.first, window.last, window.max_id);
    return false;
}

void ChangeReply::add(const SyncTagCommonRecord& comm) {
    if (in_window == 0 || comm.version < lowest) lowest = comm.version;
    if (in_window == 0 || comm.version > highest) {
        highest = comm.version;
        at_highest = 0;
    }
    if (comm.version == highest) ++at_highest;
    ++in_window;
}

ChangeStep next_change_window(const ChangeWindow& asked, const ChangeReply& reply, uint32_t centre_version) {
    ChangeStep step;
    const uint32_t before = asked.first - 1;  // first is at least 1
    const bool full = asked.limit != 0 && reply.items >= asked.limit;
    if (!full) {
        // The centre had no more: the window is read to its end.
        const bool whole_range = asked.last >= centre_version;
        step.complete_through = whole_range ? (reply.in_window != 0 ? std::max(before, reply.highest) : before)
                                            : asked.last;
        step.done = whole_range;
        if (!whole_range) step.next = ChangeWindow{asked.last + 1, centre_version, asked.max_id, kTagBatchLimit};
        return step;
    }
    if (reply.in_window == 0) {
        // A full reply of nothing asked for: the window cannot move on this pass.
        step.done = step.stuck = true;
        step.complete_through = before;
        return step;
    }
    const uint32_t s = reply.highest;
    step.complete_through = s - 1;
    if (reply.lowest == s && asked.limit >= kOneVersionLimit) {
        // Even that many changes of it did not end it: read it by id, then on from the next.
        step.by_id = s;
        step.done = s >= centre_version;
        if (!step.done) step.next = ChangeWindow{s + 1, centre_version, asked.max_id, kTagBatchLimit};
    } else if (reply.lowest == s) {
        // One version filled the whole window: read that version alone.
        step.next = ChangeWindow{s, s, asked.max_id, kOneVersionLimit};
    } else {
        // The last version may go on past the limit: start there again, asking room
        // for the changes of it already read (passed over then by their stored version).
        const auto limit = static_cast<uint32_t>(kTagBatchLimit + reply.at_highest);
        step.next = ChangeWindow{s, centre_version, asked.max_id, limit};
    }
    return step;
}
