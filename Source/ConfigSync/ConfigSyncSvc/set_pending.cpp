#include "ConfigSync/ConfigSyncSvc/set_pending.h"

#include <algorithm>
#include <string>

#include "Common/Paths/Paths.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "Platform/tzOS/tzOS.h"

namespace {

// Far more sections than any pass has: a count above it means a damaged file.
constexpr uint32_t kMaxSections = 64;
constexpr size_t kHeaderWords = 3;

uint32_t path_of(std::string_view name, std::string* out) {
    const std::string n(name);
    char buffer[256];
    const uint32_t rc = get_config_file_path(buffer, sizeof buffer, n.c_str());
    if (rc != 0) return rc;
    *out = buffer;
    return 0;
}

void put_u32(std::vector<unsigned char>& bytes, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

uint32_t get_u32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// Whole file into `bytes`; non-zero when it cannot be opened or read. Read one byte past
// the size: a name that is no regular file (a directory, say) fails here, not in parse.
int read_all(const std::string& path, std::vector<unsigned char>* bytes) {
    os_file_t fd = OS_FILE_INVALID;
    int rc = os_file_open(path.c_str(), 0, &fd);
    if (rc != 0) return rc;
    uint64_t size = 0;
    rc = os_file_get_size(fd, &size);
    if (rc == 0) {
        bytes->resize(static_cast<size_t>(size) + 1);
        size_t got = 0;
        rc = os_file_seek_read(fd, 0, bytes->data(), bytes->size(), &got);
        if (rc == 0 && got != size) rc = TZOS_ERR_SYSTEM;
        bytes->resize(got);
    }
    os_file_close(fd);
    return rc;
}

bool parse(const std::vector<unsigned char>& bytes, PendingRecord* out) {
    if (bytes.size() < kHeaderWords * 4 || bytes.size() % 4 != 0) return false;
    const unsigned char* p = bytes.data();
    if (get_u32(p) != SET_PENDING_MAGIC || get_u32(p + 4) != SET_PENDING_VERSION) return false;
    const uint32_t sections = get_u32(p + 8);
    if (sections > kMaxSections) return false;
    const size_t words = bytes.size() / 4;
    if (words < kHeaderWords + sections) return false;
    uint64_t keys = 0;
    for (uint32_t s = 0; s < sections; ++s) keys += get_u32(p + 4 * (kHeaderWords + s));
    if (keys * 2 != words - kHeaderWords - sections) return false;
    PendingRecord record(sections);
    size_t at = 4 * (kHeaderWords + sections);
    for (uint32_t s = 0; s < sections; ++s) {
        const uint32_t count = get_u32(p + 4 * (kHeaderWords + s));
        record[s].reserve(count);
        for (uint32_t i = 0; i < count; ++i, at += 8) record[s].emplace_back(get_u32(p + at), get_u32(p + at + 4));
        record[s] = set_pending_union(std::move(record[s]), {});  // lookups need it sorted
    }
    *out = std::move(record);
    return true;
}

}  // namespace

uint32_t set_pending_read(std::string_view name, PendingRecord& out) {
    out.clear();
    std::string path;
    const uint32_t prc = path_of(name, &path);
    if (prc != 0) return prc;
    if (os_file_access(path.c_str(), 0) == TZOS_ERR_NOT_FOUND) return 0;
    std::vector<unsigned char> bytes;
    const int rc = read_all(path, &bytes);
    if (rc != 0) {
        // Often passing (no free descriptor, a permission): the keys may still be good.
        TZ_LOG(LOG_ERROR, rc, "%s cannot be read, kept; the pass waits for it", path.c_str());
        return static_cast<uint32_t>(rc);
    }
    if (parse(bytes, &out)) return 0;
    out.clear();
    // Met again at every pass otherwise: kept once for inspection, and the pass starts
    // from the store's copy alone.
    const std::string bad = path + ".bad";
    TZ_LOG(LOG_ERROR, 0, "%s is damaged (%zu bytes), kept as %s", path.c_str(), bytes.size(), bad.c_str());
    const int mrc = os_file_rename(path.c_str(), bad.c_str());
    if (mrc != 0) {
        TZ_LOG(LOG_ERROR, mrc, "%s could not be kept as %s; the pass waits for it", path.c_str(), bad.c_str());
        return static_cast<uint32_t>(mrc);
    }
    return 0;
}

uint32_t set_pending_write(std::string_view name, const PendingRecord& record) {
    if (record.size() > kMaxSections) return TZOS_ERR_INVALID_ARG;
    std::string path;
    const uint32_t prc = path_of(name, &path);
    if (prc != 0) return prc;
    std::vector<unsigned char> bytes;
    put_u32(bytes, SET_PENDING_MAGIC);
    put_u32(bytes, SET_PENDING_VERSION);
    put_u32(bytes, static_cast<uint32_t>(record.size()));
    for (const auto& section : record) put_u32(bytes, static_cast<uint32_t>(section.size()));
    for (const auto& section : record)
        for (const auto& key : section) {
            put_u32(bytes, key.first);
            put_u32(bytes, key.second);
        }
    return static_cast<uint32_t>(os_file_replace(path.c_str(), bytes.data(), bytes.size()));
}

uint32_t set_pending_clear(std::string_view name) {
    std::string path;
    const uint32_t prc = path_of(name, &path);
    if (prc != 0) return prc;
    // Not made durable: a record that comes back after a crash only makes the next pass
    // try its keys once more.
    return static_cast<uint32_t>(os_file_delete(path.c_str()));
}

std::vector<PendingKey> set_pending_union(std::vector<PendingKey> a, const std::vector<PendingKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

bool set_pending_has(const std::vector<PendingKey>& sorted, PendingKey key) {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}
