// Process semaphores as an flock on <runtime dir>/<name>.lock. The kernel drops the
// lock with the last descriptor, so a killed holder never blocks the next start.
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <unistd.h>

struct os_proc_sema {
    int fd = -1;
    bool held = false;
};

namespace {

bool is_plain_name(const char* name) {
    if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr;
}

}  // namespace

// Only a count of 1 exists: one holder at a time.
int os_proc_sema_init(const char* name, int initial_count, os_proc_sema_t* out) {
    if (out == nullptr || !is_plain_name(name) || initial_count != 1) return TZOS_ERR_INVALID_ARG;
    std::string dir;
    if (const int rc = os_runtime_dir(&dir); rc != 0) return rc;
    const std::string path = dir + "/" + name + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return TZOS_ERR_SYSTEM;
    auto* sema = new (std::nothrow) os_proc_sema;
    if (sema == nullptr) {
        close(fd);
        return TZOS_ERR_SYSTEM;
    }
    sema->fd = fd;
    *out = sema;
    return 0;
}

int os_proc_sema_tryacquire(os_proc_sema_t sema) {
    if (sema == nullptr) return TZOS_ERR_INVALID_ARG;
    if (sema->held) return 0;
    int rc;
    do {
        rc = flock(sema->fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? TZOS_ERR_BUSY : TZOS_ERR_SYSTEM;
    sema->held = true;
    return 0;
}

// The lock file stays: removing it would let a new start lock a fresh file while an
// old holder still holds the unlinked one.
int os_proc_sema_destroy(os_proc_sema_t sema) {
    if (sema == nullptr) return TZOS_ERR_INVALID_ARG;
    const int rc = close(sema->fd) == 0 ? 0 : TZOS_ERR_SYSTEM;
    delete sema;
    return rc;
}
