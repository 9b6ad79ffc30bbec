// The control-channel wrappers.
#include "Common/ProcessMsg/ProcessMsg.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The channel name. Its socket is kName.sock in the runtime directory, as DrainAndAck builds it.
constexpr const char* kName = "processmsg_wrapper_test";

class ProcessMsg : public ::testing::Test {
protected:
    // RUNTIME_DIRECTORY must point at the fresh test directory before init, because that is where
    // the channel socket is created.
    void SetUp() override {
        setenv("RUNTIME_DIRECTORY", dir.path().c_str(), 1);
        ASSERT_EQ(0, processmsg_server_init(kName, &channel, &reg));
    }
    void TearDown() override {
        // Release runs only when init produced a channel, so a failed SetUp is not followed by a
        // second failure.
        if (channel != nullptr) {
            EXPECT_EQ(0, processmsg_server_release(channel, reg));
        }
        unsetenv("RUNTIME_DIRECTORY");
    }
    TzTestDir dir;
    proccomm_t channel = nullptr;
    proccomm_reg_t reg = nullptr;
};

TEST_F(ProcessMsg, ReceiveTakesOnlyFourByteMessages) {
    struct Case {
        int32_t sent;
        uint32_t length;
        int rc;
        int32_t value;
    } cases[] = {
        {PROCMSG_STOP, 4, 0, PROCMSG_STOP},
        {2, 4, 0, 2},
        {PROCMSG_STOP, 2, -1, PROCMSG_STOP},  // the two bytes land, the length is wrong
        {7, 8, -1, 7},
    };
    // Only four-byte messages return 0. The two-byte and eight-byte cases return -1 but still copy
    // the first bytes into value. Afterwards an empty channel returns 0 with value 0.
    for (const auto& c : cases) {
        // The buffer is zeroed, so the eight-byte send carries the value followed by four zero
        // bytes.
        unsigned char message[8] = {};
        std::memcpy(message, &c.sent, 4);
        ASSERT_EQ(0, proccomm_send_to(kName, message, c.length));
        int32_t value = -5;
        EXPECT_EQ(c.rc, processmsg_server_recv_no_block(reg, &value)) << c.sent << "/" << c.length;
        EXPECT_EQ(c.value, value) << c.sent << "/" << c.length;
    }
    int32_t value = -5;
    EXPECT_EQ(0, processmsg_server_recv_no_block(reg, &value));
    EXPECT_EQ(0, value);  // nothing waited
}

TEST_F(ProcessMsg, RunStateGoesThroughTheCommonBlock) {
    ASSERT_EQ(0, processmsg_set_run_state(channel, RUN_STATE_RUNNING));
    int32_t state = -1;
    ASSERT_EQ(0, processmsg_get_run_state(channel, &state));
    EXPECT_EQ(RUN_STATE_RUNNING, state);
    // The run state sits in the channel's common block at offset 0 as four bytes, readable by name
    // without the handle.
    ASSERT_EQ(0, proccomm_read_block(kName, 0, &state, 4));
    EXPECT_EQ(RUN_STATE_RUNNING, state);
}

TEST_F(ProcessMsg, ReleaseNeedsBothHandles) {
    EXPECT_EQ(-1, processmsg_server_release(nullptr, reg));
    EXPECT_EQ(-1, processmsg_server_release(channel, nullptr));
}

TEST_F(ProcessMsg, DrainAndAckAnswersTheSender) {
    const int client = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un self{}, server{};
    self.sun_family = server.sun_family = AF_UNIX;
    std::strcpy(self.sun_path, (dir / "client.sock").c_str());
    std::strcpy(server.sun_path, (dir / (std::string(kName) + ".sock")).c_str());
    // The client binds its own address so the server has somewhere to send the acknowledgement.
    ASSERT_EQ(0, bind(client, reinterpret_cast<sockaddr*>(&self), sizeof(self)));
    for (int32_t v : {5, 6})
        ASSERT_EQ(4, sendto(client, &v, 4, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server)));
    // The drain consumes both queued messages and answers the sender with a four-byte 1, which is
    // already waiting when the non-blocking recv runs.
    ASSERT_EQ(0, processmsg_drain_and_ack(reg));
    int32_t ack = 0;
    EXPECT_EQ(4, recv(client, &ack, sizeof(ack), MSG_DONTWAIT));
    EXPECT_EQ(1, ack);
    int32_t value = -5;
    EXPECT_EQ(0, processmsg_server_recv_no_block(reg, &value));
    EXPECT_EQ(0, value);  // drained
    close(client);
}

}  // namespace
