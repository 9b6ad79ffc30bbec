// The client against the config-centre test peer: the six requests over real
// links, injected faults, and fail-over between a main and a backup peer.
#include "Common/CcClient/CcServerClient.h"

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/CcClient/SyncProtocol.h"
#include "Common/LinkMonitor/ConnectionManager.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Tag count of the generated data set; the first test expects it back as the maximum tag id, as
// the maximum version, and as 250 / 10 = 25 resource groups.
constexpr uint32_t kTags = 250;
constexpr int32_t kNode = 7;

// Generated data: 250 tags in blocks of 50 of one kind, for node 7 and read group 12. The first
// test reads each of these values back through the client.
ccpeer::CcPeerDataSet data_set() {
    ccpeer::GeneratorOptions gen;
    gen.tags = kTags;
    gen.block = 50;
    gen.datanode_id = kNode;
    gen.read_group_id = 12;
    return ccpeer::generate_data_set(gen);
}

// Both sides are on loopback; a back_port of 0 leaves back_ip and back_port unset, so the client
// gets no backup side.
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

// The node id is always kNode, so every query asks for the generated node's data; limit and id
// window pass through unchanged.
SyncQueryConditionInfo query(int32_t module, int64_t limit, uint32_t first, uint32_t second) {
    SyncQueryConditionInfo q;
    q.module = module;
    q.limit = limit;
    q.interval_first = first;
    q.interval_second = second;
    q.datanodeid = kNode;
    return q;
}

}  // namespace

// Members are destroyed in reverse order, so the client goes before the manager it is registered
// with and before the peer it talks to.
class ClientAgainstPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()); }

    ccpeer::CcPeer peer{data_set()};
    // The same construction as the other client tests' fixture, whose comment says monitor passes
    // run only when the test calls check_all_links.
    ConnectionManager manager{1, std::chrono::seconds(30), false};
    std::unique_ptr<CcServerClient> client;

    // Any earlier client is replaced. EXPECT rather than ASSERT lets the test go on after a failed
    // connect. The returned impl is what issues the six requests.
    CcServerClientImpl& connect() {
        client = std::make_unique<CcServerClient>(params(peer.port()), manager);
        EXPECT_EQ(client->get_connect_result(), 0);
        return *client->impl();
    }
};

TEST_F(ClientAgainstPeer, EachOfTheSixRequests) {
    CcServerClientImpl& c = connect();

    DataNodeInfo node;
    // The key's tag count of 5000 travels to the peer, which stores the registration so the test
    // can read tag_num back. The reply names node kNode at the peer's own port.
    ASSERT_EQ(c.reg_datanode(DataNodeKeyInfo{"127.0.0.1", "127.0.0.1", 5000}, node), 0);
    EXPECT_EQ(node.id, static_cast<uint32_t>(kNode));
    EXPECT_EQ(node.address, "127.0.0.1");
    EXPECT_EQ(node.port, peer.port());
    ASSERT_TRUE(peer.stats().last_registration);
    EXPECT_EQ(peer.stats().last_registration->tag_num, 5000u);

    uint32_t max_id = 0;
    EXPECT_EQ(c.get_max_tag_id(kNode, max_id), 0);
    EXPECT_EQ(max_id, kTags);

    uint32_t version = 0;
    EXPECT_EQ(c.get_max_version(QueryandIDInfo{kNode, MODULE_TAG_UPDATE}, version), 0);
    EXPECT_EQ(version, kTags);  // every generated tag took the next version

    // New tags by id window, in blocks of one kind: 1-50 pt, 51-100 am.
    std::vector<SyncItem> items;
    // A limit of 100 over the window 1..250 yields exactly the first two blocks: items 0-49 hold
    // pt records and items 50-99 hold am records, with tag ids counting from 1.
    ASSERT_EQ(c.query_sync_item(query(MODULE_TAG_ADD, 100, 1, kTags), items), 0);
    ASSERT_EQ(items.size(), 100u);
    for (uint32_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(items[i].tag);
        const SyncTagItem& t = *items[i].tag;
        const SyncTagCommonRecord& comm = i < 50 ? t.pt->comm : t.am->comm;
        ASSERT_TRUE(i < 50 ? t.pt.has_value() : t.am.has_value()) << i;
        EXPECT_EQ(comm.tag_id, i + 1);
        EXPECT_FALSE(comm.tag_name.empty());
    }

    // A limit of 0 bounds nothing. The generated security module holds 4 users and 3 trusts, and
    // each item carries one of the two.
    ASSERT_EQ(c.query_sync_item(query(MODULE_SECURITY, 0, 0, 0), items), 0);
    size_t users = 0, trusts = 0;
    for (const SyncItem& item : items) {
        ASSERT_TRUE(item.security);
        users += item.security->user.has_value();
        trusts += item.security->trust.has_value();
    }
    EXPECT_EQ(users, 4u);
    EXPECT_EQ(trusts, 3u);
    ASSERT_EQ(c.query_sync_item(query(MODULE_AM_GROUP, 0, 0, 0), items), 0);
    EXPECT_EQ(items.size(), 6u);
    // A limit far above the count lets all groups through: one per ten tags, so 250 / 10 = 25
    // items.
    ASSERT_EQ(c.query_sync_item(query(MODULE_TAG_RESOURCEGROUP, 1000000, 0, 0), items), 0);
    EXPECT_EQ(items.size(), kTags / 10);

    TagIDRangeInfo range;
    range.range_type = 1;
    range.interval_first = 1;
    range.interval_second = kTags;
    range.datanodeid = kNode;
    // The peer stores the last reported range, so the test can check that the end of the window
    // and the node arrived as sent.
    EXPECT_EQ(c.set_tag_avaliable(range), 0);
    const auto report = peer.stats().last_range();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->interval_second, kTags);
    EXPECT_EQ(report->datanodeid, kNode);

    uint32_t group = 0;
    // The 12 comes from data_set's read_group_id.
    EXPECT_EQ(c.get_read_group_id(kNode, group), 0);
    EXPECT_EQ(group, 12u);
    // Every request carried the client's time-out as its val.
    for (const auto& entry : peer.stats().recent) EXPECT_EQ(entry.val, 5);
}

TEST_F(ClientAgainstPeer, InjectedFaultsGiveTheirCodes) {
    CcServerClientImpl& c = connect();
    using ccpeer::FaultKind;
    struct Case {
        FaultKind kind;
        int32_t expected;
    };
    // Each fault spoils one max-tag-id reply; a pass then mends a broken link.
    const std::vector<Case> cases = {
        {FaultKind::Refuse, 33},
        {FaultKind::RefuseWithBody, 33},
        {FaultKind::EmptyBody, 0},  // no body: 0 and a maximum of 0
        {FaultKind::BadBody, static_cast<int32_t>(ERR_REPLY_PARSE)},
        {FaultKind::Trickle, 0},
        {FaultKind::BadLength, NETCLIENT_ERR_FRAMING},
        {FaultKind::NegativeLength, NETCLIENT_ERR_FRAMING},
        {FaultKind::HeaderMissingField, NETCLIENT_ERR_FRAMING},
        {FaultKind::TruncatedBody, NETCLIENT_ERR_CLOSED},
        {FaultKind::Close, NETCLIENT_ERR_CLOSED},
    };
    // Each rule matches the max-tag-id command and spoils one reply. The refusing kinds return the
    // rule's code 33 as the result, and the framing and close kinds return the transport's code.
    for (const Case& k : cases) {
        SCOPED_TRACE(ccpeer::fault_kind_name(k.kind));
        ccpeer::FaultRule rule;
        rule.kind = k.kind;
        rule.proto_class = 1;
        rule.cmd = SYNC_CMD_GET_MAX_TAG_ID;
        rule.code = 33;
        ASSERT_TRUE(peer.add_fault(rule));
        // Preset to 99, so a success that leaves the value untouched would show. The empty body
        // sets it to 0, and the other kind that succeeds still delivers the full 250.
        uint32_t max_id = 99;
        EXPECT_EQ(c.get_max_tag_id(kNode, max_id), k.expected);
        if (k.expected == 0) {
            EXPECT_EQ(max_id, k.kind == FaultKind::EmptyBody ? 0u : kTags);
        }
        // The pass reopens a link that a framing or close fault broke, so the follow-up request
        // must succeed with 250.
        manager.monitor().check_all_links();
        EXPECT_EQ(c.get_max_tag_id(kNode, max_id), 0);
        EXPECT_EQ(max_id, kTags);
    }
    // A registration reply without its body is refused, so the loop retries.
    peer.add_fault({FaultKind::EmptyBody, 1, SYNC_CMD_REG_DATANODE});
    DataNodeInfo node;
    // A default key is enough: an empty registration body gives ERR_REPLY_TOO_SHORT and leaves
    // node.id at 0.
    EXPECT_EQ(c.reg_datanode(DataNodeKeyInfo{}, node), static_cast<int32_t>(ERR_REPLY_TOO_SHORT));
    EXPECT_EQ(node.id, 0u);
}

// A 1 s client time-out against a 1500 ms delay makes the read-group request time out while the
// peer's reply is still on its way.
TEST_F(ClientAgainstPeer, DroppedReplyTimesOutAndIsNeverReadLater) {
    CcServerClientImpl& c = connect();
    client->set_timeout(1);
    ccpeer::FaultRule late;
    late.kind = ccpeer::FaultKind::Delay;
    late.proto_class = 1;
    late.cmd = SYNC_CMD_GET_READ_GROUP_ID;
    late.delay_ms = 1500;
    peer.add_fault(late);
    uint32_t group = 0;
    EXPECT_EQ(c.get_read_group_id(kNode, group), NETCLIENT_ERR_TIMEOUT);
    // Waits until the peer has counted the delayed request, so the late reply is really sent
    // before the next request.
    ASSERT_TRUE(peer.wait_for([](const ccpeer::PeerStats& s) { return s.sync_count(5) == 1; },
                              std::chrono::seconds(5)));
    // The read-group reply arrives late; the next request must not take it.
    uint32_t max_id = 0;
    // The link is treated as broken, and max_id stays 0 instead of taking the stale read-group
    // value. Only the pass below brings the link back.
    EXPECT_EQ(c.get_max_tag_id(kNode, max_id), NETCLIENT_ERR_BROKEN);
    EXPECT_EQ(max_id, 0u);
    manager.monitor().check_all_links();
    EXPECT_EQ(c.get_max_tag_id(kNode, max_id), 0);
    EXPECT_EQ(max_id, kTags);
}

// The backup is built on the main peer's shared centre, so both sides answer with the same 250
// tags.
TEST(ClientFailOver, RequestsFollowTheActiveSide) {
    ccpeer::CcPeer main(data_set());
    ccpeer::CcPeerOptions backup_options;
    backup_options.role = ccpeer::Role::Backup;
    ccpeer::CcPeer backup(main.shared_centre(), backup_options);
    ASSERT_TRUE(main.start());
    ASSERT_TRUE(backup.start());

    ConnectionManager manager(1, std::chrono::seconds(30), false);
    CcServerClient client(params(main.port(), backup.port()), manager);
    ASSERT_EQ(client.get_connect_result(), 0);
    uint32_t max_id = 0;
    EXPECT_EQ(client.impl()->get_max_tag_id(kNode, max_id), 0);
    // Exactly one max-tag-id request reached the main side.
    EXPECT_EQ(main.stats().sync_count(3), 1u);

    // Main goes down and the backup takes over: the next pass moves the mark.
    main.stop();
    backup.set_active(true);
    EXPECT_NE(client.impl()->get_max_tag_id(kNode, max_id), 0);  // no fail-over by itself
    // The pass sees that the backup is active, and the next request goes to the backup, which then
    // counts one request.
    manager.monitor().check_all_links();
    EXPECT_EQ(client.impl()->get_max_tag_id(kNode, max_id), 0);
    EXPECT_EQ(max_id, kTags);
    EXPECT_EQ(backup.stats().sync_count(3), 1u);

    // Main comes back and is active again; the backup's "not active" moves the mark back.
    ASSERT_TRUE(main.start());
    // The backup is put back in its role and marked inactive. The next pass reads this, and
    // requests return to the restarted main: its count rises to 2 while the backup stays at 1.
    backup.set_role(ccpeer::Role::Backup);
    backup.set_active(false);
    manager.monitor().check_all_links();
    EXPECT_EQ(client.impl()->get_max_tag_id(kNode, max_id), 0);
    EXPECT_EQ(main.stats().sync_count(3), 2u);
    EXPECT_EQ(backup.stats().sync_count(3), 1u);
}

TEST_F(ClientAgainstPeer, WithoutBackupAPassReopensTheLinkOnceTheCentreIsBack) {
    CcServerClientImpl& c = connect();
    peer.stop();  // down: the link is closed under the client
    uint32_t max_id = 0;
    EXPECT_NE(c.get_max_tag_id(kNode, max_id), 0);
    // Without a backup, a failed reconnect leaves the link down, and requests keep failing until
    // the peer is back and another pass runs.
    manager.monitor().check_all_links();  // still down: the reconnect fails quietly
    EXPECT_NE(c.get_max_tag_id(kNode, max_id), 0);
    ASSERT_TRUE(peer.start());
    manager.monitor().check_all_links();
    EXPECT_EQ(c.get_max_tag_id(kNode, max_id), 0);
    EXPECT_EQ(max_id, kTags);
    EXPECT_EQ(peer.stats().heartbeats(), 0u);  // no backup: never a heartbeat
}

TEST(ClientProcessWide, TheServiceClientUsesTheProcessManagerAndItsWorker) {
    ccpeer::CcPeer peer(data_set());
    ASSERT_TRUE(peer.start());
    // Without a manager argument, the client uses the process-wide manager from
    // get_singleton_holder. That manager's main worker has its own thread and a load of 1 after
    // this one client connects.
    CcServerClient client(params(peer.port()));
    ASSERT_EQ(client.get_connect_result(), 0);
    uint32_t group = 0;
    EXPECT_EQ(client.impl()->get_read_group_id(kNode, group), 0);
    EXPECT_EQ(group, 12u);
    ConnectionManager* manager = get_singleton_holder()->get_instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->monitor().main_worker().has_thread());
    EXPECT_EQ(manager->monitor().main_worker().load(), 1u);
}
