// The service's log call: what a line costs when it is dropped, rate-limited or written.
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

#include "Platform/Lumber/Lumber.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// An install root in a temporary directory whose category has `level` and writes to a file.
class LogRoot {
public:
    // Makes a unique directory with mkdtemp, writes config/Log.xml with a file appender under
    // ${TZ_LOG_DIR} and a logger at the given level, and points the Tezora variable at the root.
    // Any failure aborts, since no benchmark can run without it.
    explicit LogRoot(const char* level) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tzbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        std::filesystem::create_directories(root_ / "config");
        std::ofstream(root_ / "config" / "Log.xml")
            << R"(<?xml version="1.0"?><log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
<appender name="file" class="org.apache.log4j.FileAppender">
<param name="File" value="${TZ_LOG_DIR}/bench.log"/>
<layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%d %p %F:%L %m%n"/></layout>
</appender>
<logger name="Tezora.ConfigSyncSvc"><level value=")"
            << level << R"("/><appender-ref ref="file"/></logger></log4j:configuration>)";
        ::setenv("Tezora", root_.c_str(), 1);
        // Called only after the file is written and the variable set, so initialisation finds this
        // root's configuration.
        if (init_logging() != 0) std::abort();
    }
    // Logging is finished before the directory is removed, the reverse of the constructor's order.
    ~LogRoot() {
        finish_logging();
        std::filesystem::remove_all(root_);
    }

private:
    std::filesystem::path root_;
};

void BM_DroppedInfoLine(benchmark::State& state) {
    // At level fatal an info line is dropped, so the loop times a call that writes nothing.
    LogRoot root("fatal");
    for (auto _ : state) TZ_LOG(LOG_INFO, 0, "tag %u of kind %s", 17u, "pt");
}
BENCHMARK(BM_DroppedInfoLine);

void BM_RateLimitedDebugLine(benchmark::State& state) {
    LogRoot root("info");
    // An interval of 3,600,000 ms, one hour, far longer than any run.
    lumber_set_rate_limit_interval_ms(3'600'000);
    for (auto _ : state) TZ_LOG(LOG_DEBUG, 0, "insert tag %u", 17u);
}
BENCHMARK(BM_RateLimitedDebugLine);

void BM_WrittenLine(benchmark::State& state) {
    LogRoot root("info");
    // At level info an info line passes, so every iteration writes to the file.
    for (auto _ : state) TZ_LOG(LOG_INFO, 0, "tag %u of kind %s", 17u, "pt");
}
BENCHMARK(BM_WrittenLine);

}  // namespace

// Each benchmark builds its own LogRoot, so every run gets a fresh directory and configuration.
BENCHMARK_MAIN();
