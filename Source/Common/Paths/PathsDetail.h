// The path functions with their two inputs made explicit, so each rule can be shown
// with any environment value and any executable path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace paths_detail {

struct PathSources {
    std::optional<std::string> env_root;     // $Tezora; absent or empty = unset
    std::optional<std::string> module_path;  // the executable's full path; absent = unknown
};

// What the process has: getenv("Tezora") and /proc/self/exe.
PathSources process_sources();

uint32_t file_path(const PathSources& src, const char* subdir, char* buffer, size_t size, const char* name);
uint32_t dir_path(const PathSources& src, const char* subdir, char* buffer, size_t size);
uint32_t module_dir_path(const PathSources& src, const char* subdir, char* buffer, size_t size);
uint32_t module_file_path(const PathSources& src, char* buffer, size_t size, const char* name);

}  // namespace paths_detail
