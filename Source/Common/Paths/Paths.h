// The install root and the paths under it. Every function writes a NUL-terminated path
// into the caller's buffer (callers pass 256 bytes), never past `size`, and returns 0
// or a code; after a failure the buffer means nothing. Failures are printed to the
// console, never logged: logging may not exist yet.
//
// Install root: $Tezora when set and not empty (a '/' added unless it ends in '/' or
// '\'); else two levels up from the executable, plus '/'; else "../".
// Both '/' and '\' count as separators everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    ERR_PATH_TOO_SHORT = 110025,         // the module path has no two separators after its first four characters
    ERR_NO_MEMORY = 110241,              // no working buffer, or the caller's buffer is too short for a file path
    ERR_PATH_BUFFER_TOO_SMALL = 110246,  // the caller's buffer is too short for a directory path
};

// Cuts a path after the directory two levels up: /srv/tz/executable_x64/svc -> /srv/tz.
// Positions 0 to 3 are never looked at (they may hold a drive prefix). On failure the
// path is untouched.
uint32_t cut_path_two_levels(char* path);

uint32_t get_config_file_path(char* buffer, size_t size, const char* name);  // root + "config/" + name
uint32_t get_config_dir(char* buffer, size_t size);                          // root + "config/"
// As get_config_file_path, but the root always comes from the executable's place.
uint32_t get_config_file_path_by_module(char* buffer, size_t size, const char* name);
uint32_t get_executable_file_path(char* buffer, size_t size, const char* name);  // root + "executable_x64/" + name
uint32_t get_executable_dir(char* buffer, size_t size);                          // root + "executable_x64/"
// The executable's own directory (with its last separator) + "config/", or + name.
uint32_t get_module_config_dir(char* buffer, size_t size);
uint32_t get_module_file_path(char* buffer, size_t size, const char* name);
