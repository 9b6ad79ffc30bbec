// The service's log: one category, "Tezora.ConfigSyncSvc", configured by config/Log.xml.
#pragma once

#include <cstdint>

struct LumberCategory;

// Null until init_logging succeeds; written once before other threads log.
extern LumberCategory* g_pLumberCategory;

enum : uint32_t { ERR_LOG_CATEGORY_MISSING = 111004 };

// Levels: 1 debug, 2 information, 3 warning, 4 error; 6 is the rate-limited debug line.
enum : uint8_t { LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FORCED_DEBUG = 6 };

uint32_t init_logging();
uint32_t finish_logging();

// The one log call. Formats only when the line will be written; a filtered debug line
// goes out at level 6 whenever the rate limit allows.
void config_sync_log(uint8_t level, int32_t code, const char* file, const char* function, int line,
                     const char* format, ...) __attribute__((format(printf, 6, 7)));

#define TZ_LOG(level, code, ...) config_sync_log((level), (code), __FILE__, __func__, __LINE__, __VA_ARGS__)
