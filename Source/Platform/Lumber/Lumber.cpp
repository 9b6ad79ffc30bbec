// Lumber over log4cxx: a category is a logger that the XML configuration declares.
#include "Platform/Lumber/Lumber.h"

#include <log4cxx/hierarchy.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/xml/domconfigurator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Owned by g_categories; lumber_vwrite_log casts any LumberCategory other than g_null_category
// back to this type, so such a pointer must come from lumber_get_category, and it dangles once
// lumber_init or lumber_finish clears the map.
struct Category : LumberCategory {
    log4cxx::LoggerPtr logger;
};

std::mutex g_registry_mutex;
std::map<std::string, std::unique_ptr<Category>> g_categories;  // guarded by g_registry_mutex
// Holds only the rate-limit state for calls with a null category; lumber_vwrite_log writes nothing
// through it.
LumberCategory g_null_category;  // rate limit of calls without a category
std::atomic<int64_t> g_interval_ns{1'000'000'000};

// Maps a log4cxx level onto 1 to 5; a logger with no effective level counts as debug. For example,
// WARN gives 3, and anything above ERROR gives 5.
int32_t threshold_of(const log4cxx::LevelPtr& level) {
    const int value = level ? level->toInt() : log4cxx::Level::DEBUG_INT;
    if (value <= log4cxx::Level::DEBUG_INT) return 1;
    if (value <= log4cxx::Level::INFO_INT) return 2;
    if (value <= log4cxx::Level::WARN_INT) return 3;
    if (value <= log4cxx::Level::ERROR_INT) return 4;
    return 5;
}

// Level 6 is logged as debug, but lumber_vwrite_log writes it whatever the logger's level; 0, 5
// and anything above 6 become fatal.
log4cxx::LevelPtr level_of(uint8_t level) {
    switch (level) {
        case 1: return log4cxx::Level::getDebug();
        case 2: return log4cxx::Level::getInfo();
        case 3: return log4cxx::Level::getWarn();
        case 4: return log4cxx::Level::getError();
        case 6: return log4cxx::Level::getDebug();
        default: return log4cxx::Level::getFatal();
    }
}

// Drops every appender and every logger, so a later configuration starts from nothing and a
// logger that the new file does not declare is not found.
void reset_log4cxx() {
    // Resetting the configuration removes the appenders; clearing the hierarchy then drops the
    // loggers, which is only done when the repository is a Hierarchy.
    log4cxx::LogManager::resetConfiguration();
    auto repository = log4cxx::LogManager::getLoggerRepository();
    auto hierarchy = std::dynamic_pointer_cast<log4cxx::Hierarchy>(repository);
    if (hierarchy) hierarchy->clear();
}

// The first vsnprintf consumes a copy because the original args are still needed for the second
// pass. For example, a 600-character result does not fit in 512, so 601 bytes are allocated,
// written and trimmed to 600. An encoding error gives an empty string.
std::string format_text(const char* format, va_list args) {
    char stack[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof stack) return std::string(stack, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Keeps what follows the last '/' or '\\', so "src\\a/b.cpp" gives "b.cpp"; a path ending in a
// separator gives "".
const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int lumber_init(const char* config_path, const char* service_name) {
    if (config_path == nullptr || *config_path == '\0') return LUMBER_ERR_INVALID_ARG;
    // The file is probed before any state is touched, so a missing file leaves the current
    // configuration and categories in place.
    std::FILE* probe = std::fopen(config_path, "r");
    if (probe == nullptr) return LUMBER_ERR_CONFIG;
    std::fclose(probe);

    // The root is two levels up: "/opt/x/config/log.xml" gives "/opt/x" and a TZ_LOG_DIR of
    // "/opt/x/log"; a bare file name gives ".".
    std::filesystem::path root = std::filesystem::path(config_path).parent_path().parent_path();
    if (root.empty()) root = ".";
    ::setenv("TZ_LOG_DIR", (root / "log").c_str(), 1);
    ::setenv("TZ_SERVICE_NAME", service_name != nullptr ? service_name : "", 1);

    // Cached categories are dropped before the reset so that none keeps a logger of the old
    // configuration.
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_categories.clear();
    reset_log4cxx();
    const auto status = log4cxx::xml::DOMConfigurator::configure(std::string(config_path));
    return status == log4cxx::spi::ConfigurationStatus::Configured ? 0 : LUMBER_ERR_CONFIG;
}

LumberCategory* lumber_get_category(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto found = g_categories.find(name);
    if (found != g_categories.end()) return found->second.get();
    // Only loggers the configuration declares get a category; any other name returns null. The
    // threshold is taken once, at creation.
    log4cxx::LoggerPtr logger = log4cxx::LogManager::exists(std::string(name));
    if (!logger) return nullptr;
    auto category = std::make_unique<Category>();
    category->logger = logger;
    category->threshold = threshold_of(logger->getEffectiveLevel());
    LumberCategory* result = category.get();
    g_categories.emplace(name, std::move(category));
    return result;
}

void lumber_vwrite_log(LumberCategory* category, uint8_t level, int32_t code, const char* file,
                       const char* function, int line, const char* format, va_list args) {
    if (category == nullptr || category == &g_null_category || format == nullptr) return;
    const log4cxx::LoggerPtr& logger = static_cast<Category*>(category)->logger;
    const log4cxx::LevelPtr log_level = level_of(level);
    // Level 6 bypasses the logger's level check.
    if (level != 6 && !logger->isEnabledFor(log_level)) return;

    // Code 5 and text "x" give "[5] x".
    std::string message = "[" + std::to_string(code) + "] " + format_text(format, args);
    const char* path = file != nullptr ? file : "";
    const log4cxx::spi::LocationInfo where(path, base_name(path), function != nullptr ? function : "", line);
    logger->forcedLog(log_level, message, where);
}

void lumber_write_log(LumberCategory* category, uint8_t level, int32_t code, const char* file,
                      const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lumber_vwrite_log(category, level, code, file, function, line, format, args);
    va_end(args);
}

// Returns 0 when the interval has passed and this call claimed it, 1 otherwise. INT64_MIN means
// never forced. A failed compare_exchange_weak reloads last, so the loop tests the newer time
// again. For example, with a 1 s interval, last at 10 s and now at 10.4 s, the call returns 1.
int lumber_interval_past_and_update(LumberCategory* category) {
    LumberCategory& limit = category != nullptr ? *category : g_null_category;
    const int64_t now = steady_now_ns();
    int64_t last = limit.last_forced_ns.load(std::memory_order_relaxed);
    const int64_t interval = g_interval_ns.load(std::memory_order_relaxed);
    // Two threads may test together: only the one whose update lands passes.
    while (last == INT64_MIN || now - last >= interval) {
        if (limit.last_forced_ns.compare_exchange_weak(last, now, std::memory_order_relaxed)) return 0;
    }
    return 1;
}

void lumber_set_rate_limit_interval_ms(uint32_t milliseconds) {
    // 250 ms is stored as 250,000,000 ns; with 0, every call passes.
    g_interval_ns.store(static_cast<int64_t>(milliseconds) * 1'000'000, std::memory_order_relaxed);
}

// Clears the categories the same way lumber_init does, so every category pointer handed out so far
// dangles.
void lumber_finish() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_categories.clear();
    reset_log4cxx();
}
