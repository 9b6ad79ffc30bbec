// The client against scripted loopback centres: request bytes, reply decoding, the
// choice of side, and exchanges that fail.
#include "Common/CcClient/CcServerClient.h"

#include "Common/CcClient/ScriptedCentre.h"
#include "Common/CcClient/SyncProtocol.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using testutil::Bytes;
using testutil::HeartbeatMode;
using testutil::ScriptedCentre;
using testutil::sync_reply;

namespace {

// The same loopback parameters as the peer tests; a back_port of 0 means no backup side.
CcConnectParam params(uint16_t port, uint16_t back_port = 0) {
    CcConnectParam p;
    p.ip = "127.0.0.1";
    p.port = port;
    if (back_port != 0) {
        p.back_ip = "127.0.0.1";
        p.back_port = back_port;
    }
    p.connect_timeout = 2;
    return p;
}

// Wraps a SingleUint32 body in a sync reply whose header carries cmd and val, as the client
// decodes it.
Bytes uint32_reply(int32_t cmd, int32_t val, uint32_t value) {
    proto::SingleUint32 body;
    body.set_value(value);
    return sync_reply(cmd, val, &body);
}

// Polls until `done` holds or `ms` have passed.
bool eventually(const std::function<bool()>& done, int ms) {
    // done is checked before the deadline, so a condition that already holds returns true at once.
    // Otherwise it polls every 10 ms and gives false once ms have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A client on a manager of its own whose passes only the test runs.
struct Fixture {
    ConnectionManager manager{1, std::chrono::seconds(30), false};
};

}  // namespace

// Members are built in declaration order: the centre exists before the client takes its port, and
// impl is bound only after the client is constructed.
class ClientRequests : public ::testing::Test {
protected:
    ScriptedCentre centre;
    Fixture f;
    CcServerClient client{params(centre.port()), f.manager};
    CcServerClientImpl& impl = *client.impl();
};

TEST_F(ClientRequests, MaxTagIdRequestBytesAndReplies) {
    ASSERT_EQ(client.get_connect_result(), 0);
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 1234));
    uint32_t max_id = 99;
    EXPECT_EQ(impl.get_max_tag_id(7, max_id), 0);
    EXPECT_EQ(max_id, 1234u);
    // Command 3, val = the request time-out 5, body SingleInt32 7.
    EXPECT_EQ(centre.last_request(),
              (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x03, 0x18, 0x05, 0x20, 0x02, 0x08, 0x07}));

    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, sync_reply(3, 0));  // no body: 0 and a maximum of 0
    max_id = 99;
    EXPECT_EQ(impl.get_max_tag_id(7, max_id), 0);
    EXPECT_EQ(max_id, 0u);
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 8, 5));  // the centre's code wins
    // A reply with a non-zero val returns that val as the result, even though a body is present.
    EXPECT_EQ(impl.get_max_tag_id(7, max_id), 8);
}

TEST_F(ClientRequests, TimeoutSettingTravelsAsHeaderVal) {
    centre.reply(SYNC_CMD_GET_READ_GROUP_ID, uint32_reply(5, 0, 9));
    // Zero and negative time-outs are not taken, so the next request still carries the default of
    // 5.
    client.set_timeout(0);
    client.set_timeout(-1);
    uint32_t group = 0;
    EXPECT_EQ(impl.get_read_group_id(2, group), 0);
    EXPECT_EQ(centre.last_request()[9], 0x05);  // val: still the default
    client.set_timeout(9);
    EXPECT_EQ(impl.get_read_group_id(2, group), 0);
    EXPECT_EQ(centre.last_request(),
              (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x05, 0x18, 0x09, 0x20, 0x02, 0x08, 0x02}));
    EXPECT_EQ(group, 9u);

    // Without a body the caller's value stays.
    centre.reply(SYNC_CMD_GET_READ_GROUP_ID, sync_reply(5, 0));
    // Preset to 55 because get_read_group_id, unlike get_max_tag_id and get_max_version, keeps the
    // caller's value when the reply has no body.
    group = 55;
    EXPECT_EQ(impl.get_read_group_id(2, group), 0);
    EXPECT_EQ(group, 55u);
}

TEST_F(ClientRequests, RegistrationRequestAndReply) {
    proto::DataNode node;
    node.set_id(42);
    node.set_name("node");
    node.set_address("10.0.0.1");
    node.set_port(70000);  // narrowed to 16 bits
    node.set_bak_address("10.0.0.2");
    node.set_bak_port(9001);
    node.set_desc("10.0.0.254");
    node.set_tag_capacity(5000);
    centre.reply(SYNC_CMD_REG_DATANODE, sync_reply(1, 0, &node));

    DataNodeInfo info;
    EXPECT_EQ(impl.reg_datanode(DataNodeKeyInfo{}, info), 0);
    // An empty key still carries its three fields.
    EXPECT_EQ(centre.last_request(), (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x01, 0x18, 0x05, 0x20, 0x06, 0x0A, 0x00,
                                            0x12, 0x00, 0x18, 0x00}));
    EXPECT_EQ(info.id, 42u);
    EXPECT_EQ(info.name, "node");
    EXPECT_EQ(info.address, "10.0.0.1");
    // 70000 does not fit in 16 bits: 70000 − 65536 = 4464.
    EXPECT_EQ(info.port, 4464);
    EXPECT_EQ(info.bak_address, "10.0.0.2");
    EXPECT_EQ(info.bak_port, 9001);
    EXPECT_EQ(info.desc, "10.0.0.254");
    EXPECT_EQ(info.tag_capacity, 5000);

    // A reply without its body is no registration: the loop must retry.
    centre.reply(SYNC_CMD_REG_DATANODE, sync_reply(1, 0));
    DataNodeInfo fresh;
    // The output is left untouched on this failure: id stays 0 and the address stays empty.
    EXPECT_EQ(impl.reg_datanode(DataNodeKeyInfo{"10.1.1.1", "10.1.1.1", 10}, fresh), ERR_REPLY_TOO_SHORT);
    EXPECT_EQ(fresh.id, 0u);
    EXPECT_TRUE(fresh.address.empty());
    centre.reply(SYNC_CMD_REG_DATANODE, sync_reply(1, 17));
    // With no body but val 17, the centre's code is the result.
    EXPECT_EQ(impl.reg_datanode(DataNodeKeyInfo{}, fresh), 17);
}

TEST_F(ClientRequests, MaxVersionAsksByModuleType) {
    centre.reply(SYNC_CMD_GET_MAX_VERSION, uint32_reply(2, 0, 77));
    uint32_t version = 1;
    EXPECT_EQ(impl.get_max_version(QueryandIDInfo{2, MODULE_SECURITY}, version), 0);
    EXPECT_EQ(version, 77u);
    EXPECT_EQ(centre.last_request(),
              (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x02, 0x18, 0x05, 0x20, 0x04, 0x08, 0x02, 0x10, 0x03}));
    centre.reply(SYNC_CMD_GET_MAX_VERSION, sync_reply(2, 0));
    EXPECT_EQ(impl.get_max_version(QueryandIDInfo{2, MODULE_SECURITY}, version), 0);
    // An empty body zeroes the version, here from 77 to 0.
    EXPECT_EQ(version, 0u);
}

TEST_F(ClientRequests, TagRangeReportCountsOnlyVal) {
    centre.reply(SYNC_CMD_SET_TAG_AVALIABLE, sync_reply(4, 0));
    TagIDRangeInfo range;
    range.range_type = 1;
    range.interval_first = 10;
    range.interval_second = 20;
    range.datanodeid = 2;
    EXPECT_EQ(impl.set_tag_avaliable(range), 0);
    EXPECT_EQ(centre.last_request(), (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x04, 0x18, 0x05, 0x20, 0x0A, 0x08, 0x01,
                                            0x10, 0x00, 0x18, 0x0A, 0x20, 0x14, 0x30, 0x02}));
    range.specify = {5, 6};  // one field-5 entry per element
    proto::SingleUint32 ignored;
    ignored.set_value(3);
    centre.reply(SYNC_CMD_SET_TAG_AVALIABLE, sync_reply(4, 12, &ignored));
    // The reply body is ignored; only val 12 decides the result.
    EXPECT_EQ(impl.set_tag_avaliable(range), 12);
    const Bytes sent = centre.last_request();
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()),
              (Bytes{0x08, 0x01, 0x10, 0x00, 0x18, 0x0A, 0x20, 0x14, 0x28, 0x05, 0x28, 0x06, 0x30, 0x02}));
}

TEST_F(ClientRequests, QueryGivesItemsOnlyOnSuccess) {
    proto::VecResultItem items;
    auto* pt = items.add_member()->mutable_tag()->mutable_pt()->mutable_comm();
    pt->set_tag_id(11);
    pt->set_tag_name("t1");
    items.add_member()->mutable_am_group()->set_id(5);
    auto* user = items.add_member()->mutable_security()->mutable_user();
    user->set_name("u");
    user->set_pwd("p");
    user->set_id(3);
    centre.reply(SYNC_CMD_QUERY_SYNC_ITEM, sync_reply(0, 0, &items));

    // Two stale entries show that the output is cleared before decoding. Three items then come
    // back in the reply's order, each of its own kind.
    std::vector<SyncItem> out(2);  // cleared first
    EXPECT_EQ(impl.query_sync_item(SyncQueryConditionInfo{}, out), 0);
    // Seven fields of value 0: fourteen bytes of body.
    EXPECT_EQ(centre.last_request(), (Bytes{0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x00, 0x18, 0x05, 0x20, 0x0E, 0x08, 0x00,
                                            0x10, 0x00, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00, 0x38, 0x00}));
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[0].tag && out[0].tag->pt);
    EXPECT_EQ(out[0].tag->pt->comm.tag_id, 11u);
    EXPECT_EQ(out[0].tag->pt->comm.tag_name, "t1");
    ASSERT_TRUE(out[1].am_group);
    EXPECT_EQ(out[1].am_group->id, 5u);
    ASSERT_TRUE(out[2].security && out[2].security->user);
    EXPECT_EQ(out[2].security->user->pwd, "p");

    centre.reply(SYNC_CMD_QUERY_SYNC_ITEM, sync_reply(0, 5, &items));  // refused: items dropped
    EXPECT_EQ(impl.query_sync_item(SyncQueryConditionInfo{}, out), 5);
    EXPECT_TRUE(out.empty());
    centre.reply(SYNC_CMD_QUERY_SYNC_ITEM, sync_reply(0, 0));  // nothing to give
    EXPECT_EQ(impl.query_sync_item(SyncQueryConditionInfo{}, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST_F(ClientRequests, QueryRepliesBeyondTheLimitAreRefused) {
    proto::VecResultItem items;
    for (uint32_t id = 1; id <= 3; ++id) items.add_member()->mutable_am_group()->set_id(id);
    // The limit as the centre reads it: its low 32 bits; 0 or below bounds nothing.
    const std::vector<std::pair<int64_t, int32_t>> cases = {
        {2, ERR_REPLY_OVER_LIMIT}, {3, 0}, {0, 0}, {-1, 0}, {(int64_t{1} << 32) + 2, ERR_REPLY_OVER_LIMIT}};
    // Three items go against each limit. A limit of 2 refuses them and empties out, and 3 accepts
    // them. (1 << 32) + 2 = 4294967298 keeps only its low 32 bits, 2, so it also refuses.
    for (const auto& [limit, rc] : cases) {
        centre.reply(SYNC_CMD_QUERY_SYNC_ITEM, sync_reply(0, 0, &items));
        SyncQueryConditionInfo condition;
        condition.limit = limit;
        std::vector<SyncItem> out(1);
        EXPECT_EQ(impl.query_sync_item(condition, out), rc) << limit;
        EXPECT_EQ(out.size(), rc == 0 ? 3u : 0u) << limit;
    }
}

TEST_F(ClientRequests, MalformedRepliesGiveTheDecoderCode) {
    // Header without val (cmd 3 as a padded varint): delivered by the transport, refused
    // by the decoder.
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, {0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x83, 0x80, 0x00, 0x20, 0x02, 0x08, 0x01});
    uint32_t id = 5;
    EXPECT_EQ(impl.get_max_tag_id(1, id), ERR_REPLY_PARSE);
    // A body without its required value.
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, {0x08, 0, 0, 0, 0x08, 0x01, 0x10, 0x03, 0x18, 0x00, 0x20, 0x02, 0x10, 0x01});
    EXPECT_EQ(impl.get_max_tag_id(1, id), ERR_REPLY_PARSE);
    // By the end the id has been reset from its starting 5 to 0.
    EXPECT_EQ(id, 0u);
}

TEST(ClientLinks, RequestWithEmptyFrameOrNoActiveSide) {
    ScriptedCentre main, backup;
    // The main side reports 0 in its heartbeat and the backup sends heartbeats without a body.
    // Neither is active, yet the connect result is still 0.
    main.sides().heartbeat_value = 0;
    backup.sides().mode = HeartbeatMode::no_body;
    Fixture f;
    CcServerClient client(params(main.port(), backup.port()), f.manager);
    EXPECT_EQ(client.get_connect_result(), 0);  // usable, but neither side is active
    uint32_t id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), ERR_NO_ACTIVE_SERVER);
    CcRequest empty;
    // An empty request is refused with its own code, before any side is chosen.
    EXPECT_EQ(client.impl()->send_and_receive(empty), ERR_EMPTY_REQUEST);

    // Once a pass marks a side, requests go there.
    backup.sides().mode = HeartbeatMode::answer;
    backup.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 300));
    f.manager.monitor().check_all_links();
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), 0);
    EXPECT_EQ(id, 300u);
    // Once the pass marks the backup active, the request goes only there; the main side has
    // received nothing.
    EXPECT_TRUE(main.requests().empty());
}

TEST(ClientLinks, MainDownWithoutBackup) {
    Fixture f;
    // With no backup, a closed port makes the connect fail, and later requests find no active
    // side.
    CcServerClient client(params(testutil::closed_port()), f.manager);
    EXPECT_EQ(client.get_connect_result(), NETCLIENT_ERR_CONNECT);
    uint32_t v = 0;
    EXPECT_EQ(client.impl()->get_max_version(QueryandIDInfo{}, v), ERR_NO_ACTIVE_SERVER);
}

TEST(ClientLinks, HostNamesAreResolvedOnce) {
    ScriptedCentre centre;
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 1));
    Fixture f;
    CcConnectParam p = params(centre.port());
    p.ip = "localhost";
    CcServerClient client(p, f.manager);
    EXPECT_EQ(client.get_connect_result(), 0);
    uint32_t id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), 0);

    // A name that resolves to nothing gives NETCLIENT_ERR_INVALID_ARG. normalize_host_address
    // leaves both a dotted address and an empty string unchanged.
    p.ip = "no-such-host.invalid";  // resolves to nothing: an empty address
    CcServerClient lost(p, f.manager);
    EXPECT_EQ(lost.get_connect_result(), NETCLIENT_ERR_INVALID_ARG);
    EXPECT_EQ(normalize_host_address("10.0.0.9"), "10.0.0.9");
    EXPECT_EQ(normalize_host_address(""), "");
}

TEST(ClientLinks, TimedOutRequestNeverGetsTheStaleReply) {
    ScriptedCentre centre;
    // The first answer comes after the client gave up; later ones echo the asked id.
    std::atomic<int> asked{0};
    centre.script(SYNC_CMD_GET_MAX_TAG_ID,
                  {{}, {}, [&](const Bytes& request) {
                       // The lambda echoes the request's last byte as the node. The ids used here
                       // are small, so that byte is the whole id.
                       const uint32_t node = request.back();
                       // 1300 ms is longer than the 1 s time-out; the 500 ms wait afterwards puts
                       // the late reply on the link before the second request.
                       if (asked++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
                       return uint32_reply(3, 0, node);
                   }});
    Fixture f;
    CcServerClient client(params(centre.port()), f.manager);
    client.set_timeout(1);
    uint32_t id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), NETCLIENT_ERR_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late reply is in by now
    // The link is refused as broken, so id 2 never receives the stale reply to id 1. The pass
    // reopens the link, and id 3 is echoed back.
    EXPECT_EQ(client.impl()->get_max_tag_id(2, id), NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(id, 0u);
    f.manager.monitor().check_all_links();  // reopens the link
    EXPECT_EQ(client.impl()->get_max_tag_id(3, id), 0);
    EXPECT_EQ(id, 3u);
}

TEST(ClientLinks, HeartbeatsAndRequestsOnOneSideNeverSwapReplies) {
    ScriptedCentre main, backup;
    main.script(SYNC_CMD_GET_MAX_TAG_ID, {{}, {}, [](const Bytes& request) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                              return uint32_reply(3, 0, request.back());
                                          }});
    Fixture f;
    CcServerClient client(params(main.port(), backup.port()), f.manager);
    ASSERT_EQ(f.manager.monitor().main_worker().load(), 1u);
    std::atomic<bool> done{false};
    // Passes run in a loop on another thread, so heartbeats and requests interleave on the same
    // link.
    std::thread monitor([&] {
        while (!done) f.manager.monitor().check_all_links();
    });
    int wrong = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t id = 0;
        const uint32_t node = i % 100 + 1;
        // Ids 1..100 are each asked twice. A reply for another id, or any failure, counts as
        // wrong.
        if (client.impl()->get_max_tag_id(static_cast<int32_t>(node), id) != 0 || id != node) ++wrong;
    }
    done = true;
    monitor.join();
    EXPECT_EQ(wrong, 0);
    // More than one heartbeat shows that passes really ran alongside the requests.
    EXPECT_GT(main.sides().heartbeats(), 1);
}

TEST(ClientLinks, ClientsOfOneEndpointShareItsConnection) {
    ScriptedCentre centre;
    Fixture f;
    auto a = std::make_unique<CcServerClient>(params(centre.port()), f.manager);
    auto b = std::make_unique<CcServerClient>(params(centre.port()), f.manager);
    // Two clients of one endpoint opened only one connection.
    EXPECT_EQ(centre.sides().accepted_at_least(1), 1);
    a.reset();
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 4));
    uint32_t id = 0;
    // The remaining client still works after the other is destroyed. Once both are gone the
    // worker's load drops to 0.
    EXPECT_EQ(b->impl()->get_max_tag_id(1, id), 0);
    b.reset();
    EXPECT_EQ(f.manager.monitor().main_worker().load(), 0u);
}

// What a centre answers a query (command 0) with, and what the client makes of it.
TEST(ClientInStep, OnlyTheRequestsCommandAnswersItAndAnOutOfStepLinkIsRemade) {
    proto::SingleUint32 version;
    version.set_value(48);
    proto::VecResultItem one_user;
    one_user.add_member()->mutable_security()->mutable_user()->set_id(3);
    struct Case {
        const char* name;
        Bytes reply;
        int32_t result;
        size_t items;
        bool link_kept;
    };
    // Replies that leave the link out of step give NETCLIENT_ERR_FRAMING and empty the preset
    // items. A header-only error under another command returns its val, here 990001, and keeps the
    // link.
    const std::vector<Case> cases = {
        {"its own command", sync_reply(0, 0, &one_user), 0, 1, true},
        {"an empty set under its own command", sync_reply(0, 0), 0, 0, true},
        {"another command's body", sync_reply(2, 0, &version), NETCLIENT_ERR_FRAMING, 0, false},
        {"another command's error, header alone", sync_reply(3, 990001), 990001, 0, true},
        {"another command, header alone, no error", sync_reply(3, 0), NETCLIENT_ERR_FRAMING, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCentre centre;
        centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 7));
        Fixture f;
        CcServerClient client(params(centre.port()), f.manager);
        centre.reply(SYNC_CMD_QUERY_SYNC_ITEM, c.reply);
        std::vector<SyncItem> items(5);
        EXPECT_EQ(client.impl()->query_sync_item(SyncQueryConditionInfo{}, items), c.result);
        EXPECT_EQ(items.size(), c.items);
        uint32_t id = 0;
        // A dropped link refuses the next request as broken. After the pass the centre has
        // accepted a second connection, so the count is 2 instead of 1.
        EXPECT_EQ(client.impl()->get_max_tag_id(1, id), c.link_kept ? 0 : NETCLIENT_ERR_BROKEN);
        f.manager.monitor().check_all_links();
        EXPECT_EQ(client.impl()->get_max_tag_id(1, id), 0);
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(centre.sides().accepted_at_least(1), c.link_kept ? 1 : 2);
    }
}

TEST(ClientInStep, ASecondReplyToOneRequestBreaksTheLinkBeforeTheNextRequest) {
    ScriptedCentre centre;
    const Bytes version = uint32_reply(2, 0, 31);
    Bytes twice = version;
    twice.insert(twice.end(), version.begin(), version.end());
    centre.reply(SYNC_CMD_GET_MAX_VERSION, twice);
    centre.reply(SYNC_CMD_GET_MAX_TAG_ID, uint32_reply(3, 0, 9));
    Fixture f;
    CcServerClient client(params(centre.port()), f.manager);
    uint32_t value = 0;
    // The first copy answers this request. The second copy arrives unasked and marks the link out
    // of step.
    EXPECT_EQ(client.impl()->get_max_version(QueryandIDInfo{1, 3}, value), 0);
    EXPECT_EQ(value, 31u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the copy is in by now
    EXPECT_EQ(client.impl()->get_max_tag_id(1, value), NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(value, 0u);
    // The refused request was never sent, so the centre holds only the max-version request.
    EXPECT_EQ(centre.requests().size(), 1u) << "nothing is sent on an out-of-step link";
    f.manager.monitor().check_all_links();
    EXPECT_EQ(client.impl()->get_max_tag_id(1, value), 0);
    EXPECT_EQ(value, 9u);
}

TEST(ClientInStep, ALostLinkWakesTheMonitorWhichRemakesItWithinSeconds) {
    ScriptedCentre centre;
    std::atomic<int> asked{0};
    centre.script(SYNC_CMD_GET_MAX_TAG_ID, {{}, {}, [&](const Bytes&) {
                                                if (asked++ == 0)
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                                return uint32_reply(3, 0, 4);
                                            }});
    // The monitor's own round is far away: only the wake-up can remake the link in time.
    ConnectionManager manager(1, std::chrono::seconds(60), true);
    CcServerClient client(params(centre.port()), manager);
    // The test waits for the first pass, so the link exists before the time-out.
    ASSERT_TRUE(eventually([&] { return manager.monitor().main_worker().passes() >= 1; }, 5000));
    client.set_timeout(1);
    uint32_t id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), NETCLIENT_ERR_TIMEOUT);
    // A second accepted connection shows that the monitor remade the link on its own, without a
    // test-run pass.
    EXPECT_TRUE(eventually([&] { return centre.sides().accepted() >= 2; }, 10000));
    EXPECT_TRUE(eventually(
        [&] { return client.impl()->get_max_tag_id(1, id) == 0 && id == 4; }, 10000));
}

TEST(ClientStop, InterruptEndsTheRequestInFlightAndEveryLaterOne) {
    ScriptedCentre centre;  // never answers a sync request
    Fixture f;
    CcServerClient client(params(centre.port()), f.manager);
    // A 60 s time-out makes the only way out within 10 s the interrupt sent from the other thread
    // after 300 ms.
    client.set_timeout(60);
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.interrupt();
    });
    uint32_t id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), NETCLIENT_ERR_CLOSED);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Even on a link made again, nothing more goes out.
    f.manager.monitor().check_all_links();
    const size_t sent = centre.requests().size();
    // After an interrupt, requests fail as broken even on a reopened link, and the centre's
    // request count does not grow.
    EXPECT_EQ(client.impl()->get_max_tag_id(1, id), NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(centre.requests().size(), sent);
}
