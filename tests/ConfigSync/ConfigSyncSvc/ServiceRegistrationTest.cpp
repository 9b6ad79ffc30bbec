// The service binary registers with a config-centre peer and writes the answer back
// into ServerCfg.xml, keeping the rest of the file.
#include "CcPeer/CcPeer.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Builds a minimal ServerCfg.xml whose CCServer mainport is the peer's port. identity starts at
// "0", so a written-back id is visible. The Site element with its nested Note is content the
// rewrite must leave untouched.
std::string server_cfg(uint16_t centre_port) {
    return "<TezoraSrv>\n"
           "  <NetMgr><Network Port=\"8801\"/></NetMgr>\n"
           "  <CCServer mainip=\"127.0.0.1\" mainport=\"" + std::to_string(centre_port) +
           "\" bakeip=\"\" bakeport=\"0\" localhostIP=\"127.0.0.1\" identity=\"0\" syncperiod=\"30\"/>\n"
           "  <Site name=\"plant-7\"><Note>kept as it was</Note></Site>\n"
           "</TezoraSrv>\n";
}

// status holds the child's exit code. It stays -1 when the child ended by a signal, was killed, or
// the pipe could not be made. out is everything the child wrote to stdout and stderr.
struct ServiceRun {
    int status = -1;
    std::string out;
};

// Runs the service until the peer has seen the registration and the service says it
// runs, then types "q".
ServiceRun run_until_registered(const TzTestDir& dir, ccpeer::CcPeer& peer) {
    // The child's stdout and stderr both go to this file, so the parent can poll it for the
    // "running" line while the child is still alive.
    const std::string out_path = dir / "svc.out";
    int fds[2];
    // A failed pipe returns a default ServiceRun (status -1, empty output), which fails the
    // caller's EXPECT_EQ(0, run.status).
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    // In the child, the pipe's read end becomes stdin so the "q" written later reaches the
    // service. The child's copy of the write end is closed so the service sees end-of-file once
    // the parent closes its own.
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[1]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(TZ_SERVICE_BINARY, TZ_SERVICE_BINARY, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the test process's atexit handlers in the
        // child, and the 127 shows up as the run's status.
        _exit(127);
    }
    close(fds[0]);
    // Two waits in a row, each up to 20 s: first for the peer to record a registration, then for
    // the service's own "running" line. Neither timeout aborts; "q" is sent anyway and the
    // assertions afterwards report what was missing.
    peer.wait_for([](const ccpeer::PeerStats& s) { return s.last_registration.has_value(); }, 20s);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && dir.read("svc.out").find("tz5ConfigSyncSvc is running") == std::string::npos)
        std::this_thread::sleep_for(10ms);
    (void)!write(fds[1], "q\n", 2);
    close(fds[1]);
    ServiceRun run;
    int status = 0;
    const auto end_deadline = std::chrono::steady_clock::now() + 20s;
    // Polls without blocking so a service that ignores "q" is killed after 20 s. The blocking
    // waitpid then reaps it. WIFEXITED is false for the killed child, so status becomes -1.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end_deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = dir.read("svc.out");
    return run;
}

// Walks from the root to its first child named path1, then, if path2 is given, to that element's
// first child named path2, and reads the attribute. Any missing step gives "(absent)", so
// EXPECT_STREQ reports a readable mismatch rather than comparing with null.
const char* attribute(TiXmlDocument& doc, const char* path1, const char* path2, const char* name) {
    TiXmlElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement(path1) : nullptr;
    if (e != nullptr && path2 != nullptr) e = e->FirstChildElement(path2);
    const char* value = e != nullptr ? e->Attribute(name) : nullptr;
    return value != nullptr ? value : "(absent)";
}

class ServiceRegistration : public ::testing::Test {
protected:
    // The forked service inherits both variables, which point into this test's directory. Log.xml
    // is copied from the source tree into install/config beside the ServerCfg.xml each test
    // writes.
    void SetUp() override {
        setenv("Tezora", (dir / "install").c_str(), 1);
        setenv("RUNTIME_DIRECTORY", (dir / "run").c_str(), 1);
        std::filesystem::create_directories(dir / "install/config");
        std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/Log.xml", dir / "install/config/Log.xml");
    }
    // Unsetting keeps later tests in the same process from seeing paths into a directory that no
    // longer exists.
    void TearDown() override {
        unsetenv("Tezora");
        unsetenv("RUNTIME_DIRECTORY");
    }
    TzTestDir dir;
};

TEST_F(ServiceRegistration, TheAnswerIsWrittenBackAndTheRestOfTheFileKept) {
    // The first row has a backup address and expects EnableRedundancy "1". The second has an empty
    // address and port 0, and expects "0", an empty IP attribute and Port "0".
    struct Case {
        const char* bak_address;
        uint16_t bak_port;
        const char* enable;
    } cases[] = {{"10.1.1.2", 7002, "1"}, {"", 0, "0"}};
    // Each case gets a fresh peer on a new port and overwrites ServerCfg.xml, but both cases share
    // one TzTestDir.
    for (const auto& c : cases) {
        ccpeer::CcPeerDataSet data;
        data.datanode().id = 42;
        data.datanode().address = "10.1.1.1";
        data.datanode().port = 7001;
        data.datanode().bak_address = c.bak_address;
        data.datanode().bak_port = c.bak_port;
        ccpeer::CcPeer peer(std::move(data));
        ASSERT_TRUE(peer.start());
        // Written only after start, because the port goes into the file.
        dir.write("install/config/ServerCfg.xml", server_cfg(peer.port()));

        const ServiceRun run = run_until_registered(dir, peer);
        EXPECT_EQ(0, run.status) << run.out;
        const ccpeer::PeerStats stats = peer.stats();
        ASSERT_TRUE(stats.last_registration.has_value()) << run.out;
        EXPECT_EQ("127.0.0.1", stats.last_registration->ip);
        EXPECT_EQ("127.0.0.1", stats.last_registration->host_name);
        EXPECT_EQ(0u, stats.count(1, 3)) << "connected at once: no tag-id request";

        TiXmlDocument doc((dir / "install/config/ServerCfg.xml").c_str());
        ASSERT_TRUE(doc.LoadFile()) << dir.read("install/config/ServerCfg.xml");
        EXPECT_STREQ("42", attribute(doc, "CCServer", nullptr, "identity"));
        EXPECT_STREQ("10.1.1.1", attribute(doc, "Redundancy", "HostAddr", "IP"));
        EXPECT_STREQ("7001", attribute(doc, "Redundancy", "HostAddr", "Port"));
        EXPECT_STREQ(c.bak_address, attribute(doc, "Redundancy", "BackUpAddr", "IP"));
        EXPECT_EQ(std::to_string(c.bak_port), attribute(doc, "Redundancy", "BackUpAddr", "Port"));
        EXPECT_STREQ(c.enable, attribute(doc, "GlobalCfg", nullptr, "EnableRedundancy"));
        // The untouched Site name and mainport show the rest of the file survived the rewrite.
        EXPECT_STREQ("plant-7", attribute(doc, "Site", nullptr, "name"));
        EXPECT_STREQ(std::to_string(peer.port()).c_str(), attribute(doc, "CCServer", nullptr, "mainport"));
    }
}

// A ServerCfg.xml that links to a file kept elsewhere: the answer lands in that file, and
// the link stays a link.
TEST_F(ServiceRegistration, ASymlinkedFileGetsTheAnswerInItsTarget) {
    ccpeer::CcPeerDataSet data;
    data.datanode().id = 43;
    data.datanode().address = "10.1.1.1";
    data.datanode().port = 7001;
    data.datanode().bak_address = "10.1.1.2";
    data.datanode().bak_port = 7002;
    ccpeer::CcPeer peer(std::move(data));
    ASSERT_TRUE(peer.start());
    dir.write("shared/ServerCfg.xml", server_cfg(peer.port()));
    const std::string target = dir / "shared/ServerCfg.xml";
    const std::string link = dir / "install/config/ServerCfg.xml";
    // An explicit 0640 lets the stat check below tell a kept mode from a freshly created file's
    // mode.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    // The relative target resolves from install/config, two levels up, to
    // dir/shared/ServerCfg.xml.
    ASSERT_EQ(0, symlink("../../shared/ServerCfg.xml", link.c_str()));

    const ServiceRun run = run_until_registered(dir, peer);
    EXPECT_EQ(0, run.status) << run.out;
    ASSERT_TRUE(peer.stats().last_registration.has_value()) << run.out;

    // The link keeps its exact relative text, so the answer went into the target rather than
    // replacing the link with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ("../../shared/ServerCfg.xml", std::filesystem::read_symlink(link).string());
    TiXmlDocument doc(target.c_str());
    ASSERT_TRUE(doc.LoadFile()) << dir.read("shared/ServerCfg.xml");
    EXPECT_STREQ("43", attribute(doc, "CCServer", nullptr, "identity"));
    EXPECT_STREQ("10.1.1.1", attribute(doc, "Redundancy", "HostAddr", "IP"));
    EXPECT_STREQ("7001", attribute(doc, "Redundancy", "HostAddr", "Port"));
    EXPECT_STREQ("10.1.1.2", attribute(doc, "Redundancy", "BackUpAddr", "IP"));
    EXPECT_STREQ("7002", attribute(doc, "Redundancy", "BackUpAddr", "Port"));
    EXPECT_STREQ("1", attribute(doc, "GlobalCfg", nullptr, "EnableRedundancy"));
    EXPECT_STREQ("plant-7", attribute(doc, "Site", nullptr, "name"));
    struct stat st {};
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // Neither path may leave a ".tmp" sibling behind after the service exits.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(link + ".tmp"));
}

}  // namespace
