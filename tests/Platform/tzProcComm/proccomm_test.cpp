// The message channel and its common block.
#include "Platform/tzProcComm/tzProcComm.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The server binds kName.sock and keeps its common block in kName.block, both inside the test's
// runtime directory.
constexpr const char* kName = "processmsg_test";

// Each test starts with a server channel whose two sizes are 4096 and 4096, and with registration
// 1. A test that releases the channel itself sets channel to null so that TearDown does not
// release it again.
class ProcComm : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RUNTIME_DIRECTORY", dir.path().c_str(), 1);
        ASSERT_EQ(0, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &channel));
        ASSERT_EQ(0, proccomm_reg(channel, 1, &reg));
    }
    void TearDown() override {
        if (channel != nullptr) {
            EXPECT_EQ(0, proccomm_unreg(channel, 1, reg));
            EXPECT_EQ(0, proccomm_release(channel));
        }
        unsetenv("RUNTIME_DIRECTORY");
    }
    // Receives into a 4-byte buffer; returns the reported length.
    uint32_t receive(unsigned char (&buffer)[4]) {
        // Filling the buffer with 0xEE makes any byte a receive did not write easy to spot. length
        // goes in as the capacity and comes back as the message's length.
        std::memset(buffer, 0xEE, sizeof(buffer));
        uint32_t length = sizeof(buffer);
        EXPECT_EQ(0, proccomm_recv(reg, buffer, &length, 0, 0));
        return length;
    }
    TzTestDir dir;
    proccomm_t channel = nullptr;
    proccomm_reg_t reg = nullptr;
};

TEST_F(ProcComm, ReceivesWithoutWaitingAndReportsEveryLength) {
    unsigned char buffer[4];
    EXPECT_EQ(0u, receive(buffer));  // nothing waits

    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        uint32_t sent;
        uint32_t reported;
    } cases[] = {{4, 4}, {2, 2}, {8, 8}, {0, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, proccomm_send_to(kName, eight, c.sent));
        EXPECT_EQ(c.reported, receive(buffer)) << c.sent;
        const uint32_t copied = c.sent < 4 ? c.sent : 4;
        EXPECT_EQ(0, std::memcmp(buffer, eight, copied)) << c.sent;  // never more than the buffer
    }
    EXPECT_EQ(0u, receive(buffer));
}

TEST_F(ProcComm, CommonBlockIsReadableByName) {
    const int32_t running = 2;
    ASSERT_EQ(0, proccomm_commonblock_write(channel, 0, &running, 4));
    int32_t seen = -1;
    ASSERT_EQ(0, proccomm_commonblock_read(channel, 0, &seen, 4));
    EXPECT_EQ(2, seen);
    seen = -1;
    ASSERT_EQ(0, proccomm_read_block(kName, 0, &seen, 4));
    EXPECT_EQ(2, seen);
    // Offset 4094 plus 4 bytes runs past the 4096-byte block. UINT32_MAX is refused as well, even
    // though adding the length to it would wrap in 32 bits.
    EXPECT_EQ(PROCCOMM_ERR_RANGE, proccomm_commonblock_write(channel, 4094, &running, 4));
    EXPECT_EQ(PROCCOMM_ERR_RANGE, proccomm_commonblock_read(channel, UINT32_MAX, &seen, 4));

    struct stat st {};
    ASSERT_EQ(0, stat((dir / "processmsg_test.sock").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The block file is readable by all, which lets proccomm_read_block work by name. Its size
    // equals the block size passed to init.
    ASSERT_EQ(0, stat((dir / "processmsg_test.block").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(4096, st.st_size);
}

TEST_F(ProcComm, ReleaseRemovesTheSocketAndKeepsTheLastState) {
    const int32_t stopped = 0, running = 2;
    ASSERT_EQ(0, proccomm_commonblock_write(channel, 0, &running, 4));
    // Only the last value written before release stays readable by name afterwards.
    ASSERT_EQ(0, proccomm_commonblock_write(channel, 0, &stopped, 4));
    ASSERT_EQ(0, proccomm_unreg(channel, 1, reg));
    ASSERT_EQ(0, proccomm_release(channel));
    channel = nullptr;
    struct stat st {};
    EXPECT_NE(0, stat((dir / "processmsg_test.sock").c_str(), &st));
    int32_t seen = -1;
    ASSERT_EQ(0, proccomm_read_block(kName, 0, &seen, 4));
    EXPECT_EQ(0, seen);
    // Release removes the socket file, so a send by name finds nobody.
    EXPECT_NE(0, proccomm_send_to(kName, &seen, 4));  // nobody listens
}

TEST_F(ProcComm, ALiveServerKeepsItsNameAStaleSocketIsTakenOver) {
    proccomm_t other = nullptr;
    EXPECT_EQ(PROCCOMM_ERR_IN_USE, proccomm_init(kName, PROCCOMM_MODE_SERVER, 4096, 4096, &other));

    // A socket file whose owner died without cleaning up.
    const std::string stale = dir / "processmsg_stale.sock";
    // A socket that is bound and then closed leaves its file behind with no process reading it; a
    // second init must treat that as free.
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    close(sock);
    ASSERT_EQ(0, proccomm_init("processmsg_stale", PROCCOMM_MODE_SERVER, 4096, 4096, &other));
    EXPECT_EQ(0, proccomm_release(other));
}

TEST_F(ProcComm, RefusesBadArguments) {
    proccomm_t other = nullptr;
    proccomm_reg_t second = nullptr;
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("a/b", PROCCOMM_MODE_SERVER, 0, 4, &other));
    // Mode 0 is refused, and so is a name containing a slash.
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("x", 0, 0, 4, &other));
    // A 200-character name is longer than a Unix socket path can hold.
    EXPECT_EQ(PROCCOMM_ERR_NAME_TOO_LONG, proccomm_init(std::string(200, 'n').c_str(), PROCCOMM_MODE_SERVER, 0, 4, &other));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_reg(channel, 1, &second));  // one registration only
    // No message has arrived yet, so there is no sender to answer.
    EXPECT_EQ(PROCCOMM_ERR_NO_PEER, proccomm_send(reg, "ack!", 4));
}

TEST_F(ProcComm, AnswersTheLastSender) {
    // The client binds its own path so that its datagram carries a return address; proccomm_send
    // replies to that address.
    const int client = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    const std::string path = dir / "client.sock";
    std::strcpy(self.sun_path, path.c_str());
    ASSERT_EQ(0, bind(client, reinterpret_cast<sockaddr*>(&self), sizeof(self)));
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    std::strcpy(server.sun_path, (dir / "processmsg_test.sock").c_str());
    ASSERT_EQ(4, sendto(client, "ping", 4, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server)));
    unsigned char buffer[4];
    ASSERT_EQ(4u, receive(buffer));
    ASSERT_EQ(0, proccomm_send(reg, "pong", 4));
    char answer[8] = {};
    // MSG_DONTWAIT makes a missing answer fail the check instead of hanging the test.
    EXPECT_EQ(4, recv(client, answer, sizeof(answer), MSG_DONTWAIT));
    EXPECT_STREQ("pong", answer);
    close(client);
}

// Sends one datagram to the channel from a child running as `uid`; true when it went out.
bool send_as(uid_t uid, const void* data, uint32_t length) {
    // The child's exit code tells the outcomes apart: 3 if setuid failed, 4 if the send failed.
    // Only 0 counts as sent.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setuid(uid) != 0) _exit(3);
        _exit(proccomm_send_to(kName, data, length) == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A dropped datagram leaves the caller's buffer and length as if it had never come: the next
// empty receive must not hand its bytes back as a message.
TEST_F(ProcComm, DropsMessagesFromOtherUsersWithoutATrace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    // Open the file system side so that only the credential check stands in the way.
    chmod(dir.path().c_str(), 0777);
    chmod((dir / "processmsg_test.sock").c_str(), 0666);
    const int32_t stop = 1;
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const uid_t uid : {uid_t{1001}, uid_t{65534}}) {
        ASSERT_TRUE(send_as(uid, &stop, 4)) << uid;  // it was sent ...
        ASSERT_TRUE(send_as(uid, eight, 8)) << uid;
    }
    // Both rounds must come back empty with the zeroed buffer untouched. That holds for the 4-byte
    // and the 8-byte messages from each user.
    for (int round = 0; round < 2; ++round) {  // ... and dropped, now and on the next receive
        unsigned char buffer[4] = {0, 0, 0, 0};
        uint32_t length = sizeof(buffer);
        EXPECT_EQ(0, proccomm_recv(reg, buffer, &length, 0, 0));
        EXPECT_EQ(0u, length);
        EXPECT_EQ(0, std::memcmp(buffer, "\0\0\0\0", 4)) << "bytes of a dropped datagram leaked";
    }
    // A dropped sender is not remembered as the one to answer.
    EXPECT_EQ(PROCCOMM_ERR_NO_PEER, proccomm_send(reg, "ack!", 4));  // nobody to answer either
    const int32_t two = 2;
    // A message from the same user still gets through after the drops.
    ASSERT_EQ(0, proccomm_send_to(kName, &two, 4));
    unsigned char buffer[4];
    EXPECT_EQ(4u, receive(buffer));
    EXPECT_EQ(0, std::memcmp(buffer, &two, 4));
}

// Under an open umask the socket file is never reachable by others, not even for a moment:
// it is bound out of reach and appears at its name with its mode already set.
TEST_F(ProcComm, TheSocketAppearsWithItsModeWhateverTheUmask) {
    const mode_t old_mask = umask(0);
    proccomm_t other = nullptr;
    const int rc = proccomm_init("processmsg_open", PROCCOMM_MODE_SERVER, 4096, 4096, &other);
    // The umask is restored before any assertion, so a failure cannot leave it open for later
    // tests.
    umask(old_mask);
    ASSERT_EQ(0, rc);
    struct stat st {};
    ASSERT_EQ(0, lstat((dir / "processmsg_open.sock").c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // No scratch entry containing ".pc" may remain in the directory after the bind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".pc")) << "left behind: " << entry.path();
    const int32_t two = 2;
    EXPECT_EQ(0, proccomm_send_to("processmsg_open", &two, 4));  // reachable at its name
    EXPECT_EQ(0, proccomm_release(other));
}

// Runs the program named by TZ_PROCMSGSEND through the shell with its output discarded; the result
// is std::system's status, 0 on success.
int run_tool(const std::string& args) { return std::system((std::string(TZ_PROCMSGSEND) + " " + args + " >/dev/null 2>&1").c_str()); }

TEST_F(ProcComm, TheSendToolSendsValuesOfAnyLengthAndReadsTheState) {
    // A single value arrives as a 4-byte message, which is read back as the int32_t 1.
    ASSERT_EQ(0, run_tool(std::string(kName) + " 1"));
    unsigned char buffer[4];
    ASSERT_EQ(4u, receive(buffer));
    int32_t value = 0;
    std::memcpy(&value, buffer, 4);
    EXPECT_EQ(1, value);
    ASSERT_EQ(0, run_tool(std::string(kName) + " 1 2"));
    // With the arguments "1 2" the received message is 2 bytes long.
    EXPECT_EQ(2u, receive(buffer));
    EXPECT_NE(0, run_tool(std::string(kName) + " notanumber"));
    // Both a value that is not a number and a channel that has no server make the tool fail.
    EXPECT_NE(0, run_tool("processmsg_nobody 1"));
}

}  // namespace
