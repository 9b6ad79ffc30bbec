#include "ConfigSync/ConfigSyncSvc/sync_log.h"

#include <cstring>
#include <string>

#include "Common/Paths/Paths.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"

os_file_t g_sync_log_fd = OS_FILE_INVALID;

namespace {

// Where the open journal lives; the replacement file is written beside it.
std::string g_path;

std::string temp_path() { return g_path + ".tmp"; }
std::string bad_path() { return g_path + ".bad"; }

void put_int32(unsigned char* at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    at[0] = static_cast<unsigned char>(u);
    at[1] = static_cast<unsigned char>(u >> 8);
    at[2] = static_cast<unsigned char>(u >> 16);
    at[3] = static_cast<unsigned char>(u >> 24);
}

int32_t get_int32(const unsigned char* at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Writes `bytes` as the whole new content of the journal: a file beside it, flushed to the
// disk, then renamed over it (the rename is made durable too), and the journal reopened.
uint32_t replace_journal(const std::vector<unsigned char>& bytes) {
    if (g_sync_log_fd == OS_FILE_INVALID || g_path.empty()) return TZOS_ERR_INVALID_ARG;
    const int rc = os_file_replace(g_path.c_str(), bytes.data(), bytes.size());
    if (rc != 0) return static_cast<uint32_t>(rc);
    // The old descriptor names the replaced file; follow the new one.
    os_file_close(g_sync_log_fd);
    g_sync_log_fd = OS_FILE_INVALID;
    return static_cast<uint32_t>(os_file_open(g_path.c_str(), OS_FILE_CREATE_RDWR, &g_sync_log_fd));
}

// A record that cannot be read (its length runs outside the file, or its kind is 0, which
// means nothing pending) would be met again at every pass: it is logged once, kept beside
// the journal as sync_log.bad (replacing an older one) for inspection, and the journal
// starts empty.
void set_aside(int32_t obj, int32_t type, int32_t len, size_t size) {
    const std::string bad = bad_path();
    TZ_LOG(LOG_ERROR, 0, "sync_log record cannot be read (obj %d type %d log len %d, file %zu bytes), kept as %s",
           obj, type, len, size, bad.c_str());
    os_file_close(g_sync_log_fd);
    g_sync_log_fd = OS_FILE_INVALID;
    const int rc = os_file_rename(g_path.c_str(), bad.c_str());
    if (rc != 0) TZ_LOG(LOG_ERROR, rc, "sync_log could not be kept as %s", bad.c_str());
    os_file_open(g_path.c_str(), OS_FILE_CREATE_RDWR, &g_sync_log_fd);
    // Renamed or not, the journal is empty from here.
    if (g_sync_log_fd != OS_FILE_INVALID && os_file_truncate(g_sync_log_fd, 0) == 0) os_file_sync(g_sync_log_fd);
}

template <class K, class Rec, void (*Fill)(const Rec&, K*)>
uint32_t add_batch(int32_t obj, const std::vector<Rec>& tags) {
    SyncLogRecord record;
    record.obj = obj;
    record.type = SYNC_LOG_TYPE_ADD;
    record.data.resize(tags.size() * sizeof(K));
    for (size_t i = 0; i < tags.size(); ++i) {
        K element;
        Fill(tags[i], &element);
        std::memcpy(record.data.data() + i * sizeof(K), &element, sizeof(K));
    }
    record.len = static_cast<int32_t>(record.data.size());
    return sync_log_write(record);
}

}  // namespace

size_t sync_log_element_size(int32_t obj) {
    switch (obj) {
        case SYNC_LOG_OBJ_PT: return sizeof(KernelPtTag);
        case SYNC_LOG_OBJ_ST: return sizeof(KernelStTag);
        case SYNC_LOG_OBJ_CA: return sizeof(KernelCaTag);
        case SYNC_LOG_OBJ_AM: return sizeof(KernelAmTag);
        case SYNC_LOG_OBJ_SPC: return sizeof(KernelSpcTag);
        default: return 0;
    }
}

uint32_t sync_log_init() {
    if (g_sync_log_fd != OS_FILE_INVALID) return 0;
    char path[256];
    const uint32_t rc = get_config_file_path(path, sizeof path, "sync_log");
    if (rc != 0) return rc;
    return sync_log_open(path);
}

uint32_t sync_log_open(const char* path) {
    if (g_sync_log_fd != OS_FILE_INVALID) return 0;
    if (path == nullptr) return TZOS_ERR_INVALID_ARG;
    g_path = path;
    os_file_delete(temp_path().c_str());  // a replacement cut short is not a record
    return static_cast<uint32_t>(os_file_open(path, OS_FILE_CREATE_RDWR, &g_sync_log_fd));
}

uint32_t sync_log_close() {
    if (g_sync_log_fd == OS_FILE_INVALID) return 0;
    const int rc = os_file_close(g_sync_log_fd);
    g_sync_log_fd = OS_FILE_INVALID;
    return static_cast<uint32_t>(rc);
}

bool sync_log_is_open() { return g_sync_log_fd != OS_FILE_INVALID; }

uint32_t sync_log_write(const SyncLogRecord& record) {
    if (record.len < 0 || static_cast<size_t>(record.len) > record.data.size()) return TZOS_ERR_INVALID_ARG;
    std::vector<unsigned char> bytes(SYNC_LOG_HEADER_SIZE + static_cast<size_t>(record.len), 0);
    put_int32(&bytes[0], 0);
    put_int32(&bytes[4], record.obj);
    put_int32(&bytes[8], record.type);
    put_int32(&bytes[12], record.len);
    if (record.len > 0) std::memcpy(&bytes[SYNC_LOG_HEADER_SIZE], record.data.data(), static_cast<size_t>(record.len));
    return replace_journal(bytes);
}

uint32_t sync_log_read(SyncLogRecord* record) {
    if (record == nullptr) return TZOS_ERR_INVALID_ARG;
    uint64_t size = 0;
    int rc = os_file_get_size(g_sync_log_fd, &size);
    if (rc != 0) return static_cast<uint32_t>(rc);
    if (size <= SYNC_LOG_HEADER_SIZE) return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    size_t got = 0;
    rc = os_file_seek_read(g_sync_log_fd, 0, bytes.data(), bytes.size(), &got);
    if (rc != 0) return static_cast<uint32_t>(rc);
    if (got <= SYNC_LOG_HEADER_SIZE) return 0;
    // The reserved words are not looked at. Kind, operation and a length that is not whole
    // elements are the replay's to judge; only a record whose bytes cannot be taken is not.
    const int32_t obj = get_int32(&bytes[4]);
    const int32_t type = get_int32(&bytes[8]);
    const int32_t len = get_int32(&bytes[12]);
    if (len < 0 || static_cast<uint64_t>(len) > got - SYNC_LOG_HEADER_SIZE || obj == 0) {
        set_aside(obj, type, len, got);
        return 0;
    }
    record->obj = obj;
    record->type = type;
    record->len = len;
    record->data.assign(bytes.begin() + SYNC_LOG_HEADER_SIZE, bytes.begin() + SYNC_LOG_HEADER_SIZE + len);
    return 0;
}

void sync_log_clear() {
    if (g_sync_log_fd == OS_FILE_INVALID) {
        if (g_path.empty()) return;
        if (sync_log_open(g_path.c_str()) != 0) return;
    }
    // Emptying in place is atomic and durable, and needs no rename: after a crash the file
    // holds either the whole old record (replayed once more; the kernel takes those tags as
    // present) or nothing.
    if (os_file_truncate(g_sync_log_fd, 0) == 0) os_file_sync(g_sync_log_fd);
}

uint32_t sync_log_add_pt(const std::vector<SyncPtTagRecord>& tags) {
    return add_batch<KernelPtTag, SyncPtTagRecord, fill_kernel_pt_tag>(SYNC_LOG_OBJ_PT, tags);
}
uint32_t sync_log_add_st(const std::vector<SyncStTagRecord>& tags) {
    return add_batch<KernelStTag, SyncStTagRecord, fill_kernel_st_tag>(SYNC_LOG_OBJ_ST, tags);
}
uint32_t sync_log_add_ca(const std::vector<SyncCaTagRecord>& tags) {
    return add_batch<KernelCaTag, SyncCaTagRecord, fill_kernel_ca_tag>(SYNC_LOG_OBJ_CA, tags);
}
uint32_t sync_log_add_am(const std::vector<SyncAmTagRecord>& tags) {
    return add_batch<KernelAmTag, SyncAmTagRecord, fill_kernel_am_tag>(SYNC_LOG_OBJ_AM, tags);
}
uint32_t sync_log_add_spc(const std::vector<SyncSpcTagRecord>& tags) {
    return add_batch<KernelSpcTag, SyncSpcTagRecord, fill_kernel_spc_tag>(SYNC_LOG_OBJ_SPC, tags);
}
