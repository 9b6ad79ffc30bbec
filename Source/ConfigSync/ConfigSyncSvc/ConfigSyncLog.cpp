// Logging set-up and the service's one log call.
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

#include "Common/Paths/Paths.h"
#include "Platform/Lumber/Lumber.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

LumberCategory* g_pLumberCategory = nullptr;

namespace {

constexpr size_t kPathBufferSize = 256;
constexpr char kLogFileName[] = "Log.xml";
constexpr char kServiceName[] = "tzConfigSyncSvc";
constexpr char kCategoryName[] = "Tezora.ConfigSyncSvc";

// Log lines name their unit from the source tree down, whatever the build's absolute path.
const char* unit_path(const char* file) {
    if (file == nullptr) return "";
    const char* unit = file;
    for (const char* p = std::strstr(file, "Source/"); p != nullptr; p = std::strstr(p + 1, "Source/")) {
        unit = p + std::strlen("Source/");
    }
    return unit;
}

}  // namespace

uint32_t init_logging() {
    char path[kPathBufferSize] = {};
    const uint32_t dir_result = get_config_dir(path, sizeof path);
    if (dir_result != 0) {
        std::printf("Get system path name failed. Error code: %d.\n", static_cast<int>(dir_result));
        return dir_result;
    }
    // "Log.xml" and its NUL must fit behind the directory in the same buffer.
    const size_t dir_length = std::strlen(path);
    if (dir_length + sizeof kLogFileName > sizeof path) {
        std::printf("Get system path name failed. Error code: %d.\n", static_cast<int>(ERR_NO_MEMORY));
        return ERR_NO_MEMORY;
    }
    std::memcpy(path + dir_length, kLogFileName, sizeof kLogFileName);

    const int init_result = lumber_init(path, kServiceName);
    if (init_result != 0) {
        std::printf("Log initialize failed. Error code: %d.\n", init_result);
        return static_cast<uint32_t>(init_result);
    }
    g_pLumberCategory = lumber_get_category(kCategoryName);
    if (g_pLumberCategory == nullptr) {
        std::printf("Cannot find category named ConfigSyncSvc.\n");
        lumber_finish();
        return ERR_LOG_CATEGORY_MISSING;
    }
    return 0;
}

uint32_t finish_logging() {
    if (g_pLumberCategory != nullptr) {
        // Lines logged after this (the journal and kernel release) find no category
        // instead of a freed one.
        g_pLumberCategory = nullptr;
        lumber_finish();
    }
    return 0;
}

void config_sync_log(uint8_t level, int32_t code, const char* file, const char* function, int line,
                     const char* format, ...) {
    LumberCategory* const category = g_pLumberCategory;
    uint8_t write_level = level;
    if (level == LOG_DEBUG) {
        if (category == nullptr || category->threshold > LOG_DEBUG) {
            if (lumber_interval_past_and_update(category) != 0) return;
            write_level = LOG_FORCED_DEBUG;
        }
    } else if (category == nullptr || category->threshold > level) {
        return;
    }
    va_list args;
    va_start(args, format);
    lumber_vwrite_log(category, write_level, code, unit_path(file), function, line, format, args);
    va_end(args);
}
