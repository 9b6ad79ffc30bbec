/*
 * Recovers versions for a journalled add batch, which holds none of its own. The batch's elements
 * are indexed by tag id, and one centre query covers the span from the lowest id to the highest.
 * Each returned tag that the batch holds gets its centre version. Its row keeps that version only
 * when refilling the element from the centre's record gives the journalled bytes exactly;
 * otherwise the row takes 0.
 */
#include "ConfigSync/ConfigSyncSvc/ReplayedVersions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"
#include "ConfigSync/ConfigSyncSvc/TagWindow.h"

namespace {

// Whether the centre's record still makes the journalled element, byte for byte.
template <class R, class K>
bool journalled_as(const HeapBox<R>& rec, void (*fill)(const R&, K*), const unsigned char* element) {
    // A tag the centre returns without a record of this kind counts as changed, so its row takes
    // 0.
    if (!rec) return false;
    K k;
    // The fill is the one whose output became the journal element, so an unchanged record gives
    // the same bytes.
    fill(*rec, &k);
    return std::memcmp(&k, element, sizeof k) == 0;
}

bool unchanged_since_journalled(const SyncTagItem& t, int32_t obj, const unsigned char* element) {
    switch (obj) {
        case SYNC_LOG_OBJ_PT: return journalled_as(t.pt, fill_kernel_pt_tag, element);
        case SYNC_LOG_OBJ_ST: return journalled_as(t.st, fill_kernel_st_tag, element);
        case SYNC_LOG_OBJ_CA: return journalled_as(t.ca, fill_kernel_ca_tag, element);
        case SYNC_LOG_OBJ_AM: return journalled_as(t.am, fill_kernel_am_tag, element);
        case SYNC_LOG_OBJ_SPC: return journalled_as(t.spc, fill_kernel_spc_tag, element);
        // An object kind with no fill here counts as changed.
        default: return false;
    }
}

// The journalled elements by tag id.
std::map<uint32_t, const unsigned char*> elements_of(const SyncLogRecord& record) {
    std::map<uint32_t, const unsigned char*> elements;
    const size_t size = sync_log_element_size(record.obj);
    if (size == 0 || record.type != SYNC_LOG_TYPE_ADD || record.len <= 0) return elements;
    // A len beyond the data held is cut to the data, and a partial last element is dropped: len
    // 500 with 100-byte elements gives 5, and len 250 gives 2.
    const size_t n = std::min(static_cast<size_t>(record.len), record.data.size()) / size;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* element = record.data.data() + i * size;
        uint32_t id = 0;
        // Every kind's structure begins with the point structure's bytes, so the id is read at the
        // same offset for all of them; memcpy avoids an unaligned read.
        std::memcpy(&id, element + offsetof(KernelPtTag, tag_id), sizeof id);
        // When an id repeats, emplace keeps its first element.
        elements.emplace(id, element);
    }
    return elements;
}

// The centre's records of the batch's id window.
uint32_t query_window(const std::map<uint32_t, const unsigned char*>& elements, std::vector<SyncItem>& items) {
    // Names must come back as the journal holds them, as for every tag query.
    cc_set_charset(2);
    // elements is never empty here, so begin and rbegin are valid. The window may cover ids the
    // batch lacks; the lookup in journalled_versions skips those.
    return cc_query(MODULE_TAG_ADD, kTagBatchLimit, elements.begin()->first, elements.rbegin()->first, 0, items);
}

}  // namespace

uint32_t journalled_versions(const SyncLogRecord& journalled, JournalledVersions& out) {
    const auto elements = elements_of(journalled);
    // No readable element: no query is made, and out is left as it was.
    if (elements.empty()) return 0;
    std::vector<SyncItem> items;
    const uint32_t ret = query_window(elements, items);
    if (ret != 0) return ret;
    for (const SyncItem& item : items) {
        if (!item.tag) continue;
        const SyncTagCommonRecord* comm = tag_common_of(*item.tag);
        if (comm == nullptr) continue;
        const auto it = elements.find(comm->tag_id);
        // Items with no tag, no common part, or an id outside the batch are skipped, so out names
        // only journalled tags.
        if (it == elements.end()) continue;
        out.centre[comm->tag_id] = comm->version;
        // centre always takes the version, but rows take it only for an unchanged tag.
        out.rows[comm->tag_id] = unchanged_since_journalled(*item.tag, journalled.obj, it->second) ? comm->version : 0;
    }
    return 0;
}
