// The channel's bind where renameat2 knows no RENAME_NOREPLACE (the test binary is linked
// with --wrap=renameat2), and scratch directories that a kill left behind.
#include "Platform/tzProcComm/tzProcComm.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::atomic<int> g_rename_errno{0};  // 0: the real renameat2
std::atomic<int> g_rename_calls{0};
}  // namespace

extern "C" int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                                unsigned int flags);
extern "C" int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                                unsigned int flags) {
    ++g_rename_calls;
    if (const int e = g_rename_errno.load(); e != 0) {
        errno = e;
        return -1;
    }
    return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace {

constexpr const char* kName = "processmsg_fallback";

class ProcCommFallback : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setenv("RUNTIME_DIRECTORY", dir.path().c_str(), 1);
        g_rename_errno = GetParam();
        g_rename_calls = 0;
    }
    void TearDown() override {
        g_rename_errno = 0;
        unsetenv("RUNTIME_DIRECTORY");
    }
    std::string sock_path() const { return dir / (std::string(kName) + ".sock"); }
    bool scratch_left() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(".pc", 0) == 0) return true;
        return false;
    }
    // 4 bytes sent by name arrive on the registration.
    static bool reachable(proccomm_reg_t reg) {
        const int32_t two = 2;
        if (proccomm_send_to(kName, &two, 4) != 0) return false;
        int32_t got = 0;
        uint32_t length = 4;
        return proccomm_recv(reg, &got, &length, 0, 0) == 0 && length == 4 && got == 2;
    }
    TzTestDir dir;
};

TEST_P(ProcCommFallback, BindsByLinkWithoutReplacingALiveServer) {
    proccomm_t channel = nullptr;
    proccomm_reg_t reg = nullptr;
    ASSERT_EQ(0, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &channel));
    EXPECT_GT(g_rename_calls.load(), 0);  // the seam was in the way
    ASSERT_EQ(0, proccomm_reg(channel, 1, &reg));
    struct stat st {};
    ASSERT_EQ(0, lstat(sock_path().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1u, st.st_nlink);  // the scratch name is gone
    EXPECT_FALSE(scratch_left());
    EXPECT_TRUE(reachable(reg));

    // A second server must not take the name of a live one.
    proccomm_t other = nullptr;
    EXPECT_EQ(PROCCOMM_ERR_IN_USE, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &other));
    EXPECT_FALSE(scratch_left());
    EXPECT_TRUE(reachable(reg));

    EXPECT_EQ(0, proccomm_unreg(channel, 1, reg));
    EXPECT_EQ(0, proccomm_release(channel));
}

TEST_P(ProcCommFallback, TakesOverAStaleSocket) {
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock_path().c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    close(sock);
    proccomm_t channel = nullptr;
    proccomm_reg_t reg = nullptr;
    ASSERT_EQ(0, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &channel));
    ASSERT_EQ(0, proccomm_reg(channel, 1, &reg));
    EXPECT_TRUE(reachable(reg));
    EXPECT_FALSE(scratch_left());
    EXPECT_EQ(0, proccomm_unreg(channel, 1, reg));
    EXPECT_EQ(0, proccomm_release(channel));
}

// 0 is the real renameat2; EINVAL and ENOSYS are how a file system or kernel without
// RENAME_NOREPLACE answers.
INSTANTIATE_TEST_SUITE_P(Renames, ProcCommFallback, ::testing::Values(0, EINVAL, ENOSYS),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Supported")
                                                    : info.param == EINVAL ? std::string("Einval")
                                                                           : std::string("Enosys");
                         });

// A scratch directory whose process is gone is removed at the next bind; one of a live
// process is left alone, since that process may be binding right now. One named without
// a pid (as older builds named them) goes once it is older than any bind takes.
TEST(ProcCommScratch, OnlyADeadProcesssScratchDirectoryIsRemoved) {
    TzTestDir dir;
    setenv("RUNTIME_DIRECTORY", dir.path().c_str(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    const std::string dead = dir / (".pc" + std::to_string(child) + "-a1b2c3");
    const std::string live = dir / (".pc" + std::to_string(getppid()) + "-d4e5f6");
    const std::string foreign = dir / ".pcnotours";
    const std::string old_unowned = dir / ".pcAbC123";
    const std::string new_unowned = dir / ".pcDeF456";
    for (const auto& d : {dead, live, foreign, old_unowned, new_unowned}) {
        ASSERT_TRUE(std::filesystem::create_directory(d));
        ASSERT_TRUE(std::ofstream(d + "/s").good()) << d;
    }
    const timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(0, utimes(old_unowned.c_str(), hour_ago));
    proccomm_t channel = nullptr;
    ASSERT_EQ(0, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &channel));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(live + "/s"));
    EXPECT_TRUE(std::filesystem::exists(foreign + "/s"));
    EXPECT_FALSE(std::filesystem::exists(old_unowned));
    EXPECT_TRUE(std::filesystem::exists(new_unowned + "/s"));
    EXPECT_EQ(0, proccomm_release(channel));
    unsetenv("RUNTIME_DIRECTORY");
}

}  // namespace
