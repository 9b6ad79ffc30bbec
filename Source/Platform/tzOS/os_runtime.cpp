// The runtime directory that holds lock files and channels.
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdir -p; new directories get mode 0700.
bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A default directory may sit in a shared place such as /tmp: it must be our own
// real directory, closed to others, or anyone could plant locks and sockets in it.
bool is_private_dir(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

int os_runtime_dir(std::string* out) {
    if (out == nullptr) return TZOS_ERR_INVALID_ARG;
    // systemd sets RUNTIME_DIRECTORY from RuntimeDirectory=; several are joined by ':'.
    const char* env = std::getenv("RUNTIME_DIRECTORY");
    if (env != nullptr && *env != '\0') {
        std::string dir(env);
        dir = dir.substr(0, dir.find(':'));
        if (!make_dirs(dir)) return TZOS_ERR_SYSTEM;
        *out = dir;
        return 0;
    }
    std::string dir;
    if (geteuid() == 0) {
        dir = "/run/tezora";
    } else {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        dir = (xdg != nullptr && *xdg == '/') ? std::string(xdg) + "/tezora"
                                               : "/tmp/tezora-" + std::to_string(geteuid());
    }
    if (!make_dirs(dir) || !is_private_dir(dir)) return TZOS_ERR_SYSTEM;
    *out = dir;
    return 0;
}
