// The service binary, run with a scratch install root ($Tezora) and runtime directory.
#include "Platform/tzProcComm/tzProcComm.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kChannel = "processmsg_configsyncsvc";
constexpr auto kPatience = std::chrono::seconds(20);

const std::string kBanner =
    "+====================================+\n"
    "|  Welcome to tzConfigSyncSvc!  |\n"
    "+====================================+\n";

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// One run of the binary. stdin is a pipe the test writes to, or /dev/null; stdout and
// stderr go to files in the scratch directory, or stdout to a pipe the test reads.
class Service {
public:
    enum class Stdin { Pipe, DevNull };
    struct Launch {
        Stdin input = Stdin::Pipe;
        bool stdout_pipe = false;
        int umask = -1;  // the caller's umask, when not -1
        bool nohup = false;  // started with SIGHUP ignored
    };

    Service(const TzTestDir& dir, std::vector<std::string> args, Stdin input = Stdin::Pipe, std::string tag = "svc")
        : Service(dir, std::move(args), Launch{input}, std::move(tag)) {}
    Service(const TzTestDir& dir, std::vector<std::string> args, Launch launch, std::string tag = "svc")
        : out_path_(dir / (tag + ".out")), err_path_(dir / (tag + ".err")) {
        int fds[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (launch.input == Stdin::Pipe && pipe(fds) != 0) throw std::runtime_error("pipe");
        if (launch.stdout_pipe && pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            if (launch.umask >= 0) umask(static_cast<mode_t>(launch.umask));
            if (launch.nohup) ::signal(SIGHUP, SIG_IGN);
            const int in = launch.input == Stdin::Pipe ? fds[0] : open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(launch.stdout_pipe ? out[1] : open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (launch.input == Stdin::Pipe) close(fds[1]);
            if (launch.stdout_pipe) close(out[0]);
            std::vector<char*> argv{const_cast<char*>(TZ_SERVICE_BINARY)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (launch.input == Stdin::Pipe) {
            close(fds[0]);
            stdin_ = fds[1];
        }
        if (launch.stdout_pipe) {
            close(out[1]);
            stdout_ = out[0];
        }
    }
    ~Service() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        close_stdout();
    }

    // With stdout on a pipe: reads `lines` lines of it (false at its end), then closes the
    // reading end, as `head` would.
    bool read_lines_then_close(int lines) {
        char c = 0;
        while (lines > 0 && read(stdout_, &c, 1) == 1)
            if (c == '\n') --lines;
        close_stdout();
        return lines == 0;
    }
    bool still_running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

    void type(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(stdin_, text.data(), text.size())); }
    void signal(int signo) { kill(pid_, signo); }

    // The exit status, or -1 when the process did not end in time (or was killed).
    int wait_exit() {
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_hard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

    std::string out() const { return slurp(out_path_); }
    std::string err() const { return slurp(err_path_); }
    bool wait_for_output(const std::string& text) const {
        return eventually([&] { return out().find(text) != std::string::npos; });
    }

private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void close_stdout() {
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
    }
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
};

class ServiceBinary : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "install/config");
        std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/ServerCfg.xml", dir / "install/config/ServerCfg.xml");
        std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/Log.xml", dir / "install/config/Log.xml");
        setenv("Tezora", (dir / "install").c_str(), 1);
        setenv("RUNTIME_DIRECTORY", (dir / "run").c_str(), 1);
        setenv("TZ_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
        std::filesystem::create_directories(dir / "units");
        use_systemctl(0);
    }
    void TearDown() override {
        for (const char* name : {"Tezora", "RUNTIME_DIRECTORY", "TZ_SYSTEMD_UNIT_DIR", "TZ_SYSTEMCTL"}) unsetenv(name);
    }
    void use_systemctl(int exit_code) {
        dir.write("systemctl", "#!/bin/sh\nexit " + std::to_string(exit_code) + "\n");
        std::filesystem::permissions(dir / "systemctl", std::filesystem::perms::owner_all);
        setenv("TZ_SYSTEMCTL", (dir / "systemctl").c_str(), 1);
    }
    std::string log_path() const { return dir / "install/log/tzConfigSyncSvc.log"; }
    std::string log_text() const { return dir.read("install/log/tzConfigSyncSvc.log"); }
    int32_t run_state() const {
        int32_t state = -1;
        return proccomm_read_block(kChannel, 0, &state, sizeof(state)) == 0 ? state : -1;
    }
    bool running(const Service& svc) const {
        return svc.wait_for_output("Welcome to") && eventually([&] { return run_state() == 2; });
    }
    // An orderly end: exit 0, the semaphore released, run state 0.
    void expect_orderly_end(Service& svc) {
        EXPECT_EQ(0, svc.wait_exit()) << svc.out() << svc.err();
        EXPECT_NE(std::string::npos, svc.out().find("os_proc_sema_destroy nRet=0\n")) << svc.out();
        EXPECT_EQ(0, run_state());
        // Stopped before the first timer expiry: the cancelled waits are no error.
        EXPECT_EQ(std::string::npos, log_text().find("handle_sync_tag_timeout")) << log_text();
    }
    TzTestDir dir;
};

TEST_F(ServiceBinary, HelpPrintsTheUsage) {
    Service svc(dir, {"-help"});
    EXPECT_EQ(0, svc.wait_exit());
    EXPECT_EQ(
        "Usage: tzConfigSyncSvc.exe [option]\n"
        "   -help     Print usage statement\n"
        "   -install  Install tzConfigSyncSvc as a service\n"
        "   -remove   Remove tzConfigSyncSvc from services\n",
        svc.out());
}

TEST_F(ServiceBinary, OnlyExactOptionsActAndOtherSingleArgumentsDoNothing) {
    int n = 0;
    for (const char* arg : {"-HELP", "-Help", "-helpx", "-install2", "-REMOVE", "help", "x", ""}) {
        Service svc(dir, {arg}, Service::Stdin::Pipe, "arg" + std::to_string(n++));
        EXPECT_EQ(0, svc.wait_exit()) << arg;
        EXPECT_EQ("", svc.out()) << arg;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "units"));
}

TEST_F(ServiceBinary, InstallAndRemoveReportFailureInTheExitStatus) {
    {
        Service svc(dir, {"-install"}, Service::Stdin::Pipe, "install");
        EXPECT_EQ(0, svc.wait_exit()) << svc.err();
        EXPECT_TRUE(std::filesystem::exists(dir / "units/tzConfigSyncSvc.service"));
    }
    {
        Service svc(dir, {"-remove"}, Service::Stdin::Pipe, "remove");
        EXPECT_EQ(0, svc.wait_exit()) << svc.err();
        EXPECT_FALSE(std::filesystem::exists(dir / "units/tzConfigSyncSvc.service"));
    }
    {
        Service svc(dir, {"-remove"}, Service::Stdin::Pipe, "remove-again");
        EXPECT_NE(0, svc.wait_exit());
        EXPECT_NE(std::string::npos, svc.err().find("Remove tzConfigSyncSvc failed, error code is 130103")) << svc.err();
    }
    use_systemctl(1);
    {
        Service svc(dir, {"-install"}, Service::Stdin::Pipe, "install-refused");
        EXPECT_NE(0, svc.wait_exit());
    }
}

TEST_F(ServiceBinary, QuitOnTheConsoleShutsDownInOrder) {
    Service svc(dir, {});
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    svc.type("x\n");  // any other key: the banner again
    ASSERT_TRUE(eventually([&] { return count(svc.out(), kBanner) == 2; })) << svc.out();
    svc.type("q\n");
    expect_orderly_end(svc);
}

TEST_F(ServiceBinary, StopMessageOnTheChannelShutsDownInOrder) {
    Service svc(dir, {});
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    const int32_t values[] = {1, 2};
    ASSERT_EQ(0, proccomm_send_to(kChannel, &values[0], 2));  // wrong length: reported, ignored
    ASSERT_TRUE(svc.wait_for_output("processmsg_server_recv_no_block return error : -1.")) << svc.out();
    ASSERT_EQ(0, proccomm_send_to(kChannel, &values[1], 4));  // not the stop message
    ASSERT_EQ(0, proccomm_send_to(kChannel, &values[0], 4));
    ASSERT_TRUE(svc.wait_for_output("processmsg_server_recv_no_block  [1]\n")) << svc.out();
    expect_orderly_end(svc);
}

TEST_F(ServiceBinary, SigtermSigintAndSighupShutDownInOrder) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        Service svc(dir, {}, Service::Stdin::DevNull, "sig" + std::to_string(signo));
        ASSERT_TRUE(running(svc)) << signo << svc.out() << svc.err();
        svc.signal(signo);
        expect_orderly_end(svc);
        EXPECT_EQ(1u, count(svc.out(), kBanner)) << signo;  // stdin at end of file: no reprint
        EXPECT_FALSE(std::filesystem::exists(dir / ("run/" + std::string(kChannel) + ".sock"))) << signo;
    }
}

// Under nohup a hang-up leaves the service running; SIGTERM still ends it in order.
TEST_F(ServiceBinary, UnderNohupAHangUpLeavesTheServiceRunning) {
    Service::Launch launch;
    launch.input = Service::Stdin::DevNull;
    launch.nohup = true;
    Service svc(dir, {}, launch);
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    svc.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(svc.still_running());
    EXPECT_EQ(2, run_state());
    svc.signal(SIGTERM);
    expect_orderly_end(svc);
}

// A reader of stdout that goes away (as `head -2` does) must not end the service: the
// writes fail, the service runs on, and a stop still ends it in order.
TEST_F(ServiceBinary, AStdoutPipeThatClosesLeavesTheServiceRunning) {
    Service::Launch launch;
    launch.stdout_pipe = true;
    Service svc(dir, {}, launch);
    ASSERT_TRUE(svc.read_lines_then_close(2));
    ASSERT_TRUE(eventually([&] { return run_state() == 2; }));
    // The connect loop logs to the console every 500 ms: those writes now meet a closed pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(svc.still_running());
    const int32_t stop = 1;
    ASSERT_EQ(0, proccomm_send_to(kChannel, &stop, 4));
    EXPECT_EQ(0, svc.wait_exit()) << svc.err();
    EXPECT_EQ(0, run_state());
    EXPECT_NE(std::string::npos, log_text().find("ConfigSyncSvc exits successfully.")) << log_text();
}

// A stop message from a user other than root or the service's own is dropped for good: it
// neither stops the service at once nor shows up as the next, empty, receive.
TEST_F(ServiceBinary, AStopMessageFromAnotherUserIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    Service svc(dir, {});
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    // Open the socket's mode so that only the sender check stands in the way.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0711));
    ASSERT_EQ(0, chmod((dir / "run").c_str(), 0777));
    ASSERT_EQ(0, chmod((dir / ("run/" + std::string(kChannel) + ".sock")).c_str(), 0666));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setuid(1001) != 0) _exit(3);
        const int32_t stop = 1;
        _exit(proccomm_send_to(kChannel, &stop, 4) == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the message was not even sent";
    // The control thread looks every 100 ms: give it many looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(svc.still_running()) << svc.out();
    EXPECT_EQ(2, run_state());
    EXPECT_EQ(std::string::npos, svc.out().find("processmsg_server_recv_no_block  [1]")) << svc.out();
    const int32_t stop = 1;
    ASSERT_EQ(0, proccomm_send_to(kChannel, &stop, 4));
    expect_orderly_end(svc);
}

// Whatever the caller's umask, the files the service creates are not open to every user.
TEST_F(ServiceBinary, FilesItCreatesUnderUmask000AreNotWorldWritable) {
    Service::Launch launch;
    launch.umask = 0;
    Service svc(dir, {}, launch);
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log_path()); })) << svc.out();
    svc.type("q\n");
    expect_orderly_end(svc);
    int seen = 0;
    for (const char* under : {"install/log", "install/config", "run"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / under)) {
            struct stat st {};
            ASSERT_EQ(0, lstat(entry.path().c_str(), &st));
            EXPECT_EQ(0u, st.st_mode & S_IWOTH) << entry.path() << " mode " << std::oct << (st.st_mode & 07777);
            ++seen;
        }
    }
    struct stat st {};
    ASSERT_EQ(0, stat(log_path().c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 027) << "log file mode " << std::oct << (st.st_mode & 07777);
    EXPECT_GT(seen, 2);
}

TEST_F(ServiceBinary, TwoArgumentsRunTheService) {
    Service svc(dir, {"-help", "-help"});
    ASSERT_TRUE(running(svc)) << svc.out() << svc.err();
    EXPECT_EQ(std::string::npos, svc.out().find("Usage:"));
    svc.type("Q\n");
    expect_orderly_end(svc);
}

TEST_F(ServiceBinary, ASecondInstanceIsRefusedWhileTheFirstRuns) {
    Service first(dir, {}, Service::Stdin::Pipe, "first");
    ASSERT_TRUE(running(first)) << first.out() << first.err();
    Service second(dir, {}, Service::Stdin::Pipe, "second");
    EXPECT_EQ(0, second.wait_exit());
    EXPECT_EQ("Tryacquire process sema failed, error code is 130104\n", second.out());
    EXPECT_EQ(2, run_state());  // the first one's channel is untouched
    first.type("q\n");
    expect_orderly_end(first);
}

TEST_F(ServiceBinary, ANewStartIsAllowedAfterTheFirstWasKilled) {
    Service first(dir, {}, Service::Stdin::Pipe, "first");
    ASSERT_TRUE(running(first)) << first.out() << first.err();
    first.kill_hard();
    Service second(dir, {}, Service::Stdin::Pipe, "second");
    ASSERT_TRUE(second.wait_for_output("Welcome to")) << second.out() << second.err();
    second.type("q\n");
    expect_orderly_end(second);
}

// The exit status a code gives: its low 8 bits, or 1 when those are 0.
int status_of(long code) { return code == 0 ? 0 : ((code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1); }

TEST_F(ServiceBinary, ABadServerConfigurationEndsStartUpWithItsCode) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(dir / "install/config/ServerCfg.xml"); }},
        {"not xml", [&] { dir.write("install/config/ServerCfg.xml", "this is not <xml"); }},
        {"no CCServer", [&] { dir.write("install/config/ServerCfg.xml", "<TezoraSrv><NetMgr><Network Port=\"1\"/></NetMgr></TezoraSrv>"); }},
        {"a directory",
         [&] {
             std::filesystem::remove(dir / "install/config/ServerCfg.xml");
             std::filesystem::create_directories(dir / "install/config/ServerCfg.xml");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir / "install/config/ServerCfg.xml");
        std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/ServerCfg.xml", dir / "install/config/ServerCfg.xml");
        c.spoil();
        Service svc(dir, {}, Service::Stdin::Pipe, "cfg" + std::to_string(n++));
        const int status = svc.wait_exit();
        const std::string err = svc.err();
        const size_t at = err.find("tzConfigSyncSvc ends with code ");
        ASSERT_NE(std::string::npos, at) << c.name << ": " << err << svc.out();
        const long code = std::strtol(err.c_str() + at + 31, nullptr, 10);
        EXPECT_NE(0, code) << c.name;
        EXPECT_EQ(status_of(code), status) << c.name;
        EXPECT_EQ(0, run_state()) << c.name;  // never left saying "running"
    }
}

}  // namespace
