/*
 * Tests the ServerCfg module against a scratch directory that the Tezora variable points at. Each
 * test writes config/ServerCfg.xml, calls servercfg_load, and then checks the getters, the
 * setters' write-back to the file, or the failures that are returned and logged. The fixture sets
 * the variable before every test and clears logging and the module's category after it, so no test
 * inherits another's state. log_category routes the "Cfg" logger to log/out.log, so a test can
 * search the written lines once lumber_finish has run. saves_during counts renames onto
 * ServerCfg.xml, which shows how many saves one call made.
 */
#include "Platform/tzServerCfg/tzServerCfg.h"

#include "Platform/Lumber/Lumber.h"
#include "support/TzTestDir.h"
#include "support/ServerCfgXml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

class ServerCfgTest : public ::testing::Test {
protected:
    // The last argument 1 overwrites any earlier value, so every test points the module at its own
    // fresh directory.
    void SetUp() override { ::setenv("Tezora", dir.path().c_str(), 1); }
    void TearDown() override {
        servercfg_load(nullptr);  // forgets a test's log category before it goes
        // Logging is shut down after the category is dropped, so the next test's lumber_init
        // starts from nothing.
        lumber_finish();
        ::unsetenv("Tezora");
    }
    // Returns the file's full path, which later tests compare against logged text and read
    // attributes from.
    std::string write_cfg(const std::string& xml) {
        dir.write("config/ServerCfg.xml", xml);
        return dir / "config/ServerCfg.xml";
    }
    // A log of its own in log/out.log ("LEVEL message" lines); null when it cannot be set up.
    LumberCategory* log_category() {
        // A FileAppender with the "%p %m%n" layout, so a logged error comes out as "ERROR
        // <message>" on its own line.
        dir.write("config/Log.xml", R"(<?xml version="1.0"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value="${TZ_LOG_DIR}/out.log"/>
    <layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%p %m%n"/></layout>
  </appender>
  <logger name="Cfg"><level value="info"/><appender-ref ref="file"/></logger>
</log4j:configuration>)");
        // The category name has to match the logger named in the XML above. A nonzero lumber_init
        // result yields null, which each caller turns into a failed ASSERT.
        return lumber_init((dir / "config/Log.xml").c_str(), "svc") == 0 ? lumber_get_category("Cfg") : nullptr;
    }

    // Its path is what Tezora holds, so every file the module reads or writes lies under it.
    TzTestDir dir;
};

// Each expected value is the one full_server_cfg() places in the XML, read back through its getter
// after a successful load.
TEST_F(ServerCfgTest, LoadThenGetters) {
    write_cfg(full_server_cfg());
    ASSERT_EQ(0, servercfg_load(nullptr));
    EXPECT_EQ(6327, servercfg_get_netmgr_port());
    EXPECT_EQ("10.0.0.1", servercfg_get_ccserver_hostip());
    EXPECT_EQ(7001, servercfg_get_ccserver_hostport());
    EXPECT_EQ("10.0.0.2", servercfg_get_ccserver_backip());
    EXPECT_EQ(7002, servercfg_get_ccserver_backport());
    EXPECT_EQ(12u, servercfg_get_ccserver_identity());
    EXPECT_EQ("10.0.0.9", servercfg_get_ccserver_localhostip());
    EXPECT_EQ(45, servercfg_get_ccserver_syncperiod());
}

// bakeip and bakeport are absent, so they read as "" and 0. mainip is returned without being
// checked as an address, and a negative syncperiod stays negative.
TEST_F(ServerCfgTest, NoBackupAndOddNumbersReadAsTheyStand) {
    write_cfg(R"(<TezoraSrv><NetMgr><Network Port="70000"/></NetMgr>
        <CCServer mainip="cc/10.0.0.3" mainport="7001" localhostIP="" identity="0" syncperiod="-7"/></TezoraSrv>)");
    ASSERT_EQ(0, servercfg_load(nullptr));
    EXPECT_EQ("", servercfg_get_ccserver_backip());
    EXPECT_EQ(0, servercfg_get_ccserver_backport());
    EXPECT_EQ("cc/10.0.0.3", servercfg_get_ccserver_hostip());
    // 70000 does not fit 16 bits, so the port is 70000 − 65536 = 4464.
    EXPECT_EQ(static_cast<uint16_t>(70000), servercfg_get_netmgr_port());  // no range check
    EXPECT_EQ(-7, servercfg_get_ccserver_syncperiod());
}

// Covers two failures: no file at all, and a file that has no CCServer element. Both return -1.
TEST_F(ServerCfgTest, LoadFailureIsReturnedAndLogged) {
    LumberCategory* category = log_category();
    ASSERT_NE(nullptr, category);
    EXPECT_EQ(-1, servercfg_load(category));  // no ServerCfg.xml
    write_cfg("<TezoraSrv><NetMgr/></TezoraSrv>");
    EXPECT_EQ(-1, servercfg_load(category));
    // Logging is closed before out.log is read, and only then is the text searched.
    lumber_finish();
    const std::string log = dir.read("log/out.log");
    EXPECT_NE(std::string::npos, log.find("ERROR [-1] Reading " + dir.path() + "/config/ServerCfg.xml failed."))
        << log;
}

// The registration values both tests below set, and the rest of full_server_cfg() kept.
void expect_registration_in(const std::string& path) {
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so the identity must go through
    // an unsigned path unchanged. The last three checks show that untouched parts of
    // full_server_cfg() survive the rewrite.
    EXPECT_EQ("4000000000", xml_attribute(path, "CCServer", "identity"));
    EXPECT_EQ("172.16.0.1", xml_attribute(path, "Redundancy/HostAddr", "IP"));
    EXPECT_EQ("9001", xml_attribute(path, "Redundancy/HostAddr", "Port"));
    EXPECT_EQ("172.16.0.2", xml_attribute(path, "Redundancy/BackUpAddr", "IP"));
    EXPECT_EQ("9002", xml_attribute(path, "Redundancy/BackUpAddr", "Port"));
    EXPECT_EQ("1", xml_attribute(path, "GlobalCfg", "EnableRedundancy"));
    EXPECT_EQ("en", xml_attribute(path, "GlobalCfg", "Language"));
    EXPECT_EQ("10.0.0.1", xml_attribute(path, "CCServer", "mainip"));
    EXPECT_EQ("keep", xml_attribute(path, "CCServer", "extra"));
    EXPECT_EQ("/data/hist", xml_attribute(path, "Historian", "path"));
}

// What main sets after a registration lands in the file at once, the rest of the file kept.
TEST_F(ServerCfgTest, RegistrationValuesAreWrittenToTheFile) {
    const std::string path = write_cfg(full_server_cfg());
    ASSERT_EQ(0, servercfg_load(nullptr));
    EXPECT_EQ(0, servercfg_set_ccserver_identity(4000000000u));
    EXPECT_EQ(0, servercfg_set_ry_hostip("172.16.0.1"));
    EXPECT_EQ(0, servercfg_set_ry_hostport(9001));
    EXPECT_EQ(0, servercfg_set_ry_backip("172.16.0.2"));
    EXPECT_EQ(0, servercfg_set_ry_backport(9002));
    EXPECT_EQ(0, servercfg_set_enable_ry(1));
    // The gateway is set like the others, but the checks below show it is held in memory only.
    EXPECT_EQ(0, servercfg_set_ry_local_gateway("gw-17"));

    expect_registration_in(path);
    EXPECT_EQ(std::string::npos, dir.read("config/ServerCfg.xml").find("gw-17"));  // no place in the file
    EXPECT_EQ("gw-17", servercfg_get_ry_local_gateway());

    // The file reads back whole, with the new identity.
    EXPECT_EQ(4000000000u, servercfg_get_ccserver_identity());
    // A second load reads the rewritten file, so the identity and the unrelated port both come
    // from disk.
    ASSERT_EQ(0, servercfg_load(nullptr));
    EXPECT_EQ(4000000000u, servercfg_get_ccserver_identity());
    EXPECT_EQ(6327, servercfg_get_netmgr_port());

    // Turning redundancy back off is saved too, as "0".
    EXPECT_EQ(0, servercfg_set_enable_ry(0));
    EXPECT_EQ("0", xml_attribute(path, "GlobalCfg", "EnableRedundancy"));
}

// Renames onto ServerCfg.xml in its directory while `act` runs: one per save.
int saves_during(const std::string& config_dir, const std::function<void()>& act) {
    // IN_NONBLOCK makes read return -1 once the queue is empty, which ends the loop instead of
    // blocking. A setup failure returns -1, which fails any EXPECT_EQ against a count.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_MOVED_TO fires when a file is renamed into the directory. A save that writes elsewhere
    // and renames onto ServerCfg.xml therefore counts once.
    if (fd < 0 || inotify_add_watch(fd, config_dir.c_str(), IN_MOVED_TO) < 0) return -1;
    act();
    int saves = 0;
    // The alignment lets the buffer be viewed as inotify_event records.
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(fd, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // len is zero when the event has no name. The name is null-padded, so std::string
            // stops at its end.
            if (event->len > 0 && std::string(event->name) == "ServerCfg.xml") ++saves;
            // Each record is the fixed header followed by len bytes of name and padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(fd);
    return saves;
}

// The registration's six file values go in with one save, so a failing save is one failure.
TEST_F(ServerCfgTest, TheRegistrationIsWrittenInOneSave) {
    const std::string path = write_cfg(full_server_cfg());
    ASSERT_EQ(0, servercfg_load(nullptr));
    // The six fields carry every file value the separate setters wrote. The local gateway is not
    // one of them.
    ServerCfgRegistration values;
    values.identity = 4000000000u;
    values.ry_hostip = "172.16.0.1";
    values.ry_hostport = 9001;
    values.ry_backip = "172.16.0.2";
    values.ry_backport = 9002;
    values.enable_ry = 1;
    EXPECT_EQ(1, saves_during(dir / "config", [&] { EXPECT_EQ(0, servercfg_set_registration(values)); }));

    expect_registration_in(path);
    EXPECT_EQ(4000000000u, servercfg_get_ccserver_identity());

    // A save that cannot be made: nothing changes, and the failure is logged once.
    LumberCategory* category = log_category();
    ASSERT_NE(nullptr, category);
    // Reloading with the category makes the failing save below log to out.log.
    ASSERT_EQ(0, servercfg_load(category));
    // Puts a non-empty directory at ServerCfg.xml.tmp. With that path taken, the test expects the
    // save to fail.
    std::filesystem::create_directories(path + ".tmp/blocker");
    const std::string before = dir.read("config/ServerCfg.xml");
    values.identity = 7;
    EXPECT_NE(0, servercfg_set_registration(values));
    EXPECT_EQ(before, dir.read("config/ServerCfg.xml"));
    // The in-memory identity keeps 4000000000, not 7, so a failed save leaves memory unchanged as
    // well as the file.
    EXPECT_EQ(4000000000u, servercfg_get_ccserver_identity());
    // The category is dropped before logging is shut down, the same order TearDown uses.
    servercfg_load(nullptr);
    lumber_finish();
    const std::string log = dir.read("log/out.log");
    size_t failures = 0;
    // Counts every "failed." in the log, so a failure reported twice (once per value, say) would
    // give more than one.
    for (size_t at = log.find("failed."); at != std::string::npos; at = log.find("failed.", at + 1)) ++failures;
    EXPECT_EQ(1u, failures) << log;
    EXPECT_NE(std::string::npos, log.find("Writing " + path + " failed.")) << log;
}

// No file is written here, so the setters have nothing to update. They must fail without creating
// one.
TEST_F(ServerCfgTest, SetterWithoutAFileFails) {
    EXPECT_NE(0, servercfg_set_ccserver_identity(5));
    EXPECT_NE(0, servercfg_set_ry_hostip("1.2.3.4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config/ServerCfg.xml"));
}

}  // namespace
