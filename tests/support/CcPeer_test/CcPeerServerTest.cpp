// The peer over loopback, seen by a raw-socket client: each command's answer,
// each fault mode, and the transport controls.
#include <gtest/gtest.h>

#include <thread>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"
#include "CcPeer/CcPeerRawClient.h"

namespace ccpeer {
namespace {

using namespace std::chrono_literals;


// The node id the data set is generated for and that every request names.
constexpr int32_t kNode = 7;

// Twenty tags in blocks of four, so ids 1..4 are pt, 5..8 am, 9..12 st, 13..16 ca and 17..20 spc;
// the read group is 3.
CcPeerDataSet sample() {
    GeneratorOptions o;
    o.tags = 20;
    o.block = 4;
    o.datanode_id = kNode;
    o.read_group_id = 3;
    return generate_data_set(o);
}

proto::SingleInt32 node_body() {
    proto::SingleInt32 m;
    m.set_value(kNode);
    return m;
}

// Builds the wire form of a sync query for kNode; reserve1 is the highest-id field the data set
// reads for updates.
proto::SyncQueryCondition query(int32_t module, int32_t limit, uint32_t first, uint32_t second,
                                uint32_t reserve1 = 0) {
    proto::SyncQueryCondition q;
    q.set_module(module);
    q.set_limit(limit);
    q.set_interval_first(first);
    q.set_interval_second(second);
    q.set_datanodeid(kNode);
    q.set_reserve1(reserve1);
    q.set_reserve2(0);
    return q;
}

// A body that fails to parse is reported as a test failure, but the field's default is still
// returned so the caller's check can run.
uint32_t single_uint32(const ReplyFrame& f) {
    proto::SingleUint32 m;
    EXPECT_TRUE(m.ParseFromString(f.body));
    return m.value();
}

// Each test gets a fresh peer over the sample set, started and listening before the test body
// runs.
class CcPeerServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()); }
    CcPeer peer{sample()};
};

// Sync class 1 commands, as these calls use them: 1 registers, 2 asks a module's version, 3 the
// highest tag id, 4 reports a tag id range and 5 asks the read group.
TEST_F(CcPeerServer, AnswersTheNodeValuesAndRecordsWhatClientsSent) {
    RawClient c(peer.port());
    ASSERT_TRUE(c.connected());

    proto::DataNodeKey key;
    key.set_ip("127.0.0.1");
    key.set_host_name("127.0.0.1");
    key.set_tag_num(500);
    auto reg = c.call(1, 1, key);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->header.val(), 0);
    proto::DataNode node;
    ASSERT_TRUE(node.ParseFromString(reg->body));
    EXPECT_EQ(node.id(), static_cast<uint32_t>(kNode));
    EXPECT_EQ(node.address(), "127.0.0.1");
    // The node is told to use the peer's own address and port.
    EXPECT_EQ(node.port(), peer.port());
    EXPECT_EQ(node.bak_port(), 0);  // no partner: no backup side

    auto max_id = c.call(1, 3, node_body());
    ASSERT_TRUE(max_id);
    EXPECT_EQ(single_uint32(*max_id), 20u);
    auto read_group = c.call(1, 5, node_body());
    ASSERT_TRUE(read_group);
    EXPECT_EQ(single_uint32(*read_group), 3u);

    // Modules 0..4 are each asked for their version, and each must match the centre's own
    // max_version.
    for (int32_t module = 0; module <= 4; ++module) {
        proto::QueryandID q;
        q.set_datanodeid(kNode);
        q.set_cmd(module);
        auto v = c.call(1, 2, q);
        ASSERT_TRUE(v);
        EXPECT_EQ(single_uint32(*v), *peer.centre().with([&](const CcPeerDataSet& d) {
            return d.max_version(module);
        })) << module;
    }

    proto::TagIDRange range;
    range.set_range_type(1);
    range.set_supremum(0);
    range.set_interval_first(4);
    range.set_interval_second(20);
    range.set_datanodeid(kNode);
    auto report = c.call(1, 4, range);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->header.val(), 0);
    // A range report is acknowledged with val 0 and no body.
    EXPECT_EQ(report->header.body_size(), 0);

    const PeerStats s = peer.stats();
    // Requests counted: registration, highest id, read group, five versions and the report make 9.
    EXPECT_EQ(s.sync_count(2), 5u);
    EXPECT_EQ(s.sync_count(4), 1u);
    EXPECT_EQ(s.requests, 9u);
    ASSERT_TRUE(s.last_range());
    // The peer keeps the last reported range so a test can see what a node said.
    EXPECT_EQ(s.last_range()->interval_first, 4u);
    EXPECT_EQ(s.last_range()->interval_second, 20u);
    EXPECT_EQ(s.last_range()->datanodeid, kNode);
    ASSERT_TRUE(s.last_registration);
    EXPECT_EQ(s.last_registration->tag_num, 500u);
}

// Command 0 carries queries; its reply is a list of result items whose contents depend on the
// module.
TEST_F(CcPeerServer, QueriesCarryEveryKindOfItem) {
    RawClient c(peer.port());
    auto tags = c.call(1, 0, query(kModuleTagAdd, 100, 1, 20));
    ASSERT_TRUE(tags);
    proto::VecResultItem items;
    ASSERT_TRUE(items.ParseFromString(tags->body));
    ASSERT_EQ(items.member_size(), 20);
    // Blocks of four: pt, am, st, ca, spc.
    EXPECT_TRUE(items.member(0).tag().has_pt());
    EXPECT_TRUE(items.member(4).tag().has_am());
    EXPECT_TRUE(items.member(8).tag().has_st());
    EXPECT_TRUE(items.member(12).tag().has_ca());
    EXPECT_TRUE(items.member(16).tag().has_spc());
    EXPECT_EQ(items.member(16).tag().spc().comm().tag_id(), 17u);
    EXPECT_TRUE(items.member(16).tag().spc().ext().rule().has_ucl_value());

    // The security query returns users and resource groups as separate items, four of each here.
    auto sec = c.call(1, 0, query(kModuleSecurity, 0, 0, 9));
    ASSERT_TRUE(sec);
    ASSERT_TRUE(items.ParseFromString(sec->body));
    int users = 0, groups = 0;
    for (const auto& m : items.member()) {
        users += m.security().has_user();
        groups += m.security().has_resource_group();
    }
    EXPECT_EQ(users, 4);
    EXPECT_EQ(groups, 4);

    auto am = c.call(1, 0, query(kModuleAmGroup, 0, 0, 9));
    ASSERT_TRUE(items.ParseFromString(am->body));
    EXPECT_EQ(items.member_size(), 6);
    EXPECT_TRUE(items.member(0).has_am_group());

    auto links = c.call(1, 0, query(kModuleTagResourceGroup, 1000000, 0, 9));
    ASSERT_TRUE(items.ParseFromString(links->body));
    EXPECT_EQ(items.member_size(), 2);
    EXPECT_TRUE(items.member(1).has_tag_resource_group());

    const PeerStats stats = peer.stats();
    // The request log holds the last query's module and how many items went back.
    const RequestEntry& last = stats.recent.back();
    ASSERT_TRUE(last.query);
    EXPECT_EQ(last.query->module, kModuleTagResourceGroup);
    EXPECT_EQ(last.items, 2u);
}

TEST_F(CcPeerServer, HeartbeatTellsMainFromBackup) {
    RawClient c(peer.port());
    auto heartbeat = [&] {
        EXPECT_TRUE(c.send_header_only(kProtoClassGeneral, kCmdHeartbeat));
        auto f = c.read_frame();
        proto::SingleInt32 v;
        EXPECT_TRUE(f && v.ParseFromString(f->body));
        return v.value();
    };
    // The heartbeat value is 1 while a peer serves as main and 0 for a standing backup.
    EXPECT_EQ(heartbeat(), 1);
    peer.set_role(Role::Backup);
    EXPECT_EQ(heartbeat(), 0);
    // An active backup answers 1 like a main.
    peer.set_active(true);  // a backup that took over
    EXPECT_EQ(heartbeat(), 1);
    EXPECT_EQ(peer.stats().heartbeats(), 3u);
}

// Each of these gets an error code in val and an empty body, and the link stays open for the next
// case.
TEST_F(CcPeerServer, RefusesWhatItCannotAnswer) {
    RawClient c(peer.port());
    struct Case {
        const char* name;
        int32_t proto_class, cmd;
        std::string body;
        int32_t val;
    } cases[] = {
        {"unknown sync command", 1, 9, "", kPeerErrUnknownCommand},
        {"unknown general command", 0, 17, "", kPeerErrUnknownCommand},
        {"unknown module", 1, 0, query(9, 0, 0, 0).SerializeAsString(), kPeerErrUnknownModule},
        {"body missing its required value", 1, 3, "", kPeerErrBadRequest},
        {"body that does not parse", 1, 2, std::string("\x0A\x7F", 2), kPeerErrBadRequest},
    };
    for (const auto& k : cases) {
        // val 5 is sent as the request's own val; an empty body is passed as null so only the
        // header goes out.
        ASSERT_TRUE(c.send_bytes(encode_frame(k.proto_class, k.cmd, 5, k.body.empty() ? nullptr : &k.body)));
        auto f = c.read_frame();
        ASSERT_TRUE(f) << k.name;
        EXPECT_EQ(f->header.val(), k.val) << k.name;
        EXPECT_EQ(f->header.body_size(), 0) << k.name;
    }
}

// The rule's count of 2 is not what limits padding here; the reply to command 3 is checked to come
// back unpadded while the query reply gets the empty items.
TEST_F(CcPeerServer, PadItemsFollowsAQuerysItemsWithAMillionEmptyOnes) {
    RawClient c(peer.port());
    FaultRule pad;
    pad.kind = FaultKind::PadItems;
    pad.proto_class = kProtoClassSync;
    pad.count = 2;
    ASSERT_TRUE(peer.add_fault(pad));
    // Another command's reply stays as it is; a query's carries its items first.
    auto max_id = c.call(1, 3, node_body());
    ASSERT_TRUE(max_id);
    EXPECT_EQ(single_uint32(*max_id), 20u);
    auto tags = c.call(1, 0, query(kModuleTagAdd, 5, 1, 5));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->header.val(), 0);
    proto::VecResultItem items;
    ASSERT_TRUE(items.ParseFromString(tags->body));
    // The five real tags of window 1..5 come first and the kPadItems empty items follow, so
    // indexes 5 and 5 + kPadItems - 1 serialise to zero bytes.
    ASSERT_EQ(items.member_size(), 5 + kPadItems);
    EXPECT_EQ(items.member(0).tag().pt().comm().tag_id(), 1u);
    EXPECT_EQ(items.member(5).ByteSizeLong(), 0u);
    EXPECT_EQ(items.member(5 + kPadItems - 1).ByteSizeLong(), 0u);
    EXPECT_EQ(peer.stats().recent.back().fault, "pad-items");
}

// With strict_node the peer answers only the node its data set was made for.
TEST(CcPeerStrict, RefusesAnotherNode) {
    CcPeerOptions o;
    o.strict_node = true;
    CcPeer peer(sample(), o);
    ASSERT_TRUE(peer.start());
    RawClient c(peer.port());
    proto::SingleInt32 other;
    other.set_value(kNode + 1);
    EXPECT_EQ(c.call(1, 5, other)->header.val(), kPeerErrUnknownNode);
    EXPECT_EQ(c.call(1, 5, node_body())->header.val(), 0);
}

// What a client sees of one faulted reply to command 5 (the read group).
struct FaultCase {
    const char* name;
    FaultRule rule;
    bool link_survives;
    std::function<void(const std::string& raw, bool eof)> check;
};

// Reads the first four bytes as a little-endian length, raw[3] being the highest byte; the cast to
// int32 turns a set top bit into a negative length.
int32_t prefix_of(const std::string& raw) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(raw[i]);
    return static_cast<int32_t>(v);
}

// Splits a frame whose prefix is sane: the Header (parsed partially) and what follows.
std::pair<proto::Header, std::string> split(const std::string& raw) {
    proto::Header h;
    const int32_t len = prefix_of(raw);
    EXPECT_GT(len, 0);
    EXPECT_LE(static_cast<size_t>(len) + 4, raw.size());
    EXPECT_TRUE(h.ParsePartialFromString(raw.substr(4, len)));
    return {h, raw.substr(4 + len)};
}

// A one-off rule aimed at the read-group request, sync class 1 command 5, with code and delay as
// given.
FaultRule rule(FaultKind kind, int32_t code = 1, uint32_t ms = 0) {
    FaultRule r;
    r.kind = kind;
    r.proto_class = kProtoClassSync;
    r.cmd = 5;
    r.code = code;
    r.delay_ms = ms;
    return r;
}

// Each case uses a fresh link and a fresh rule; command 3 is sent first to show that the rule
// leaves other commands alone.
TEST_F(CcPeerServer, EachFaultSpoilsOneReplyAsAsked) {
    const FaultCase cases[] = {
        {"refuse", rule(FaultKind::Refuse, 77), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.val(), 77);
             EXPECT_EQ(h.body_size(), 0);
             EXPECT_TRUE(rest.empty());
         }},
        {"refuse with body", rule(FaultKind::RefuseWithBody, 77), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.val(), 77);
             proto::SingleUint32 v;
             EXPECT_TRUE(v.ParseFromString(rest));
             // The refusal still carries the normal body, read group 3.
             EXPECT_EQ(v.value(), 3u);
         }},
        {"empty body", rule(FaultKind::EmptyBody), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.val(), 0);
             EXPECT_EQ(h.body_size(), 0);
             EXPECT_TRUE(rest.empty());
         }},
        {"bad body", rule(FaultKind::BadBody), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(static_cast<size_t>(h.body_size()), rest.size());
             proto::SingleUint32 v;
             EXPECT_FALSE(v.ParseFromString(rest));
         }},
        {"bad length", rule(FaultKind::BadLength), true,
         [](const std::string& raw, bool) {
             ASSERT_GE(raw.size(), 4u);
             // The prefix announces more bytes than the peer ever sends.
             EXPECT_GT(static_cast<size_t>(prefix_of(raw)), raw.size());
         }},
        {"negative length", rule(FaultKind::NegativeLength), true,
         [](const std::string& raw, bool) {
             ASSERT_GE(raw.size(), 4u);
             EXPECT_LT(prefix_of(raw), 0);
         }},
        {"bad header", rule(FaultKind::BadHeader), true,
         [](const std::string& raw, bool) {
             proto::Header h;
             const int32_t len = prefix_of(raw);
             ASSERT_GT(len, 0);
             EXPECT_FALSE(h.ParsePartialFromString(raw.substr(4, len)));
         }},
        {"header missing a field", rule(FaultKind::HeaderMissingField), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_FALSE(h.IsInitialized());
             EXPECT_FALSE(h.has_body_size());
         }},
        {"truncated body", rule(FaultKind::TruncatedBody), false,
         [](const std::string& raw, bool eof) {
             auto [h, rest] = split(raw);
             // The body stops short of body_size and the peer closes the link, so nothing further
             // can follow.
             EXPECT_LT(rest.size(), static_cast<size_t>(h.body_size()));
             EXPECT_TRUE(eof);
         }},
        {"drop", rule(FaultKind::Drop), true,
         [](const std::string& raw, bool eof) {
             EXPECT_TRUE(raw.empty());
             EXPECT_FALSE(eof);
         }},
        {"close", rule(FaultKind::Close), false,
         [](const std::string& raw, bool eof) {
             EXPECT_TRUE(raw.empty());
             EXPECT_TRUE(eof);
         }},
        {"twice", rule(FaultKind::Twice), true,
         [](const std::string& raw, bool) {
             // The reply is sent twice back to back, so its two halves are equal.
             ASSERT_EQ(raw.size() % 2, 0u);
             EXPECT_EQ(raw.substr(0, raw.size() / 2), raw.substr(raw.size() / 2));
             auto [h, rest] = split(raw.substr(0, raw.size() / 2));
             EXPECT_EQ(h.val(), 0);
         }},
        {"other command", rule(FaultKind::OtherCommand), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.proto_class(), 1);
             // The header names command 2 and the body holds a version, 1, instead of the read
             // group 3.
             EXPECT_EQ(h.cmd(), 2);  // the read-group request gets a version reply
             proto::SingleUint32 v;
             EXPECT_TRUE(v.ParseFromString(rest));
             EXPECT_EQ(v.value(), 1u);
         }},
        {"other body", rule(FaultKind::OtherBody), true,
         [](const std::string& raw, bool) {
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.proto_class(), 1);
             EXPECT_EQ(h.cmd(), 5);  // the request's own command
             EXPECT_EQ(h.val(), 0);
             proto::SingleUint32 v;
             EXPECT_TRUE(v.ParseFromString(rest));
             // The header is right but the body is 1, not the read group 3.
             EXPECT_EQ(v.value(), 1u);
         }},
        {"trickle", rule(FaultKind::Trickle), true,
         [](const std::string& raw, bool) {
             // The reply comes slowly but arrives whole and parses.
             auto [h, rest] = split(raw);
             EXPECT_EQ(h.val(), 0);
             proto::SingleUint32 v;
             EXPECT_TRUE(v.ParseFromString(rest));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawClient c(peer.port());
        ASSERT_TRUE(peer.add_fault(k.rule));
        // Another command passes untouched.
        auto untouched = c.call(1, 3, node_body());
        ASSERT_TRUE(untouched);
        EXPECT_EQ(single_uint32(*untouched), 20u);

        ASSERT_TRUE(c.send(1, 5, node_body()));
        bool eof = false;
        // A dropped reply is waited for only briefly; every other fault sends something.
        const bool silent = k.rule.kind == FaultKind::Drop;
        // All bytes arriving are gathered; the second wait is cut to 300ms for a drop, where
        // nothing is ever sent.
        const std::string raw = c.read_all(300ms, &eof, silent ? 300ms : 5000ms);
        k.check(raw, eof);
        if (k.link_survives) {
            // The fault was used up: the next request is answered plainly.
            ASSERT_FALSE(eof);
            // Rules used once: after the spoiled reply the next command 5 gets its plain answer,
            // 3.
            auto next = c.call(1, 5, node_body());
            ASSERT_TRUE(next);
            EXPECT_EQ(single_uint32(*next), 3u);
        }
        EXPECT_EQ(peer.stats().recent.back().cmd, 5);
    }
}

TEST_F(CcPeerServer, DelayHoldsTheReplyBack) {
    RawClient c(peer.port());
    ASSERT_TRUE(peer.add_fault(rule(FaultKind::Delay, 0, 600)));
    ASSERT_TRUE(c.send(1, 5, node_body()));
    bool eof = false;
    // With a 600ms delay nothing arrives within the first 150ms, and the whole reply comes later.
    EXPECT_TRUE(c.read_all(150ms, &eof).empty());  // nothing yet
    auto late = c.read_frame(5s);
    ASSERT_TRUE(late);
    EXPECT_EQ(single_uint32(*late), 3u);
}

// A count of -1 keeps the rule until cleared; a rule with no class or command set matches any
// request up to its count.
TEST_F(CcPeerServer, RulesMatchByCommandAndCount) {
    FaultRule hb;
    hb.kind = FaultKind::Refuse;
    hb.proto_class = kProtoClassGeneral;
    hb.cmd = kCmdHeartbeat;
    hb.code = 9;
    hb.count = -1;  // until cleared
    ASSERT_TRUE(peer.add_fault(hb));
    FaultRule any;
    any.kind = FaultKind::Refuse;
    any.code = 5;
    any.count = 2;
    ASSERT_TRUE(peer.add_fault(any));

    RawClient c(peer.port());
    auto val_of = [&](int32_t proto_class, int32_t cmd) {
        // Heartbeats are sent as a header alone, sync commands with the node body.
        if (proto_class == 0) c.send_header_only(proto_class, cmd);
        else c.send(proto_class, cmd, node_body());
        auto f = c.read_frame();
        return f ? f->header.val() : -1;
    };
    // The heartbeat rule, added first, takes every heartbeat, so both uses of the any-rule go to
    // commands 3 and 5.
    EXPECT_EQ(val_of(0, kCmdHeartbeat), 9);
    EXPECT_EQ(val_of(1, 3), 5);
    EXPECT_EQ(val_of(0, kCmdHeartbeat), 9);
    EXPECT_EQ(val_of(1, 5), 5);
    EXPECT_EQ(val_of(1, 5), 0);  // the any-rule is used up
    EXPECT_EQ(val_of(0, kCmdHeartbeat), 9);
    peer.clear_faults();
    EXPECT_EQ(val_of(0, kCmdHeartbeat), 0);
    // A refused request is not carried out.
    ASSERT_TRUE(peer.add_fault(rule(FaultKind::Refuse)));
    FaultRule report = rule(FaultKind::Refuse);
    report.cmd = 4;
    ASSERT_TRUE(peer.add_fault(report));
    proto::TagIDRange range;
    range.set_range_type(1);
    // The report to command 4 is refused with code 1 and never recorded, so no last range exists.
    EXPECT_EQ(c.call(1, 4, range)->header.val(), 1);
    EXPECT_FALSE(peer.stats().last_range());
}

// skip lets that many matching requests pass before the rule spoils one; requests that do not
// match are not counted.
TEST_F(CcPeerServer, AModuleRuleSpoilsOnlyThatModulesQueriesAfterItsSkip) {
    FaultRule walk;
    walk.kind = FaultKind::Refuse;
    walk.proto_class = kProtoClassSync;
    walk.cmd = 0;
    walk.module = kModuleTagAdd;
    walk.skip = 1;
    walk.code = 6;
    ASSERT_TRUE(peer.add_fault(walk));
    RawClient c(peer.port());
    auto val_of = [&](int32_t module) { return c.call(1, 0, query(module, 100, 1, 20))->header.val(); };
    EXPECT_EQ(val_of(kModuleTagUpdate), 0) << "another module neither matches nor counts";
    EXPECT_EQ(c.call(1, 5, node_body())->header.val(), 0) << "nor does another command";
    EXPECT_EQ(val_of(kModuleTagAdd), 0) << "skipped";
    EXPECT_EQ(val_of(kModuleTagAdd), 6);
    EXPECT_EQ(val_of(kModuleTagAdd), 0) << "used up";
}

TEST_F(CcPeerServer, GoesDownAndComesBackOnTheSamePort) {
    RawClient before(peer.port());
    ASSERT_TRUE(before.call(1, 5, node_body()));
    const uint16_t port = peer.port();

    // Stopping closes the listener and every open link, which the old client sees as end of
    // stream.
    peer.stop();
    EXPECT_FALSE(peer.listening());
    bool eof = false;
    before.read_all(1s, &eof, 5s);
    EXPECT_TRUE(eof);  // open links are closed
    EXPECT_FALSE(RawClient(port).connected());

    ASSERT_TRUE(peer.start());
    // A restart binds the port used before, so clients can reconnect to the same address.
    EXPECT_EQ(peer.port(), port);
    RawClient after(port);
    ASSERT_TRUE(after.call(1, 5, node_body()));
}

TEST_F(CcPeerServer, ClosesLinksOnRequestAndKeepsListening) {
    RawClient a(peer.port());
    RawClient b(peer.port());
    // Both links make a call first, so both are surely accepted before they are counted.
    ASSERT_TRUE(a.call(1, 5, node_body()));
    ASSERT_TRUE(b.call(1, 5, node_body()));
    EXPECT_EQ(peer.link_count(), 2u);
    peer.close_links();
    bool eof_a = false, eof_b = false;
    a.read_all(1s, &eof_a, 5s);
    b.read_all(1s, &eof_b, 5s);
    EXPECT_TRUE(eof_a);
    EXPECT_TRUE(eof_b);
    RawClient c(peer.port());
    ASSERT_TRUE(c.call(1, 5, node_body()));
}

TEST_F(CcPeerServer, BadRequestFramesEndTheLinkOnly) {
    // Builds a frame of a little-endian length prefix and header bytes only, with the prefix free
    // to disagree with the header.
    auto header_frame = [](const std::string& header, int32_t prefix) {
        std::vector<uint8_t> out;
        out.reserve(4 + header.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(prefix) >> (8 * i)));
        out.insert(out.end(), header.begin(), header.end());
        return out;
    };
    proto::Header huge;
    huge.set_proto_class(1);
    huge.set_cmd(5);
    huge.set_val(5);
    // 64 << 20 announces a 67108864-byte body, which the peer treats as a framing error.
    huge.set_body_size(64 << 20);
    proto::Header partial;
    partial.set_proto_class(1);
    // Empty header, unparseable header, negative length, header missing required fields, oversized
    // body: each must close the link without any reply.
    const std::vector<uint8_t> frames[] = {
        header_frame("", 0),
        header_frame(std::string(50, '\x08'), 50),
        header_frame("", -1),
        header_frame(partial.SerializePartialAsString(), static_cast<int32_t>(partial.ByteSizeLong())),
        header_frame(huge.SerializeAsString(), static_cast<int32_t>(huge.ByteSizeLong())),
    };
    for (const auto& frame : frames) {
        RawClient c(peer.port());
        ASSERT_TRUE(c.send_bytes(frame));
        bool eof = false;
        EXPECT_TRUE(c.read_all(1s, &eof, 5s).empty());
        EXPECT_TRUE(eof);
    }
    // Each of the five bad frames is counted once, and the listener still serves a good client
    // afterwards.
    EXPECT_EQ(peer.stats().framing_errors, 5u);
    RawClient good(peer.port());
    EXPECT_TRUE(good.call(1, 5, node_body()));
}

TEST(CcPeerLimits, RefusesLinksBeyondItsLimit) {
    CcPeerOptions o;
    o.max_links = 2;
    CcPeer peer(sample(), o);
    ASSERT_TRUE(peer.start());
    RawClient a(peer.port()), b(peer.port());
    // The first two links make calls so they are accepted before the third connects; the third is
    // then closed at once and counted as refused.
    ASSERT_TRUE(a.call(1, 5, node_body()));
    ASSERT_TRUE(b.call(1, 5, node_body()));
    RawClient c(peer.port());
    bool eof = false;
    c.read_all(1s, &eof, 5s);
    EXPECT_TRUE(eof);
    EXPECT_EQ(peer.stats().connections_refused, 1u);
}

// Two peers over one shared centre: a change made through the centre is seen by both, and each
// reports the pair's ports.
TEST(CcPeerPair, MainAndBackupServeOneCentre) {
    auto centre = std::make_shared<CcPeerCentre>(sample());
    CcPeer main_peer(centre);
    CcPeerOptions bo;
    bo.role = Role::Backup;
    CcPeer backup(centre, bo);
    ASSERT_TRUE(main_peer.start());
    ASSERT_TRUE(backup.start());
    backup.set_partner_port(main_peer.port());
    main_peer.set_partner_port(backup.port());

    // Changed through the centre, not through either peer, and the backup answers 42 at once.
    centre->with([](CcPeerDataSet& d) { d.set_read_group_id(42); });
    RawClient c(backup.port());
    EXPECT_EQ(single_uint32(*c.call(1, 5, node_body())), 42u);

    proto::DataNodeKey key;
    key.set_ip("");
    key.set_host_name("");
    key.set_tag_num(0);
    for (CcPeer* p : {&main_peer, &backup}) {
        RawClient r(p->port());
        proto::DataNode node;
        ASSERT_TRUE(node.ParseFromString(r.call(1, 1, key)->body));
        // Whichever peer a node registers with, it is told the main's port and the backup's port
        // and address.
        EXPECT_EQ(node.port(), main_peer.port());
        EXPECT_EQ(node.bak_port(), backup.port());
        EXPECT_EQ(node.bak_address(), "127.0.0.1");
    }
}

// The backup is active only while no main sharing its centre is listening, unless set_active
// overrides this.
TEST(CcPeerPair, BackupTakesOverWhileEveryMainIsDown) {
    auto centre = std::make_shared<CcPeerCentre>(sample());
    CcPeerOptions bo;
    bo.role = Role::Backup;
    CcPeer backup(centre, bo);
    ASSERT_TRUE(backup.start());
    EXPECT_FALSE(backup.active());  // alone: standing by
    {
        CcPeer main_peer(centre);
        ASSERT_TRUE(main_peer.start());
        EXPECT_FALSE(backup.active());
        main_peer.stop();
        RawClient c(backup.port());
        ASSERT_TRUE(c.send_header_only(kProtoClassGeneral, kCmdHeartbeat));
        proto::SingleInt32 v;
        ASSERT_TRUE(v.ParseFromString(c.read_frame()->body));
        // With the main stopped, the backup's heartbeat reports 1.
        EXPECT_EQ(v.value(), 1);  // took over
        ASSERT_TRUE(main_peer.start());
        EXPECT_FALSE(backup.active());  // handed back
        backup.set_active(true);
        EXPECT_TRUE(backup.active());  // an override wins
        main_peer.set_role(Role::Backup);
        // set_role drops the override; with both peers now backups there is no main, and the
        // backup still stands by.
        backup.set_role(Role::Backup);  // clears the override; no main left
        EXPECT_FALSE(backup.active());
    }
    // The main peer's destruction leaves no main on the centre, yet the backup stays inactive.
    EXPECT_FALSE(backup.active());  // the main is gone from the centre
}

// Six links of 40 update queries run while another thread deletes tags 1..20 in turn through the
// centre; every query must still be answered with val 0 and counted.
TEST(CcPeerConcurrency, ManyLinksAndChangesAtOnce) {
    CcPeer peer(sample());
    ASSERT_TRUE(peer.start());
    constexpr int kLinks = 6, kRequests = 40;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < kLinks; ++i) {
        threads.emplace_back([&] {
            RawClient c(peer.port());
            for (int n = 0; n < kRequests; ++n) {
                // reserve1 of 1000 is above every tag id, so the answers include changes and
                // deletions across the whole set.
                auto f = c.call(1, 0, query(kModuleTagUpdate, 100, 1, 1000, 1000));
                if (f && f->header.val() == 0) ++answered;
            }
        });
    }
    threads.emplace_back([&] {
        for (uint32_t n = 0; n < 200; ++n)
            peer.centre().with([&](CcPeerDataSet& d) { d.delete_tag(1 + n % 20); });
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kLinks * kRequests);
    EXPECT_EQ(peer.stats().sync_count(0), static_cast<uint64_t>(kLinks * kRequests));
}

TEST(CcPeerStop, EndsCleanlyWhileAReplyIsHeldBack) {
    CcPeer peer(sample());
    ASSERT_TRUE(peer.start());
    // A 60-second delay, far longer than the test may take.
    FaultRule r = rule(FaultKind::Delay, 0, 60000);
    ASSERT_TRUE(peer.add_fault(r));
    RawClient c(peer.port());
    ASSERT_TRUE(c.send(1, 5, node_body()));
    // Waits until the peer has taken the request, so stop runs while the reply is being held back.
    ASSERT_TRUE(peer.wait_for_count(1, 5, 1, 5s));
    // stop returns without waiting out the delay and closes the client's link.
    peer.stop();  // must not wait out the delay
    bool eof = false;
    c.read_all(1s, &eof, 5s);
    EXPECT_TRUE(eof);
}

}  // namespace
}  // namespace ccpeer
