// The versions of the tags of a journalled batch. The journal keeps no version: before a
// replay, one query for the batch's id window gives the centre's, so that the rows it stores
// carry them (a replay whose rows held 0 would leave them out of step for good).
#pragma once

#include <cstdint>
#include <map>

#include "ConfigSync/ConfigSyncSvc/sync_log.h"

struct JournalledVersions {
    // Every journalled tag the centre holds, with its version there (the key of a refusal).
    std::map<uint32_t, uint32_t> centre;
    // Those the centre still holds as they were journalled: the version their rows take. A
    // tag changed since takes 0, so that the changed-tag step still applies it.
    JournalVersions rows;
};

// Asks the centre for the tags of `journalled` (one query for its id window). Returns the
// code of the query (0 when none was needed).
uint32_t journalled_versions(const SyncLogRecord& journalled, JournalledVersions& out);
