/*
 * Carries one file's owner, group and permission bits over to another, sets the process
 * file-creation mask, and turns a path into an absolute one with its links followed, all through
 * plain POSIX calls.
 */
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int os_file_copy_mode(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return TZOS_ERR_INVALID_ARG;
    struct stat st {};
    if (::stat(source, &st) != 0) return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
    // Only a privileged caller can give a file away; anyone else keeps the file as its own.
    if (::chown(target, st.st_uid, st.st_gid) != 0 && errno != EPERM) return TZOS_ERR_SYSTEM;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return ::chmod(target, st.st_mode & 07777) == 0 ? 0 : TZOS_ERR_SYSTEM;
}

// Only the permission bits of the mask are used.
unsigned os_set_file_mode_mask(unsigned mask) { return static_cast<unsigned>(::umask(static_cast<mode_t>(mask & 0777))); }

int os_file_resolve(const char* path, std::string* out) {
    if (path == nullptr || out == nullptr) return TZOS_ERR_INVALID_ARG;
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
    *out = resolved;
    return 0;
}
