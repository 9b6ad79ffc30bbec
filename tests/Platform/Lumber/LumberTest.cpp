/*
 * Tests the Lumber logger. It covers loading a log4j-style XML configuration, looking up
 * categories by logger name, mapping each level to a numeric threshold, the format of written
 * lines, and the per-category rate limit. The fixture writes each configuration into its own
 * TzTestDir and initialises with service name "svc". The log then appears at log/svc.log inside
 * that directory. Each test ends with lumber_finish, and the rate-limit interval is restored to
 * 1000 ms, so state does not carry from one test to the next.
 */
#include "Platform/Lumber/Lumber.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A configuration whose logger "Tz.Test" writes "<level> <message>" lines to
// ${TZ_LOG_DIR}/${TZ_SERVICE_NAME}.log.
std::string config_with_level(const std::string& level_element) {
    // The layout prints level, file:line, method and message. The expected lines further down show
    // that the method keeps only its last part and that the code appears in brackets before the
    // message: "Unit::run" with code 0 becomes "run [0] ...".
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value="${TZ_LOG_DIR}/${TZ_SERVICE_NAME}.log"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%p %F:%L %M %m%n"/>
    </layout>
  </appender>
  <logger name="Tz.Test">)" + level_element + R"(<appender-ref ref="file"/></logger>
  <root><level value="warn"/></root>
</log4j:configuration>
)";
}

class LumberTest : public ::testing::Test {
protected:
    // The interval is restored because RateLimitPassesOncePerInterval changes it.
    void TearDown() override {
        lumber_finish();
        lumber_set_rate_limit_interval_ms(1000);
    }
    std::string init(const std::string& xml) {
        dir.write("config/Log.xml", xml);
        EXPECT_EQ(0, lumber_init((dir / "config/Log.xml").c_str(), "svc"));
        // This path is relative to the test directory and matches the File value once the service
        // name is "svc".
        return "log/svc.log";
    }
    TzTestDir dir;
};

TEST_F(LumberTest, ThresholdFollowsTheLoggersLevel) {
    // trace and debug share threshold 1, and off shares 5 with fatal. A logger with no level of
    // its own takes the root's warn, which is 3.
    const struct {
        const char* element;
        int32_t threshold;
    } cases[] = {
        {R"(<level value="trace"/>)", 1}, {R"(<level value="debug"/>)", 1}, {R"(<level value="info"/>)", 2},
        {R"(<level value="warn"/>)", 3},  {R"(<level value="error"/>)", 4}, {R"(<level value="fatal"/>)", 5},
        {R"(<level value="off"/>)", 5},
        {"", 3},  // no level of its own: the root's
    };
    for (const auto& c : cases) {
        init(config_with_level(c.element));
        LumberCategory* category = lumber_get_category("Tz.Test");
        ASSERT_NE(nullptr, category) << c.element;
        EXPECT_EQ(c.threshold, category->threshold) << c.element;
        // Finishing on each pass makes every case start from a fresh initialisation.
        lumber_finish();
    }
}

TEST_F(LumberTest, OnlyDeclaredLoggersAreCategories) {
    init(config_with_level(R"(<level value="info"/>)"));
    EXPECT_NE(nullptr, lumber_get_category("Tz.Test"));
    // Repeated lookups return the same object rather than a new one.
    EXPECT_EQ(lumber_get_category("Tz.Test"), lumber_get_category("Tz.Test"));
    EXPECT_EQ(nullptr, lumber_get_category("Tz.Other"));
    EXPECT_EQ(nullptr, lumber_get_category(nullptr));

    // A later configuration without the logger does not find the earlier one.
    init(R"(<?xml version="1.0"?><log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
<root><level value="info"/></root></log4j:configuration>)");
    // The second init replaces the first configuration entirely, so the old logger is gone.
    EXPECT_EQ(nullptr, lumber_get_category("Tz.Test"));
}

TEST_F(LumberTest, InitRefusesMissingOrBrokenFiles) {
    // A null or empty path is an argument error. A missing file or malformed XML is a
    // configuration error.
    EXPECT_EQ(LUMBER_ERR_INVALID_ARG, lumber_init(nullptr, "svc"));
    EXPECT_EQ(LUMBER_ERR_INVALID_ARG, lumber_init("", "svc"));
    EXPECT_EQ(LUMBER_ERR_CONFIG, lumber_init((dir / "none.xml").c_str(), "svc"));
    dir.write("config/Broken.xml", "<log4j:configuration");
    EXPECT_EQ(LUMBER_ERR_CONFIG, lumber_init((dir / "config/Broken.xml").c_str(), "svc"));
}

TEST_F(LumberTest, WritesLinesWithLevelCodeAndLocation) {
    const std::string log = init(config_with_level(R"(<level value="info"/>)"));
    LumberCategory* category = lumber_get_category("Tz.Test");
    ASSERT_NE(nullptr, category);
    // With the info threshold of 2, levels 2 and 4 are written, with 4 shown as ERROR and its code
    // kept.
    lumber_write_log(category, 2, 0, "ConfigSync/Unit.cpp", "Unit::run", 12, "hello %s %d", "world", 7);
    lumber_write_log(category, 4, 117804, "ConfigSync/Unit.cpp", "Unit::run", 13, "failed");
    // Level 1 is below the threshold and is dropped. Level 6 is written and labelled DEBUG, as the
    // expected text shows.
    lumber_write_log(category, 1, 0, "ConfigSync/Unit.cpp", "Unit::run", 14, "below the level");
    lumber_write_log(category, 6, 0, "ConfigSync/Unit.cpp", "Unit::run", 15, "forced");
    // Without a category nothing is written, so no fourth line appears.
    lumber_write_log(nullptr, 4, 0, "f", "g", 1, "no category");
    lumber_finish();

    EXPECT_EQ("INFO ConfigSync/Unit.cpp:12 run [0] hello world 7\n"
              "ERROR ConfigSync/Unit.cpp:13 run [117804] failed\n"
              "DEBUG ConfigSync/Unit.cpp:15 run [0] forced\n",
              dir.read(log));
}

TEST_F(LumberTest, LongMessagesAreNotCut) {
    const std::string log = init(config_with_level(R"(<level value="info"/>)"));
    // The check requires the full 3000 characters followed by the "|" and the newline, so any
    // truncation fails it.
    const std::string long_text(3000, 'x');
    lumber_write_log(lumber_get_category("Tz.Test"), 2, 0, "f.cpp", "f", 1, "%s|", long_text.c_str());
    lumber_finish();
    EXPECT_NE(std::string::npos, dir.read(log).find(long_text + "|\n"));
}

TEST_F(LumberTest, RateLimitPassesOncePerInterval) {
    init(config_with_level(R"(<level value="info"/>)"));
    LumberCategory* category = lumber_get_category("Tz.Test");
    // The interval is one hour, so after the first pass no call within the test can pass again.
    lumber_set_rate_limit_interval_ms(3'600'000);
    // 0 means the interval has passed; the timestamp is updated at the same time.
    EXPECT_EQ(0, lumber_interval_past_and_update(category));  // never passed before
    EXPECT_NE(0, lumber_interval_past_and_update(category));
    EXPECT_NE(0, lumber_interval_past_and_update(category));
    // Without a category the limit is a separate one.
    EXPECT_EQ(0, lumber_interval_past_and_update(nullptr));
    EXPECT_NE(0, lumber_interval_past_and_update(nullptr));
    // With an interval of 0, every call passes.
    lumber_set_rate_limit_interval_ms(0);
    EXPECT_EQ(0, lumber_interval_past_and_update(category));
    EXPECT_EQ(0, lumber_interval_past_and_update(category));
}

// The shipped configuration declares the service's category and writes under <root>/log/.
TEST_F(LumberTest, ShippedConfigurationWritesUnderTheInstallRoot) {
    std::filesystem::create_directories(dir / "config");
    // Copies the shipped configuration, so it is checked as installed: its category name differs
    // from the service name.
    std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/Log.xml", dir / "config/Log.xml");
    ASSERT_EQ(0, lumber_init((dir / "config/Log.xml").c_str(), "tzConfigSyncSvc"));
    LumberCategory* category = lumber_get_category("Tezora.ConfigSyncSvc");
    ASSERT_NE(nullptr, category);
    // 2 is the threshold that info gives, per ThresholdFollowsTheLoggersLevel.
    EXPECT_EQ(2, category->threshold);
    // Level 3 is at or above threshold 2, so the line is written as WARN with the code shown as
    // "[-1]".
    lumber_write_log(category, 3, -1, "ConfigSync/ConfigSyncSvc/ConfigSyncSvc.cpp", "main", 1, "STOP");
    lumber_finish();
    const std::string written = dir.read("log/tzConfigSyncSvc.log");
    EXPECT_NE(std::string::npos, written.find("WARN")) << written;
    EXPECT_NE(std::string::npos, written.find("[-1] STOP")) << written;
}

}  // namespace
