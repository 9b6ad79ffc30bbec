// The service as a systemd unit, with a recording stand-in for systemctl.
#include "Platform/tzOS/tzOS.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OsService : public ::testing::Test {
protected:
    // Every test starts with an existing unit directory, a systemctl script that succeeds, and
    // Tezora unset, so that no Environment line comes from the caller.
    void SetUp() override {
        // Writing the placeholder makes sure the units directory exists before install writes into
        // it.
        dir.write("units/.keep", "");
        setenv("TZ_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
        use_systemctl(0);
        unsetenv("Tezora");
    }
    void TearDown() override {
        unsetenv("TZ_SYSTEMD_UNIT_DIR");
        unsetenv("TZ_SYSTEMCTL");
    }
    // A systemctl that appends its arguments to calls.txt and exits with the given code.
    void use_systemctl(int exit_code) {
        // The script appends one line of its arguments to calls.txt per call. The file then shows
        // the order of the systemctl calls, and the given exit code decides success.
        dir.write("systemctl", "#!/bin/sh\necho \"$*\" >> '" + (dir / "calls.txt") + "'\nexit " +
                                   std::to_string(exit_code) + "\n");
        chmod((dir / "systemctl").c_str(), 0755);
        setenv("TZ_SYSTEMCTL", (dir / "systemctl").c_str(), 1);
    }
    TzTestDir dir;
};

TEST_F(OsService, InstallWritesTheUnitAndEnablesIt) {
    // The value holds a space and a percent sign. The unit must quote it and write % as %%, as the
    // check below expects.
    setenv("Tezora", "/opt/tz 100%", 1);
    ASSERT_EQ(0, service_install("tzUnitTest"));
    unsetenv("Tezora");
    const std::string unit = dir.read("units/tzUnitTest.service");
    char exe[4096] = {};
    // readlink does not add a terminating NUL, so the zeroed buffer is passed one byte short.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_NE(std::string::npos, unit.find("ExecStart=\"" + std::string(exe) + "\"\n")) << unit;
    EXPECT_NE(std::string::npos, unit.find("Environment=\"Tezora=/opt/tz 100%%\"\n")) << unit;
    EXPECT_NE(std::string::npos, unit.find("RuntimeDirectory=tezora\n")) << unit;
    EXPECT_NE(std::string::npos, unit.find("WantedBy=multi-user.target\n")) << unit;
    // Install reloads the daemon first and only then enables the unit.
    EXPECT_EQ("daemon-reload\nenable tzUnitTest.service\n", dir.read("calls.txt"));
}

TEST_F(OsService, RemoveDisablesAndDeletesTheUnit) {
    ASSERT_EQ(0, service_install("tzUnitTest"));
    ASSERT_EQ(0, service_delete("tzUnitTest"));
    struct stat st {};
    EXPECT_NE(0, stat((dir / "units/tzUnitTest.service").c_str(), &st));
    // Delete calls disable before reloading, the reverse of install's order, and the unit file is
    // gone afterwards.
    EXPECT_EQ("daemon-reload\nenable tzUnitTest.service\ndisable tzUnitTest.service\ndaemon-reload\n",
              dir.read("calls.txt"));
    EXPECT_EQ(TZOS_ERR_NOT_FOUND, service_delete("tzUnitTest"));
}

TEST_F(OsService, FailuresAreReported) {
    use_systemctl(1);
    EXPECT_NE(0, service_install("tzUnitTest"));
    // Delete stops when disable fails, so the unit from the failed install is never reached by a
    // successful call.
    EXPECT_NE(0, service_delete("tzUnitTest"));  // disable refused
    EXPECT_EQ(TZOS_ERR_INVALID_ARG, service_install("../evil"));
    EXPECT_EQ(TZOS_ERR_INVALID_ARG, service_install("a b"));
    setenv("TZ_SYSTEMD_UNIT_DIR", (dir / "missing/dir").c_str(), 1);
    use_systemctl(0);
    // A unit directory that does not exist makes install fail with TZOS_ERR_SYSTEM. A systemctl
    // path that cannot run does the same, as the next case shows.
    EXPECT_EQ(TZOS_ERR_SYSTEM, service_install("tzUnitTest"));
    setenv("TZ_SYSTEMCTL", (dir / "no-such-program").c_str(), 1);
    setenv("TZ_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
    EXPECT_EQ(TZOS_ERR_SYSTEM, service_install("tzUnitTest"));
}

TEST(OsServiceSignals, StopSignalsSetTheFlagUntilTheEnd) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        std::atomic<uint32_t> stop{0};
        ASSERT_EQ(0, service_begin("tzUnitTest", &stop));
        // raise runs the handler before it returns, so the flag can be checked on the very next
        // line.
        raise(signo);
        EXPECT_EQ(1u, stop.load()) << signo;
        service_end();
        struct sigaction now {};
        sigaction(signo, nullptr, &now);
        // service_end puts the stop signals back to their default action.
        EXPECT_EQ(SIG_DFL, now.sa_handler) << signo;
    }
}

// Started under nohup, the service keeps SIGHUP ignored; the other stop signals still stop it.
TEST(OsServiceSignals, AnInheritedHangUpIgnoreIsKept) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old {};
    // The old action is saved so that it can be restored at the end and no later test inherits the
    // ignore.
    ASSERT_EQ(0, sigaction(SIGHUP, &ignore, &old));
    std::atomic<uint32_t> stop{0};
    ASSERT_EQ(0, service_begin("tzUnitTest", &stop));
    raise(SIGHUP);
    EXPECT_EQ(0u, stop.load());
    raise(SIGTERM);
    EXPECT_EQ(1u, stop.load());
    service_end();
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(SIG_IGN, now.sa_handler);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);
    sigaction(SIGHUP, &old, nullptr);
}

// A write to a pipe nobody reads fails with EPIPE instead of ending the process, also
// after the end (output is still flushed then).
TEST(OsServiceSignals, ABrokenPipeIsAFailedWriteNotTheEnd) {
    std::atomic<uint32_t> stop{0};
    ASSERT_EQ(0, service_begin("tzUnitTest", &stop));
    // The pipe is broken only after service_end. The ignored SIGPIPE therefore outlasts the
    // service, and writing still does not set the stop flag.
    service_end();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(-1, write(fds[1], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(fds[1]);
    EXPECT_EQ(0u, stop.load());
}

}  // namespace
