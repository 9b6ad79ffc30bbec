// Files: plain POSIX descriptors. Reads and writes are positional and loop over short
// transfers; a rename is made durable by syncing the directory that holds the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/tzOS/tzOS.h"

namespace {

// The create bit sits above the access bits, so OS_FILE_CREATE_RDWR (258) is 0x100 | 2: create
// when missing and open for reading and writing.
constexpr int OS_FILE_FLAG_CREATE = 0x100;
// Access value 3 has no meaning and os_file_open rejects it.
constexpr int OS_FILE_ACCESS_MASK = 0x3;  // 0 read, 1 write, 2 read and write

// The directory is everything before the last slash: "a/b/c" gives "a/b", "/c" gives "/", and a
// bare "c" gives ".". An fsync on that directory makes its new entry survive a crash.
int sync_parent_dir(const char* path) {
    const std::string p(path);
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return TZOS_ERR_SYSTEM;
    const int rc = ::fsync(fd) == 0 ? 0 : TZOS_ERR_SYSTEM;
    ::close(fd);
    return rc;
}

}  // namespace

int os_file_access(const char* path, int mode) {
    if (path == nullptr) return TZOS_ERR_INVALID_ARG;
    // Mode 0 asks only whether the path exists. Any other mode goes to access(2) unchanged, so it
    // must be made of R_OK, W_OK and X_OK bits.
    if (::access(path, mode == 0 ? F_OK : mode) == 0) return 0;
    return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
}

int os_file_open(const char* path, int flags, os_file_t* out) {
    if (path == nullptr || out == nullptr) return TZOS_ERR_INVALID_ARG;
    // O_CLOEXEC keeps the descriptor out of programs started by fork and exec.
    int oflags = O_CLOEXEC;
    // Only the two low bits choose the access. For example, 258 & 3 gives 2, which means O_RDWR.
    switch (flags & OS_FILE_ACCESS_MASK) {
        case 0: oflags |= O_RDONLY; break;
        case 1: oflags |= O_WRONLY; break;
        case 2: oflags |= O_RDWR; break;
        default: return TZOS_ERR_INVALID_ARG;
    }
    // There is no O_TRUNC, so an existing file keeps its content. os_file_replace truncates on its
    // own.
    if (flags & OS_FILE_FLAG_CREATE) oflags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path, oflags, 0600);  // our files hold configuration: owner only
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
    *out = fd;
    return 0;
}

int os_file_close(os_file_t file) {
    if (file < 0) return TZOS_ERR_INVALID_ARG;
    // After close fails the descriptor is gone all the same; retrying could close another.
    return ::close(file) == 0 || errno == EINTR ? 0 : TZOS_ERR_SYSTEM;
}

int os_file_seek_write(os_file_t file, uint64_t offset, const void* data, size_t length, size_t* written) {
    if (file < 0 || (data == nullptr && length > 0)) return TZOS_ERR_INVALID_ARG;
    // pwrite leaves the descriptor's file offset alone. Each pass writes the rest at offset +
    // done, so a short write resumes where it stopped.
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(file, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // After a failure, *written still reports the bytes already on the file.
            if (written) *written = done;
            return TZOS_ERR_SYSTEM;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return 0;
}

// Reaching end of file is not an error: the call returns 0 with *read below length. For example,
// 16 bytes asked at offset 4 of a 10-byte file give *read = 6. Callers must check the count.
int os_file_seek_read(os_file_t file, uint64_t offset, void* buffer, size_t length, size_t* read) {
    if (file < 0 || (buffer == nullptr && length > 0)) return TZOS_ERR_INVALID_ARG;
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(file, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            return TZOS_ERR_SYSTEM;
        }
        if (n == 0) break;  // end of file
        done += static_cast<size_t>(n);
    }
    if (read) *read = done;
    return 0;
}

int os_file_get_size(os_file_t file, uint64_t* size) {
    if (file < 0 || size == nullptr) return TZOS_ERR_INVALID_ARG;
    // The size comes from fstat, so it is the size the kernel reports right now.
    struct stat st {};
    if (::fstat(file, &st) != 0) return TZOS_ERR_SYSTEM;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int os_file_truncate(os_file_t file, uint64_t size) {
    if (file < 0) return TZOS_ERR_INVALID_ARG;
    int rc;
    do {
        rc = ::ftruncate(file, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : TZOS_ERR_SYSTEM;
}

int os_file_sync(os_file_t file) {
    if (file < 0) return TZOS_ERR_INVALID_ARG;
    return ::fsync(file) == 0 ? 0 : TZOS_ERR_SYSTEM;
}

int os_file_rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return TZOS_ERR_INVALID_ARG;
    // The rename is already done when the directory sync runs. If that sync fails, the caller gets
    // TZOS_ERR_SYSTEM even though `to` holds the new file.
    if (::rename(from, to) != 0) return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
    return sync_parent_dir(to);
}

int os_file_delete(const char* path) {
    if (path == nullptr) return TZOS_ERR_INVALID_ARG;
    // ENOENT counts as success, so deleting twice is harmless.
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    return TZOS_ERR_SYSTEM;
}

int os_file_replace(const char* path, const void* data, size_t length) {
    if (path == nullptr) return TZOS_ERR_INVALID_ARG;
    // The temporary name is fixed. A stale file of that name is reused.
    const std::string tmp = std::string(path) + ".tmp";
    os_file_t fd = OS_FILE_INVALID;
    int rc = os_file_open(tmp.c_str(), OS_FILE_CREATE_RDWR, &fd);
    if (rc != 0) return rc;
    // Open does not truncate, so a leftover temporary file that is longer than `data` would
    // otherwise keep its tail.
    rc = os_file_truncate(fd, 0);
    if (rc == 0) rc = os_file_seek_write(fd, 0, data, length, nullptr);
    // The data must reach the disk before the rename. Otherwise a crash could leave `path` naming
    // an empty or partial file.
    if (rc == 0) rc = os_file_sync(fd);
    // Close runs even after a failure so the descriptor is not leaked. A close error counts only
    // when nothing failed before it.
    const int close_rc = os_file_close(fd);
    if (rc == 0) rc = close_rc;
    if (rc == 0) rc = os_file_rename(tmp.c_str(), path);
    // When only the directory sync failed, the temporary name is already gone, and the delete sees
    // ENOENT and does nothing.
    if (rc != 0) os_file_delete(tmp.c_str());
    return rc;
}
