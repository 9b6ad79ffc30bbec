// Logging library layer: named categories configured from a log4cxx XML file.
// Every call returns 0 for success unless its comment says otherwise. Writes and rate-limit
// tests may come from any thread; init and finish run while no other thread logs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

// Codes of this layer.
enum : int {
    LUMBER_ERR_INVALID_ARG = 111001,
    LUMBER_ERR_CONFIG = 111002,  // the file is missing or log4cxx refused it
};

// Thresholds, from the logger's level: 1 debug (and below), 2 info, 3 warn, 4 error, 5 above.
// A line of level N passes when threshold <= N. Level 6 is written whatever the threshold.
struct LumberCategory {
    int32_t threshold = 5;  // first field: callers read it directly
    std::atomic<int64_t> last_forced_ns{INT64_MIN};  // steady clock of the last rate-limited pass
};

// Configures log4cxx from `config_path` (replacing any earlier configuration). Before that it
// sets TZ_LOG_DIR to "<parent of the file's directory>/log" and TZ_SERVICE_NAME to
// `service_name`, so the file's appenders can name their files "${TZ_LOG_DIR}/...".
// Categories handed out before are no longer valid.
int lumber_init(const char* config_path, const char* service_name);

// The category of the logger `name` when the configuration declares that logger, else null.
// The object stays valid until lumber_finish.
LumberCategory* lumber_get_category(const char* name);

// Writes one line. Levels 1-4 go through the logger's own level test; level 6 is forced
// past it and written at debug. A null category writes nothing.
void lumber_write_log(LumberCategory* category, uint8_t level, int32_t code, const char* file,
                      const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
void lumber_vwrite_log(LumberCategory* category, uint8_t level, int32_t code, const char* file,
                       const char* function, int line, const char* format, va_list args)
    __attribute__((format(printf, 7, 0)));

// 0 when the rate-limit interval has passed since the last pass (that moment then becomes the
// last pass), non-zero otherwise. A null category has a rate limit of its own.
int lumber_interval_past_and_update(LumberCategory* category);

// The rate-limit interval, 1000 ms unless changed.
void lumber_set_rate_limit_interval_ms(uint32_t milliseconds);

// Flushes and closes every appender and frees every category.
void lumber_finish();
