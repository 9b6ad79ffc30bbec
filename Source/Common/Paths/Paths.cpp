/*
 * Builds paths under an install root from two inputs that process_sources gathers, the Tezora
 * environment value and the /proc/self/exe link. The paths_detail functions take those inputs as
 * arguments, and each public getter gathers them afresh and calls one of them with a subdirectory.
 * The root comes from the environment when it is set, else from cutting the executable's path two
 * levels, else "../". The module functions skip the root and use the executable's own directory.
 */
#include "Common/Paths/Paths.h"

#include "Common/Paths/PathsDetail.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kConfigDir = "config/";
constexpr const char* kExecutableDir = "executable_x64/";
constexpr size_t kModulePathMax = 512;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool env_is_set(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

std::string root_from_env(const std::string& value) {
    std::string root(value);
    // Callers pass only a non-empty value (env_is_set), so back() always has a character to read.
    if (!is_separator(root.back())) root += '/';
    return root;
}

// Two levels up from the executable, plus '/'; "../" when that cannot be had.
std::string root_from_module(const std::optional<std::string>& module_path) {
    // The path and its NUL must fit in the 512-byte work buffer, so a path of 512 characters or
    // more falls back to "../".
    if (!module_path || module_path->size() >= kModulePathMax) return "../";
    char work[kModulePathMax];
    std::memcpy(work, module_path->c_str(), module_path->size() + 1);
    if (cut_path_two_levels(work) != 0) return "../";
    return std::string(work) + '/';
}

// Length of the executable's directory with its last separator; 0 when it has none.
size_t module_dir_length(const std::optional<std::string>& module_path) {
    if (!module_path) return 0;
    // "/srv/tz/executable_x64/svc" gives 23, the length of "/srv/tz/executable_x64/". A path with
    // no separator gives 0, which callers reject.
    for (size_t i = module_path->size(); i > 0; --i)
        if (is_separator((*module_path)[i - 1])) return i;
    return 0;
}

// dir + name into the caller's buffer, when it fits with the NUL.
uint32_t write_file_path(const std::string& dir, const char* name, char* buffer, size_t size) {
    const size_t name_length = std::strlen(name);
    // The directory, the name and the NUL must all fit: a 10-character directory and a 5-character
    // name need a size of at least 16.
    if (size < name_length + dir.size() + 1) {
        std::printf("no enough buffer for config file all path\n");
        return ERR_NO_MEMORY;
    }
    std::memcpy(buffer, dir.data(), dir.size());
    std::memcpy(buffer + dir.size(), name, name_length + 1);
    return 0;
}

}  // namespace

uint32_t cut_path_two_levels(char* path) {
    const size_t n = std::strlen(path);
    // Positions 0 to 3 are never scanned, so a path this short cannot hold the two separators
    // needed.
    if (n <= 3) return ERR_PATH_TOO_SHORT;
    int found = 0;
    // The scan starts at the NUL and walks back. For "/srv/tz/executable_x64/svc" it finds the
    // separators at 22 and then 7, and cuts at 7 to leave "/srv/tz". Stopping at 4 keeps p - 1
    // from going below 3.
    for (size_t p = n; p >= 4; --p) {
        if (!is_separator(path[p])) continue;
        if (++found == 2) {
            // A doubled separator before the cut is dropped as well, so "/srv/tz//a/b" also gives
            // "/srv/tz".
            path[is_separator(path[p - 1]) ? p - 1 : p] = '\0';
            return 0;
        }
    }
    return ERR_PATH_TOO_SHORT;
}

namespace paths_detail {

PathSources process_sources() {
    PathSources src;
    if (const char* env = std::getenv("Tezora"); env != nullptr) src.env_root = env;
    char module[kModulePathMax];
    // readlink writes no NUL, and a result filling the whole buffer may be cut short, so only a
    // shorter result is kept. On failure module_path stays absent.
    const ssize_t n = readlink("/proc/self/exe", module, sizeof(module));
    if (n > 0 && static_cast<size_t>(n) < sizeof(module)) src.module_path = std::string(module, static_cast<size_t>(n));
    return src;
}

uint32_t file_path(const PathSources& src, const char* subdir, char* buffer, size_t size, const char* name) {
    if (buffer == nullptr || name == nullptr) return ERR_NO_MEMORY;
    std::string dir;
    if (env_is_set(src.env_root)) {
        try {
            // The reserve turns a failed allocation into ERR_NO_MEMORY with a console message
            // instead of an exception.
            dir.reserve(src.env_root->size() + std::strlen(subdir) + 2);
        } catch (const std::bad_alloc&) {
            std::printf("Allocate memory for config file name failed.\n");
            return ERR_NO_MEMORY;
        }
        dir = root_from_env(*src.env_root);
    } else {
        try {
            dir.reserve(kModulePathMax);
        } catch (const std::bad_alloc&) {
            std::printf("Allocate memory for configure file name.\n");
            return ERR_NO_MEMORY;
        }
        dir = root_from_module(src.module_path);
    }
    // The root always ends in a separator, so "/srv/tz/" + "config/" gives "/srv/tz/config/".
    dir += subdir;
    return write_file_path(dir, name, buffer, size);
}

uint32_t dir_path(const PathSources& src, const char* subdir, char* buffer, size_t size) {
    if (buffer == nullptr) return ERR_PATH_BUFFER_TOO_SMALL;
    const size_t subdir_length = std::strlen(subdir);
    std::string root;
    if (env_is_set(src.env_root)) {
        // These early checks need room for at least a separator and the NUL after an environment
        // root, or for "../" and its NUL. The exact length check follows once the root is built.
        if (size < src.env_root->size() + 2) return ERR_PATH_BUFFER_TOO_SMALL;
        root = root_from_env(*src.env_root);
    } else {
        if (size < 4) return ERR_PATH_BUFFER_TOO_SMALL;
        root = root_from_module(src.module_path);
    }
    if (size < root.size() + subdir_length + 1) return ERR_PATH_BUFFER_TOO_SMALL;
    std::memcpy(buffer, root.data(), root.size());
    std::memcpy(buffer + root.size(), subdir, subdir_length + 1);
    return 0;
}

uint32_t module_dir_path(const PathSources& src, const char* subdir, char* buffer, size_t size) {
    if (buffer == nullptr || size <= 3) return ERR_PATH_BUFFER_TOO_SMALL;
    const size_t dir_length = module_dir_length(src.module_path);
    const size_t subdir_length = std::strlen(subdir);
    // An executable path without a separator is reported with the too-small-buffer code.
    if (dir_length == 0 || size < dir_length + subdir_length + 1) return ERR_PATH_BUFFER_TOO_SMALL;
    std::memcpy(buffer, src.module_path->data(), dir_length);
    std::memcpy(buffer + dir_length, subdir, subdir_length + 1);
    return 0;
}

uint32_t module_file_path(const PathSources& src, char* buffer, size_t size, const char* name) {
    if (buffer == nullptr || name == nullptr) return ERR_NO_MEMORY;
    const size_t dir_length = module_dir_length(src.module_path);
    // In the same case this function reports ERR_NO_MEMORY instead.
    if (dir_length == 0) return ERR_NO_MEMORY;
    std::string dir;
    try {
        dir.assign(*src.module_path, 0, dir_length);
    } catch (const std::bad_alloc&) {
        std::printf("Allocate memory for configure file name.\n");
        return ERR_NO_MEMORY;
    }
    return write_file_path(dir, name, buffer, size);
}

}  // namespace paths_detail

using paths_detail::PathSources;
using paths_detail::process_sources;

uint32_t get_config_file_path(char* buffer, size_t size, const char* name) {
    // Each getter reads the environment and the executable link again, so a changed Tezora value
    // applies from the next call.
    return paths_detail::file_path(process_sources(), kConfigDir, buffer, size, name);
}

uint32_t get_config_dir(char* buffer, size_t size) {
    return paths_detail::dir_path(process_sources(), kConfigDir, buffer, size);
}

uint32_t get_config_file_path_by_module(char* buffer, size_t size, const char* name) {
    PathSources src = process_sources();
    // With the environment value removed, file_path takes the root from the executable's place, or
    // "../".
    src.env_root.reset();
    return paths_detail::file_path(src, kConfigDir, buffer, size, name);
}

uint32_t get_executable_file_path(char* buffer, size_t size, const char* name) {
    return paths_detail::file_path(process_sources(), kExecutableDir, buffer, size, name);
}

uint32_t get_executable_dir(char* buffer, size_t size) {
    return paths_detail::dir_path(process_sources(), kExecutableDir, buffer, size);
}

uint32_t get_module_config_dir(char* buffer, size_t size) {
    return paths_detail::module_dir_path(process_sources(), kConfigDir, buffer, size);
}

uint32_t get_module_file_path(char* buffer, size_t size, const char* name) {
    return paths_detail::module_file_path(process_sources(), buffer, size, name);
}
