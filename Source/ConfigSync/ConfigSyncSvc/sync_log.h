// The sync journal, config/sync_log: at most one record, the batch of new tags of one kind
// being added, its tags deleted at the centre included (flagged in their elements): the
// replay stores every row of the batch and gives the kernel only the live tags. Each write
// replaces the file atomically and durably, so a reader finds either the previous state or
// the whole new record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "Platform/tzOS/tzOS.h"

// The version each journalled tag's row takes, by tag id: the elements carry none.
using JournalVersions = std::map<uint32_t, uint32_t>;

// Kinds of the elements (not the tag classes).
enum : int32_t {
    SYNC_LOG_OBJ_PT = 1,   // KernelPtTag
    SYNC_LOG_OBJ_ST = 2,   // KernelStTag
    SYNC_LOG_OBJ_CA = 3,   // KernelCaTag
    SYNC_LOG_OBJ_AM = 4,   // KernelAmTag
    SYNC_LOG_OBJ_SPC = 5,  // KernelSpcTag
};
enum : int32_t { SYNC_LOG_TYPE_ADD = 1 };

// File layout: int32 0, obj, type, len (little-endian), 16 zero bytes, then len bytes of
// elements, each the kind's kernel structure byte for byte.
constexpr size_t SYNC_LOG_HEADER_SIZE = 32;

struct SyncLogRecord {
    int32_t obj = 0;  // 0: nothing pending
    int32_t type = 0;
    std::vector<unsigned char> data;
    int32_t len = 0;  // bytes of data
};

// The open journal, OS_FILE_INVALID (-1) while closed.
extern os_file_t g_sync_log_fd;

// Element size of a kind, 0 for an unknown kind.
size_t sync_log_element_size(int32_t obj);

// Opens config/sync_log under the install root, creating it when missing.
uint32_t sync_log_init();
// Opens the journal at `path` (sync_log_init's work once the path is known).
uint32_t sync_log_open(const char* path);
uint32_t sync_log_close();
bool sync_log_is_open();

uint32_t sync_log_write(const SyncLogRecord& record);
// Fills `record` when a record is pending, whatever its kind, operation or length in whole
// elements; otherwise returns 0 and leaves it as it was (obj stays 0 for a fresh record).
// A record that cannot be read (a length that is negative or runs past the file, or kind
// 0) is logged, moved to sync_log.bad beside the journal, and the journal left empty.
uint32_t sync_log_read(SyncLogRecord* record);
// Leaves the journal open, existing and empty.
void sync_log_clear();

// Journal one batch of a kind, its elements filled as the kernel add fills them.
uint32_t sync_log_add_pt(const std::vector<SyncPtTagRecord>& tags);
uint32_t sync_log_add_st(const std::vector<SyncStTagRecord>& tags);
uint32_t sync_log_add_ca(const std::vector<SyncCaTagRecord>& tags);
uint32_t sync_log_add_am(const std::vector<SyncAmTagRecord>& tags);
uint32_t sync_log_add_spc(const std::vector<SyncSpcTagRecord>& tags);
