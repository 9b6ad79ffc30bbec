// What a sync reply may bring: the items inside the ids or versions asked for, of the
// module's own kind, and where the next changed-tag window starts so that no change is
// skipped when many share one version. Items outside are logged at level 3, not applied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/CcClient/SyncRecords.h"

// The common part of a tag item's class part; null when it has none.
const SyncTagCommonRecord* tag_common_of(const SyncTagItem& tag);

// A reply item of the module's kind. An item of another kind is logged with its id.
bool item_of_module(const SyncItem& item, int32_t module);

// A new-tag item whose id lies in [first, last]; one outside is logged with its id.
bool new_tag_in_window(const SyncItem& item, uint32_t first, uint32_t last);

// Changes of one version read at once; a version that fills this is read by id instead,
// so that neither the reply nor the memory grows with a bulk edit.
constexpr uint32_t kOneVersionLimit = 2000;

// One changed-tag query: versions [first, last], changes of tags up to max_id (deletions
// whatever their id), at most limit items.
struct ChangeWindow {
    uint32_t first = 1;
    uint32_t last = 0;
    uint32_t max_id = 0;
    uint32_t limit = 100;
};

// A changed tag inside the window (re-read ones included); one outside is logged. A change
// read again is passed over by its stored version, not here: nothing orders the changes
// of one version.
bool change_in_window(const ChangeWindow& window, const SyncTagCommonRecord& comm);

// What a changed-tag reply held of its window.
struct ChangeReply {
    size_t items = 0;        // every item, as the centre counts them against the limit
    size_t in_window = 0;    // tags inside the window
    uint32_t lowest = 0;     // versions of those
    uint32_t highest = 0;
    size_t at_highest = 0;   // those of the highest version

    void add(const SyncTagCommonRecord& comm);
};

struct ChangeStep {
    bool done = false;            // nothing left up to the centre's version
    bool stuck = false;           // done, but a full reply held nothing asked for
    uint32_t complete_through = 0;  // every change up to this version has been read
    // A version with more changes than kOneVersionLimit: the node's tags are to be read
    // by id for it; then complete_through may become it. 0: none.
    uint32_t by_id = 0;
    ChangeWindow next;
};

// After a reply: a full window ending on a version that may continue is read again from
// that version, one held by a whole window alone is read for itself up to
// kOneVersionLimit, and one that fills that is read by id.
ChangeStep next_change_window(const ChangeWindow& asked, const ChangeReply& reply, uint32_t centre_version);
