/*
 * Exercises the service's logging start-up and its log calls against a Log.xml written under a
 * temporary install root named by the Tezora variable. Each test runs init_logging with stdout
 * captured, then checks the returned code, the console text, g_pLumberCategory and the lines the
 * file appender wrote. TearDown finishes the service's logging before the library and resets the
 * rate-limit interval, so every test starts with no category. written() finishes logging before it
 * reads the file, so it must follow the last log call a test makes.
 */
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

#include "Platform/Lumber/Lumber.h"
#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Log.xml with the service's category at `level`, writing "<level> <file> <function> <message>"
// to <root>/log/out.log; "Tezora.Other" is declared too, to tell a finished library apart.
std::string log_xml(const std::string& category, const std::string& level) {
    // The logger element is spliced from the two arguments. The pattern's %p, %F and %M put the
    // level, the source file and the method before the message, and the tests match that text word
    // for word.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value="${TZ_LOG_DIR}/out.log"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%p %F %M %m%n"/>
    </layout>
  </appender>
  <logger name=")" + category + R"("><level value=")" + level + R"("/><appender-ref ref="file"/></logger>
  <logger name="Tezora.Other"><level value="info"/></logger>
</log4j:configuration>
)";
}

class ConfigSyncLogTest : public ::testing::Test {
protected:
    // The root keeps its trailing slash because the config path is built by appending to it.
    // Overwrite is 1, so a value left by an earlier test is always replaced.
    void SetUp() override { ::setenv("Tezora", root.c_str(), 1); }
    // The service's logging is finished while the library is still up, so its category is released
    // first. The interval is restored because several tests set it to 0 or an hour, and the
    // setting outlives the test.
    void TearDown() override {
        finish_logging();
        lumber_finish();
        lumber_set_rate_limit_interval_ms(1000);
        ::unsetenv("Tezora");
    }
    // Failures are reported on stdout, so init_logging's output is captured whether or not the
    // caller wants it; with a null pointer the text is dropped.
    uint32_t init_with(const std::string& xml, std::string* console = nullptr) {
        dir.write("config/Log.xml", xml);
        ::testing::internal::CaptureStdout();
        const uint32_t result = init_logging();
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (console != nullptr) *console = out;
        return result;
    }
    // Finishing flushes and closes the appender, so the file is complete when it is read.
    // Afterwards the category is null and further logging is dropped.
    std::string written() {
        finish_logging();
        return dir.read("log/out.log");
    }

    // Declared before root, so it is constructed first: members initialise in declaration order,
    // and root reads dir.path().
    TzTestDir dir;
    std::string root = dir.path() + "/";
};

// A Log.xml without Tezora.ConfigSyncSvc makes init fail with ERR_LOG_CATEGORY_MISSING and finish
// the library too, which the failed lookup of Tezora.Other confirms. A later finish_logging still
// returns 0.
TEST_F(ConfigSyncLogTest, MissingCategoryGives111004AndFinishesTheLibrary) {
    std::string console;
    EXPECT_EQ(ERR_LOG_CATEGORY_MISSING, init_with(log_xml("Tezora.Elsewhere", "info"), &console));
    EXPECT_EQ("Cannot find category named ConfigSyncSvc.\n", console);
    EXPECT_EQ(nullptr, g_pLumberCategory);
    EXPECT_EQ(nullptr, lumber_get_category("Tezora.Other"));  // the library was finished
    EXPECT_EQ(0u, finish_logging());
}

// No Log.xml is written here, so the library's configuration load fails and the console line
// carries 111002.
TEST_F(ConfigSyncLogTest, MissingLogFileIsReportedOnTheConsole) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<uint32_t>(LUMBER_ERR_CONFIG), init_logging());
    EXPECT_EQ("Log initialize failed. Error code: 111002.\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, g_pLumberCategory);
}

TEST_F(ConfigSyncLogTest, ConfigDirectoryTooLongForTheFileNameIsRefused) {
    // root + "config/" + "Log.xml" + NUL must fit in 256 bytes: a root of 241 does, 242 does not.
    const std::string fits = "/" + std::string(239, 'a') + "/";
    ASSERT_EQ(241u, fits.size());
    ::setenv("Tezora", fits.c_str(), 1);
    ::testing::internal::CaptureStdout();
    // With 241 bytes the full path is 241 + 7 + 7 + 1 = 256 and is built, so the only failure is
    // the absent file.
    EXPECT_EQ(static_cast<uint32_t>(LUMBER_ERR_CONFIG), init_logging());  // path built; no file there
    EXPECT_EQ("Log initialize failed. Error code: 111002.\n", ::testing::internal::GetCapturedStdout());

    const std::string too_long = "/" + std::string(240, 'a') + "/";
    ::setenv("Tezora", too_long.c_str(), 1);
    ::testing::internal::CaptureStdout();
    // One byte more gives 257. The path is refused before the library is called, and 110241 is
    // returned and printed.
    EXPECT_EQ(110241u, init_logging());
    EXPECT_EQ("Get system path name failed. Error code: 110241.\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, g_pLumberCategory);
}

// At the info threshold (2), debug lines still reach the file, but only through the rate limit.
// With an hour's interval the first is written and the second dropped; once the interval is 0, the
// next one is written. Each line carries its code in brackets before the message.
TEST_F(ConfigSyncLogTest, InfoThresholdWritesDebugLinesAtLevel6OnlyWhenTheIntervalPassed) {
    ASSERT_EQ(0u, init_with(log_xml("Tezora.ConfigSyncSvc", "info")));
    ASSERT_NE(nullptr, g_pLumberCategory);
    EXPECT_EQ(2, g_pLumberCategory->threshold);
    lumber_set_rate_limit_interval_ms(3'600'000);
    TZ_LOG(LOG_DEBUG, 0, "first debug %d", 1);
    TZ_LOG(LOG_DEBUG, 0, "within the interval");
    TZ_LOG(LOG_INFO, 0, "info %s", "line");
    TZ_LOG(LOG_WARN, -1, "warn line");
    TZ_LOG(LOG_ERROR, 117804, "error line");
    lumber_set_rate_limit_interval_ms(0);
    TZ_LOG(LOG_DEBUG, 0, "interval passed");

    const std::string log = written();
    EXPECT_NE(std::string::npos, log.find("DEBUG")) << log;
    EXPECT_NE(std::string::npos, log.find("[0] first debug 1\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("within the interval")) << log;
    EXPECT_NE(std::string::npos, log.find("INFO ")) << log;
    EXPECT_NE(std::string::npos, log.find("[0] info line\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[-1] warn line\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[117804] error line\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[0] interval passed\n")) << log;
}

// At fatal (5), info, warn and error all fall below the threshold. The debug line is written
// anyway, because the rate limit lets it through.
TEST_F(ConfigSyncLogTest, ThresholdAboveErrorDropsLevels2To4) {
    ASSERT_EQ(0u, init_with(log_xml("Tezora.ConfigSyncSvc", "fatal")));
    EXPECT_EQ(5, g_pLumberCategory->threshold);
    lumber_set_rate_limit_interval_ms(3'600'000);
    TZ_LOG(LOG_INFO, 0, "info");
    TZ_LOG(LOG_WARN, 0, "warn");
    TZ_LOG(LOG_ERROR, 1, "error");
    TZ_LOG(LOG_DEBUG, 0, "rate-limited debug");
    const std::string log = written();
    // Only the rate-limited debug line, forced past the threshold.
    EXPECT_EQ(0u, log.rfind("DEBUG ", 0)) << log;
    // The only newline is the last character, so the file holds exactly one line; rfind at
    // position 0 shows that line starts with DEBUG.
    EXPECT_EQ(log.size() - 1, log.find('\n')) << log;
    // TestBody is the method gtest generates for a test's body, and %M prints it here.
    EXPECT_NE(std::string::npos, log.find("TestBody [0] rate-limited debug\n")) << log;
}

// At the debug threshold the rate limit drops nothing: all three lines are written, each directly
// after the last.
TEST_F(ConfigSyncLogTest, DebugThresholdWritesEveryDebugLine) {
    ASSERT_EQ(0u, init_with(log_xml("Tezora.ConfigSyncSvc", "debug")));
    lumber_set_rate_limit_interval_ms(3'600'000);
    for (int i = 0; i < 3; ++i) TZ_LOG(LOG_DEBUG, 0, "debug %d", i);
    const std::string log = written();
    EXPECT_NE(std::string::npos, log.find("debug 0\nDEBUG")) << log;
    EXPECT_NE(std::string::npos, log.find("debug 2\n")) << log;
}

// The path is cut after Source/, so /build/x/Source/ConfigSync/ConfigSyncSvc/cfg_db.cpp is logged
// as ConfigSync/ConfigSyncSvc/cfg_db.cpp. The argument 42 never shows, because the pattern has no
// line field.
TEST_F(ConfigSyncLogTest, LinesNameTheirUnitFromTheSourceTree) {
    ASSERT_EQ(0u, init_with(log_xml("Tezora.ConfigSyncSvc", "info")));
    config_sync_log(LOG_INFO, 0, "/build/x/Source/ConfigSync/ConfigSyncSvc/cfg_db.cpp", "cfg_db_init", 42, "opened");
    EXPECT_EQ("INFO ConfigSync/ConfigSyncSvc/cfg_db.cpp cfg_db_init [0] opened\n", written());
}

// Log calls made before init and after finish find no category and must return without touching
// freed memory. The debug line passes the rate limit first and is then dropped by the library.
TEST_F(ConfigSyncLogTest, LoggingWithoutACategoryIsHarmless) {
    ASSERT_EQ(nullptr, g_pLumberCategory);
    TZ_LOG(LOG_ERROR, 1, "dropped");
    TZ_LOG(LOG_DEBUG, 0, "rate-limited, then dropped by the library");
    ASSERT_EQ(0u, init_with(log_xml("Tezora.ConfigSyncSvc", "info")));
    EXPECT_EQ(0u, finish_logging());
    TZ_LOG(LOG_ERROR, 1, "after finish");  // no freed category is touched
    EXPECT_EQ(nullptr, g_pLumberCategory);
}

}  // namespace
