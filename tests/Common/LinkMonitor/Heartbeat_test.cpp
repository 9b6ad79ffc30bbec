/*
 * Tests the heartbeat codec and the heartbeat exchange over a loopback link. The codec tests check
 * the exact request bytes and run a table of replies, some built by FakeCentre and some by hand,
 * through decode_int32_reply_result. Each case starts its output at -99, so a case that leaves the
 * value untouched shows. The exchange tests switch the FakeCentre's mode between probes to make it
 * answer, drop the body, close, or reply out of step, then check each return code, whether the
 * link stays up and how many heartbeats the centre counted.
 */
#include "Common/LinkMonitor/Heartbeat.h"

#include "Common/Frame/Frame.h"
#include "Common/LinkMonitor/FakeCentre.h"
#include "Common/Proto/protoc/proto_comm.pb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testutil::Bytes;

namespace {

// Overwrites the four-byte little-endian header-length prefix with h. For example, 1000 becomes
// bytes E8 03 00 00, and -1 is cast to 0xFFFFFFFF, so all four bytes become FF.
Bytes with_prefix_length(Bytes frame, int32_t h) {
    const uint32_t n = static_cast<uint32_t>(h);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(n >> (8 * i));
    return frame;
}

}  // namespace

TEST(HeartbeatCodec, RequestBytes) {
    // Starting with three stray bytes shows that the encoder replaces the buffer's content rather
    // than appending to it.
    Bytes out{1, 2, 3};
    encode_heartbeat_request(3, out);
    EXPECT_EQ(out, (Bytes{0x09, 0, 0, 0, 0x08, 0x00, 0x10, 0xC3, 0x03, 0x18, 0x03, 0x20, 0x00}));
}

TEST(HeartbeatCodec, ReplyDecodingTable) {
    const int32_t one = 1, zero = 0;
    const Bytes good = testutil::FakeCentre::heartbeat_reply(0, &one);
    Bytes truncated = good;  // body_size 2, one body byte left
    truncated.pop_back();
    // Announces a two-byte body that holds field 2, not the required `value`.
    const Bytes missing_value = {0x09, 0, 0, 0, 0x08, 0x00, 0x10, 0xC3, 0x03, 0x18, 0x00, 0x20, 0x02, 0x10, 0x01};
    struct Case {
        const char* name;
        Bytes frame;
        int32_t result;  // of decode_int32_reply_result
        int32_t value;   // after the call; -99 = left as it was
    };
    const std::vector<Case> cases = {
        {"value 1", good, 0, 1},
        {"value 0", testutil::FakeCentre::heartbeat_reply(0, &zero), 0, 0},
        {"header alone", testutil::FakeCentre::heartbeat_reply(0, nullptr), 116201, -99},
        // The body is decoded even under a server code; the code is the result.
        {"server code with a body", testutil::FakeCentre::heartbeat_reply(7, &one), 7, 1},
        {"four bytes", Bytes{0x09, 0, 0, 0}, 116201, -99},
        {"prefix beyond the frame", with_prefix_length(good, 1000), 116204, -99},
        {"negative prefix", with_prefix_length(good, -1), 116204, -99},
        {"body cut short", truncated, 116201, -99},
        {"body without its value", missing_value, 116204, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every case so that the -99 check means the decoder did not write the value.
        int32_t value = -99;
        EXPECT_EQ(decode_int32_reply_result(c.frame.data(), c.frame.size(), value), c.result);
        EXPECT_EQ(value, c.value);
    }
    // The server's val comes out of the lower decoder even when the body is missing.
    int32_t val = 0, value = 0;
    const Bytes refused = testutil::FakeCentre::heartbeat_reply(9, nullptr);
    EXPECT_EQ(decode_single_int32_reply(refused.data(), refused.size(), val, value), 116201);
    EXPECT_EQ(val, 9);
}

TEST(HeartbeatExchange, ProbeAgainstALiveSide) {
    testutil::FakeCentre centre;
    netclient_t h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", centre.port(), 2), 0);
    int32_t value = -1;
    // Each probe sends a heartbeat and reads one reply on the same handle, so the values follow
    // the centre's heartbeat_value as it changes.
    EXPECT_EQ(probe_active(h, value, 2), 0);
    EXPECT_EQ(value, 1);
    centre.heartbeat_value = 0;
    EXPECT_EQ(probe_active(h, value, 2), 0);
    EXPECT_EQ(value, 0);
    centre.mode = testutil::HeartbeatMode::no_body;
    value = -1;
    // A reply with only a header fails like the "header alone" row of the decode table and leaves
    // value untouched.
    EXPECT_EQ(probe_active(h, value, 2), 116201);
    EXPECT_EQ(value, -1);
    centre.mode = testutil::HeartbeatMode::close;
    // In close mode the centre counts the heartbeat and then drops the connection without
    // answering.
    EXPECT_EQ(probe_active(h, value, 2), NETCLIENT_ERR_CLOSED);
    EXPECT_EQ(probe_active(nullptr, value, 2), NETCLIENT_ERR_INVALID_ARG);
    // Four heartbeats reach the centre: value 1, value 0, no body and close. The null-handle probe
    // never sends anything.
    EXPECT_EQ(centre.heartbeats(), 4);
    netclient_disconnect(h);
}

TEST(HeartbeatExchange, AReplyOutOfStepBreaksTheLink) {
    auto up = [](netclient_t h) {
        uint8_t status = 0;
        return netclient_test_connection(h, &status, 1) == 0 && status != 0;
    };
    {
        testutil::FakeCentre centre;
        centre.mode = testutil::HeartbeatMode::other_command;
        netclient_t h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", centre.port(), 2), 0);
        int32_t value = -1;
        // A reply under another command breaks framing, leaves value unset and takes the link
        // down.
        EXPECT_EQ(probe_active(h, value, 2), NETCLIENT_ERR_FRAMING);
        EXPECT_EQ(value, -1);
        EXPECT_FALSE(up(h));
        netclient_disconnect(h);
    }
    {
        testutil::FakeCentre centre;
        centre.mode = testutil::HeartbeatMode::twice;
        netclient_t h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", centre.port(), 2), 0);
        int32_t value = -1;
        // The first copy of the doubled answer satisfies this probe, and the second copy stays
        // unread on the link.
        EXPECT_EQ(probe_active(h, value, 2), 0);
        EXPECT_EQ(value, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the copy is in by now
        // The leftover reply makes the next probe fail as broken. The heartbeat count of 1 shows
        // that the second request was never sent.
        EXPECT_EQ(probe_active(h, value, 2), NETCLIENT_ERR_BROKEN);
        EXPECT_EQ(centre.heartbeats(), 1);
        netclient_disconnect(h);
    }
}
