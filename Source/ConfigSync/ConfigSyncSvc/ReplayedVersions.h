// The versions of the tags a journal replay wrote. The journal keeps no version, so the
// rows a replay writes hold 0; once the replay is done, one query for the batch's id window
// gives the centre's versions.
#pragma once

#include <cstdint>
#include <map>

#include "ConfigSync/ConfigSyncSvc/sync_log.h"

// Stores the centre's version for each tag of `replayed` that the centre still holds as it
// was journalled; a tag changed since keeps 0, so the changed-tag step still applies it.
// Returns the code of the centre query (0 when none was needed).
uint32_t take_replayed_versions(const SyncLogRecord& replayed);
// The version the centre gives now to each tag of `journalled` that it holds, by tag id
// (one query for the batch's id window). Returns the code of the query.
uint32_t centre_tag_versions(const SyncLogRecord& journalled, std::map<uint32_t, uint32_t>& versions);
