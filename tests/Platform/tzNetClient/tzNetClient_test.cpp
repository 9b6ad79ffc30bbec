/*
 * Exercises the netclient transport against scripted loopback peers: argument checks, connecting,
 * frame exchange, framing errors, time-outs, in-step request and reply checking, and shutdown.
 * Frames are built here as a four-byte little-endian Header length, then a Header of varint fields
 * 1 to 4 (class, command, val, body size), then the body; put_varint, header, prefixed and frame
 * compose these pieces. Each test starts a ScriptedServer whose handler plays the peer's side,
 * then drives a Link through netclient_send, recv_frame and link_up. FramingCase tables pair the
 * bytes a peer writes with the code and frame that one receive must give. expect_received also
 * checks that any failed receive leaves the link broken for every later call.
 */
#include "Platform/tzNetClient/tzNetClient.h"

#include "Platform/tzNetClient/ScriptedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

using testutil::Bytes;
using testutil::ScriptedServer;

// Emits 7 bits at a time, lowest group first, with the high bit set on every byte but the last;
// for example, 300 gives 0xAC 0x02.
void put_varint(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// Header fields as int32 varints (negative values take ten bytes, as on the wire).
Bytes header(int32_t cls, int32_t cmd, int32_t val, int32_t body_size) {
    Bytes h;
    const int32_t fields[] = {cls, cmd, val, body_size};
    for (int i = 0; i < 4; ++i) {
        // The key (i + 1) << 3 is field number i + 1 with wire type 0, so the four keys are 0x08,
        // 0x10, 0x18 and 0x20.
        h.push_back(static_cast<uint8_t>((i + 1) << 3));
        // Widening through int64_t sign-extends, so -1 becomes 2^64 - 1 and takes all ten varint
        // bytes, which exercises the receiver's skipping of long varints.
        put_varint(h, static_cast<uint64_t>(static_cast<int64_t>(fields[i])));
    }
    return h;
}

// The prefix carries only the Header's length, never the body's; the receiver learns the body
// length from the body_size field inside the Header.
Bytes prefixed(const Bytes& head, const Bytes& body = {}) {
    const uint32_t n = static_cast<uint32_t>(head.size());
    Bytes f;
    f.reserve(4 + head.size() + body.size());
    // Little-endian: an 8-byte Header gives 08 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) f.push_back(static_cast<uint8_t>(n >> shift));
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Always class 1 and val 0, with body_size taken from the body so the frame is self-consistent.
Bytes frame(int32_t cmd, const Bytes& body) {
    return prefixed(header(1, cmd, 0, static_cast<int32_t>(body.size())), body);
}

Bytes raw_prefix(int32_t h) {
    // Writes a Header length with no Header after it; the cast turns -1 into FF FF FF FF, so the
    // negative-length case is a genuine 32-bit pattern.
    const uint32_t n = static_cast<uint32_t>(h);
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Owns a connected handle.
struct Link {
    netclient_t h = nullptr;
    // Also runs when connect failed and h is still null, which BadArgumentsAreErrors shows returns
    // 0.
    ~Link() { netclient_disconnect(h); }
};

int connect_to(Link& link, const ScriptedServer& server, int32_t timeout = 2) {
    return netclient_connect(&link.h, "127.0.0.1", server.port(), timeout);
}

struct Received {
    int code = -1;
    Bytes bytes;
};

Received recv_frame(netclient_t h, int32_t timeout = 2) {
    // A non-null sentinel, so that a failed receive is seen to reset buf to nullptr rather than
    // leave it untouched.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    int32_t len = -1;
    Received r;
    r.code = netclient_recv(h, &buf, &len, timeout);
    if (r.code == 0) {
        r.bytes.assign(buf, buf + len);
    } else {
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(len, 0);
    }
    // Freed on both paths; on failure buf is expected to be null, which netclient_free accepts.
    netclient_free(buf);
    return r;
}

bool link_up(netclient_t h) {
    // The sentinel 0xEE shows whether the call wrote status at all; any non-zero value counts as
    // up.
    uint8_t status = 0xEE;
    EXPECT_EQ(netclient_test_connection(h, &status, 1), 0);
    return status != 0;
}

}  // namespace

TEST(NetClientArgs, BadArgumentsAreErrors) {
    netclient_t h = nullptr;
    EXPECT_EQ(netclient_connect(nullptr, "127.0.0.1", 1, 1), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(netclient_connect(&h, nullptr, 1, 1), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(netclient_connect(&h, "", 1, 1), NETCLIENT_ERR_INVALID_ARG);
    // Port 0 and 70000 fall outside 1..65535 and are rejected before any socket is opened.
    EXPECT_EQ(netclient_connect(&h, "127.0.0.1", 0, 1), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(netclient_connect(&h, "127.0.0.1", 70000, 1), NETCLIENT_ERR_INVALID_ARG);
    // Every rejected connect must leave the out-handle null.
    EXPECT_EQ(h, nullptr);

    const uint8_t byte = 0;
    uint8_t* buf = nullptr;
    int32_t len = 0;
    uint8_t status = 1;
    EXPECT_EQ(netclient_send(nullptr, &byte, 1, 1), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(netclient_recv(nullptr, &buf, &len, 1), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(netclient_test_connection(nullptr, &status, 1), NETCLIENT_ERR_INVALID_ARG);
    // With a null handle, status is still written, and it reads as down (0).
    EXPECT_EQ(status, 0);
    EXPECT_EQ(netclient_disconnect(nullptr), 0);
    netclient_free(nullptr);
}

TEST(NetClientConnect, RefusedPortAndUnknownHostFail) {
    // A port that was just ours and is closed now refuses.
    uint16_t port;
    {
        // The server is destroyed at the end of this scope, so its port is no longer listened on
        // when connect tries it.
        ScriptedServer s([](int) {});
        port = s.port();
    }
    netclient_t h = nullptr;
    EXPECT_EQ(netclient_connect(&h, "127.0.0.1", port, 1), NETCLIENT_ERR_CONNECT);
    // Names under the reserved .invalid domain never resolve, which separates a resolve failure
    // from a connect failure.
    EXPECT_EQ(netclient_connect(&h, "no-such-host.invalid", port, 1), NETCLIENT_ERR_RESOLVE);
    EXPECT_EQ(h, nullptr);
}

TEST(NetClientConnect, HostNameIsResolved) {
    // The handler keeps the socket open until the client closes it, so link_up sees a live peer.
    ScriptedServer s([](int fd) { testutil::wait_for_close(fd); });
    Link link;
    ASSERT_EQ(netclient_connect(&link.h, "localhost", s.port(), 2), 0);
    ASSERT_NE(link.h, nullptr);
    EXPECT_TRUE(link_up(link.h));
}

TEST(NetClientExchange, RequestAndReplyRoundTrip) {
    // Echo server: every frame read is written back.
    ScriptedServer s([](int fd) {
        // The echo loop ends when a read times out or fails, or when a write fails, which happens
        // once the Link disconnects.
        for (;;) {
            const Bytes f = testutil::read_frame(fd);
            if (f.empty() || !testutil::write_all(fd, f)) return;
        }
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    // The 14-byte sync request of command 3 with body 7, then a header-only frame.
    const Bytes sync = {0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x03, 0x18, 0x05, 0x20, 0x02, 0x08, 0x07};
    const Bytes heartbeat = {0x09, 0, 0, 0, 0x08, 0x00, 0x10, 0xC3, 0x03, 0x18, 0x03, 0x20, 0x00};
    // Each frame must come back byte for byte, Header and all, before the next one is sent.
    for (const Bytes& f : {sync, heartbeat}) {
        ASSERT_EQ(netclient_send(link.h, f.data(), static_cast<uint32_t>(f.size()), 2), 0);
        const Received r = recv_frame(link.h);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.bytes, f);
    }
    EXPECT_TRUE(link_up(link.h));
}

TEST(NetClientExchange, LargeFrameSurvivesPartialWritesAndReads) {
    ScriptedServer s([](int fd) {
        const Bytes f = testutil::read_frame(fd, 20000);
        testutil::write_all(fd, f);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    // 8 MiB is far more than one send or recv moves, so both directions must loop over partial
    // transfers; it stays under read_frame's 64 MiB body bound.
    Bytes body(8 << 20);
    // Multiplying by 131 varies the bytes, so a dropped or reordered chunk shows up as a mismatch.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 131);
    const Bytes f = frame(0, body);
    ASSERT_EQ(netclient_send(link.h, f.data(), static_cast<uint32_t>(f.size()), 10), 0);
    const Received r = recv_frame(link.h, 10);
    ASSERT_EQ(r.code, 0);
    // EXPECT_TRUE rather than EXPECT_EQ keeps gtest from printing two 8 MiB vectors on a mismatch.
    EXPECT_TRUE(r.bytes == f);
}

// What the peer writes, and what one receive must give for it.
struct FramingCase {
    const char* name;
    Bytes wire;
    bool close_after;  // end the stream after writing
    int expected;
    Bytes delivered;  // the frame handed out when expected == 0
};

// One receive gives what the case says; a failed one breaks the link for good, so the
// next frame cannot be sent.
void expect_received(netclient_t h, const FramingCase& c, const Bytes& next) {
    // Only one receive decides the case; for a success the link must still test up.
    const Received r = recv_frame(h);
    EXPECT_EQ(r.code, c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(r.bytes, c.delivered);
        EXPECT_TRUE(link_up(h));
        return;
    }
    // After the first failure, both receive and send report BROKEN, whatever the first code was.
    EXPECT_EQ(recv_frame(h).code, NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(netclient_send(h, next.data(), static_cast<uint32_t>(next.size()), 1), NETCLIENT_ERR_BROKEN);
    EXPECT_FALSE(link_up(h));
}

TEST(NetClientFraming, EachMalformedStreamGivesItsCode) {
    const Bytes body = {0x08, 0x07};
    const Bytes good = frame(3, body);
    // cmd 451 as a padded varint brings the Header to the minimum of 8 bytes.
    const Bytes no_val = prefixed({0x08, 0x01, 0x10, 0xC3, 0x83, 0x00, 0x20, 0x02}, body);
    Bytes no_body_size_head = {0x08, 0x01, 0x10, 0x03, 0x18, 0x05, 0x18, 0x05};
    // Every 0xFF byte has its continuation bit set, so no varint ever ends inside these ten bytes.
    Bytes bad_varint_head(10, 0xFF);
    // Cases with close_after false keep the stream open, so their error must come from the bytes
    // themselves and not from the end of the stream.
    const std::vector<FramingCase> cases = {
        {"whole frame", good, false, 0, good},
        {"header alone", prefixed(header(1, 4, 300, 0)), false, 0, prefixed(header(1, 4, 300, 0))},
        {"val missing is the decoder's business", no_val, false, 0, no_val},
        {"zero header length", raw_prefix(0), false, NETCLIENT_ERR_FRAMING, {}},
        {"header length below the minimum", concat(raw_prefix(7), Bytes(7, 0x08)), false, NETCLIENT_ERR_FRAMING, {}},
        {"negative header length", raw_prefix(-1), false, NETCLIENT_ERR_FRAMING, {}},
        {"header length above the maximum", raw_prefix(45), false, NETCLIENT_ERR_FRAMING, {}},
        {"header length of 1000", raw_prefix(1000), false, NETCLIENT_ERR_FRAMING, {}},
        {"body_size missing", prefixed(no_body_size_head), false, NETCLIENT_ERR_FRAMING, {}},
        {"negative body_size", prefixed(header(1, 0, 0, -5)), false, NETCLIENT_ERR_FRAMING, {}},
        {"body_size above the bound", prefixed(header(1, 0, 0, NETCLIENT_MAX_BODY + 1)), false,
         NETCLIENT_ERR_FRAMING, {}},
        {"header bytes are no valid encoding", prefixed(bad_varint_head), false, NETCLIENT_ERR_FRAMING, {}},
        {"stream ends inside the prefix", {0x09, 0x00}, true, NETCLIENT_ERR_CLOSED, {}},
        {"stream ends inside the header", {0x09, 0x00, 0x00, 0x00, 0x08, 0x01}, true, NETCLIENT_ERR_CLOSED, {}},
        {"body cut short", prefixed(header(1, 0, 0, 10), {1, 2, 3}), true, NETCLIENT_ERR_CLOSED, {}},
        {"nothing at all", {}, true, NETCLIENT_ERR_CLOSED, {}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference; it lives in cases for the whole iteration.
        ScriptedServer s([&c](int fd) {
            testutil::write_all(fd, c.wire);
            if (!c.close_after) testutil::wait_for_close(fd);
        });
        // Declared after the server so it is destroyed first; its disconnect ends the handler's
        // wait_for_close before the server's destructor joins that handler.
        Link link;
        ASSERT_EQ(connect_to(link, s), 0);
        expect_received(link.h, c, good);
    }
}

TEST(NetClientFraming, FrameTrickledOneByteAtATimeArrivesWhole) {
    // header(1, 0, 0, 300) is 9 bytes, since 300 needs two varint bytes, so 313 bytes arrive about
    // 200 µs apart, roughly 63 ms in sleeps, well inside the 5 s receive.
    const Bytes f = frame(0, Bytes(300, 0x5A));
    ScriptedServer s([&f](int fd) {
        for (uint8_t b : f) {
            testutil::write_all(fd, {b});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        testutil::wait_for_close(fd);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    const Received r = recv_frame(link.h, 5);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.bytes, f);
}

TEST(NetClientFraming, TwoFramesInOneSegmentAreDeliveredOneByOne) {
    const Bytes first = frame(2, {0x08, 0x2A});
    const Bytes second = prefixed(header(1, 4, 0, 0));
    ScriptedServer s([&](int fd) {
        // Both frames go out in one write, so the first receive must keep the surplus bytes for
        // the second receive rather than drop them.
        testutil::write_all(fd, concat(first, second));
        testutil::wait_for_close(fd);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    // Order matters: the second receive must be served from bytes already buffered.
    EXPECT_EQ(recv_frame(link.h).bytes, first);
    EXPECT_EQ(recv_frame(link.h).bytes, second);
}

TEST(NetClientTimeout, LateReplyIsNeverTakenForTheNextOne) {
    std::promise<void> late_sent;
    ScriptedServer s([&](int fd) {
        // First request: answered after the client gave up. Second: answered at once.
        const Bytes req = testutil::read_frame(fd);
        // 1300 ms is past the client's one-second receive time-out, so the reply lands after the
        // client gave up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        testutil::write_all(fd, frame(3, {0x08, 0x01}));
        late_sent.set_value();
        // Empty when the client sends nothing within a second, and then nothing is answered.
        const Bytes next = testutil::read_frame(fd, 1000);
        if (!next.empty()) testutil::write_all(fd, frame(3, {0x08, 0x02}));
        testutil::wait_for_close(fd);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    const Bytes req = frame(3, {0x08, 0x05});
    ASSERT_EQ(netclient_send(link.h, req.data(), static_cast<uint32_t>(req.size()), 1), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv_frame(link.h, 1).code, NETCLIENT_ERR_TIMEOUT);
    // 900 ms rather than 1000 ms leaves slack for timer rounding while still proving the receive
    // waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    // Ensures the stale reply sits in the stream before the next send, so the test would catch a
    // client that took it as the next answer.
    late_sent.get_future().wait();
    // A time-out leaves the link broken, so the second request is refused before anything is sent.
    EXPECT_EQ(netclient_send(link.h, req.data(), static_cast<uint32_t>(req.size()), 1), NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(recv_frame(link.h, 1).code, NETCLIENT_ERR_BROKEN);
    EXPECT_FALSE(link_up(link.h));
}

TEST(NetClientTimeout, SendToAPeerThatNeverReadsTimesOut) {
    // The handler never reads but holds the socket for up to 10 s, so the client's writes only
    // fill buffers.
    ScriptedServer s([](int fd) { testutil::wait_for_close(fd, 10000); });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    // With the peer not reading, 24 MiB cannot drain, so the send must stop at its one-second
    // limit.
    const Bytes big = frame(0, Bytes(24 << 20, 0));  // well beyond both socket buffers
    EXPECT_EQ(netclient_send(link.h, big.data(), static_cast<uint32_t>(big.size()), 1), NETCLIENT_ERR_TIMEOUT);
    EXPECT_FALSE(link_up(link.h));
}

TEST(NetClientTest, ClosedPeerOrUnaskedBytesMeanDown) {
    {
        // The handler returns at once, so its socket is closed as soon as the server accepts.
        ScriptedServer s([](int) {});  // closes at once
        Link link;
        ASSERT_EQ(connect_to(link, s), 0);
        // stop joins the handler, so the peer's end is closed before link_up runs.
        s.stop();
        EXPECT_FALSE(link_up(link.h));
        // Writing to a closed peer fails without a signal ending the process.
        const Bytes f = frame(0, {});
        int r = 0;
        // A first write to a closed TCP peer may still be accepted locally, so up to three
        // attempts are made for the error to surface.
        for (int i = 0; i < 3 && r == 0; ++i) r = netclient_send(link.h, f.data(), static_cast<uint32_t>(f.size()), 1);
        EXPECT_NE(r, 0);
    }
    {
        std::promise<void> written;
        ScriptedServer s([&](int fd) {
            testutil::write_all(fd, frame(3, {0x08, 0x01}));
            written.set_value();
            testutil::wait_for_close(fd);
        });
        Link link;
        ASSERT_EQ(connect_to(link, s), 0);
        written.get_future().wait();
        // Gives the unasked frame time to arrive, so link_up finds bytes waiting that no request
        // asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(link_up(link.h));
        EXPECT_EQ(recv_frame(link.h).code, NETCLIENT_ERR_BROKEN);
    }
}

TEST(NetClientHeader, BodySizeParser) {
    int32_t size = -1;
    // val -1 takes ten bytes, so the parser must step over a full-length varint before it reaches
    // body_size.
    const Bytes h = header(1, 2, -1, 77);
    EXPECT_TRUE(netclient_parse_body_size(h.data(), static_cast<int32_t>(h.size()), &size));
    EXPECT_EQ(size, 77);
    // The last body_size wins, as in any proto2 parse; unknown fields are skipped.
    Bytes extra = concat(header(1, 2, 3, 4), {0x2A, 0x02, 0x01, 0x02, 0x20, 0x09});
    EXPECT_TRUE(netclient_parse_body_size(extra.data(), static_cast<int32_t>(extra.size()), &size));
    EXPECT_EQ(size, 9);
    const Bytes wrong_type = {0x08, 0x01, 0x22, 0x00};  // field 4 as bytes
    EXPECT_FALSE(netclient_parse_body_size(wrong_type.data(), 4, &size));
    const Bytes overlong = {0x2A, 0x05, 0x01};  // length beyond the end
    EXPECT_FALSE(netclient_parse_body_size(overlong.data(), 3, &size));
    // A null buffer of length 0 has no body_size to find and must report false.
    EXPECT_FALSE(netclient_parse_body_size(nullptr, 0, &size));
}

// A request of command 3, and what one receive after it must give for each reply.
TEST(NetClientInStep, AReplyUnderAnotherCommandIsTakenOnlyAsAnError) {
    const Bytes body = {0x08, 0x07};
    // A header-only frame under command 5 with a non-zero val of 17.
    const Bytes error_elsewhere = prefixed(header(1, 5, 17, 0));
    const std::vector<FramingCase> cases = {
        {"the request's command with a body", frame(3, body), false, 0, frame(3, body)},
        {"the request's command, header alone", prefixed(header(1, 3, 0, 0)), false, 0,
         prefixed(header(1, 3, 0, 0))},
        {"another command with a body", frame(2, body), false, NETCLIENT_ERR_FRAMING, {}},
        {"another class with a body", prefixed(header(0, 3, 0, 2), body), false, NETCLIENT_ERR_FRAMING, {}},
        {"another command's error, header alone", error_elsewhere, false, 0, error_elsewhere},
        {"another command, header alone, no error", prefixed(header(1, 5, 0, 0)), false, NETCLIENT_ERR_FRAMING,
         {}},
    };
    const Bytes request = frame(3, {0x08, 0x05});
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler answers only after reading the request, so the reply always follows the
        // send.
        ScriptedServer s([&c](int fd) {
            // Returning closes the socket, which the test would see as a failed receive rather
            // than a hang.
            if (testutil::read_frame(fd).empty()) return;
            testutil::write_all(fd, c.wire);
            testutil::wait_for_close(fd);
        });
        Link link;
        ASSERT_EQ(connect_to(link, s), 0);
        ASSERT_EQ(netclient_send(link.h, request.data(), static_cast<uint32_t>(request.size()), 2), 0);
        expect_received(link.h, c, request);
    }
}

TEST(NetClientInStep, BytesWaitingBeforeARequestBreakTheLinkAndNothingIsSent) {
    // A second copy of the first reply: it sits in the stream when the next request is due.
    std::promise<void> doubled;
    std::promise<Bytes> second_request;
    ScriptedServer s([&](int fd) {
        // The same reply is written twice in one go; the first receive consumes only one copy.
        const Bytes reply = frame(3, {0x08, 0x01});
        if (testutil::read_frame(fd).empty()) return;
        testutil::write_all(fd, concat(reply, reply));
        doubled.set_value();
        // Waits up to one second for the second request; an empty result means the client sent
        // nothing.
        second_request.set_value(testutil::read_frame(fd, 1000));
        testutil::wait_for_close(fd);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    const Bytes request = frame(3, {0x08, 0x05});
    ASSERT_EQ(netclient_send(link.h, request.data(), static_cast<uint32_t>(request.size()), 2), 0);
    EXPECT_EQ(recv_frame(link.h).code, 0);
    doubled.get_future().wait();
    // The 50 ms wait is what makes the copy already readable when the send checks the stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the copy is in by now
    EXPECT_EQ(netclient_send(link.h, request.data(), static_cast<uint32_t>(request.size()), 2),
              NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(recv_frame(link.h).code, NETCLIENT_ERR_BROKEN);
    EXPECT_FALSE(link_up(link.h));
    // Proves the refused send wrote no bytes to the peer.
    EXPECT_TRUE(second_request.get_future().get().empty());
}

TEST(NetClientShutdown, EndsAReceiveBlockedOnAnotherThread) {
    ScriptedServer s([](int fd) {
        // The handler reads the request and then waits up to 30 s for the client to close, so
        // nothing ever wakes the receive except shutdown.
        testutil::read_frame(fd);  // and never answer
        testutil::wait_for_close(fd, 30000);
    });
    Link link;
    ASSERT_EQ(connect_to(link, s), 0);
    const Bytes request = frame(3, {0x08, 0x05});
    ASSERT_EQ(netclient_send(link.h, request.data(), static_cast<uint32_t>(request.size()), 30), 0);
    const auto start = std::chrono::steady_clock::now();
    // Runs on another thread, since the receive would otherwise block this one for up to 30 s.
    auto blocked = std::async(std::launch::async, [&] { return recv_frame(link.h, 30).code; });
    // Gives the receive time to be blocked in its wait before shutdown runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(netclient_shutdown(link.h), 0);
    // A receive ended by shutdown reports CLOSED, and the 10 s bound shows it did not run to its
    // own 30 s limit.
    EXPECT_EQ(blocked.get(), NETCLIENT_ERR_CLOSED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(netclient_send(link.h, request.data(), static_cast<uint32_t>(request.size()), 1), NETCLIENT_ERR_BROKEN);
    EXPECT_FALSE(link_up(link.h));
    // Shutdown with a null handle is accepted and returns 0.
    EXPECT_EQ(netclient_shutdown(nullptr), 0);
}
