/*
 * Drives ConnectionManager against FakeCentre listeners, using closed ports for absent sides, and
 * checks what acquire_connection returns and which side it marks active. With a backup configured,
 * each side's heartbeat answer decides the marks, and the connection stays in the monitor whatever
 * the outcome. Without a usable backup no heartbeat is sent. Connections are shared per main
 * endpoint and closed by the last release_connection. The singleton holder keeps the manager from
 * its first create_instance.
 */
#include "Common/LinkMonitor/ConnectionManager.h"

#include "Common/LinkMonitor/FakeCentre.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using testutil::FakeCentre;
using testutil::HeartbeatMode;

namespace {

// A manager whose passes only the test runs.
ConnectionManager make_manager() { return ConnectionManager(1, std::chrono::seconds(30), false); }

// The backup side is set only for a nonzero back_port, so params(p) gives a connection without
// backup.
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

// How one side behaves at creation: absent (nothing listens) or answering its probe.
struct Side {
    bool up;
    // These set how the FakeCentre answers a heartbeat. In the rows, answering 1 marks a side
    // active and 0 does not.
    HeartbeatMode mode = HeartbeatMode::answer;
    int32_t value = 1;
};

}  // namespace

TEST(ConnectionCreation, WithBackupEachCaseGivesItsResultAndMarks) {
    struct Case {
        const char* name;
        Side main, backup;
        int32_t result;
        uint8_t main_active, backup_active;
    };
    // A side answering 1 is marked active, main first. A main answering 0 leaves the connection
    // usable, with the backup marked only if it answers 1. A main refusing with val7 passes
    // activity to a backup answering 1. Both down gives NETCLIENT_ERR_CONNECT.
    const std::vector<Case> cases = {
        {"main down, backup up", {false}, {true}, 0, 0, 1},
        {"both down", {false}, {false}, NETCLIENT_ERR_CONNECT, 0, 0},
        {"main answers 1", {true}, {true}, 0, 1, 0},
        {"main answers 1, backup down", {true}, {false}, 0, 1, 0},
        {"main answers 0, backup answers 1", {true, HeartbeatMode::answer, 0}, {true}, 0, 0, 1},
        {"main answers 0, backup answers 0", {true, HeartbeatMode::answer, 0}, {true, HeartbeatMode::answer, 0},
         0, 0, 0},
        {"main answers 0, backup down: usable, neither active", {true, HeartbeatMode::answer, 0}, {false}, 0, 0,
         0},
        {"main gives no body, backup down", {true, HeartbeatMode::no_body}, {false}, 116201, 0, 0},
        {"main refuses with 7, backup up answers 1", {true, HeartbeatMode::val7}, {true}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent side gets a port where nothing listens. Each row's centres close at the end of
        // its iteration.
        std::optional<FakeCentre> main, backup;
        uint16_t main_port = testutil::closed_port(), back_port = testutil::closed_port();
        if (c.main.up) {
            main.emplace();
            main->mode = c.main.mode;
            main->heartbeat_value = c.main.value;
            main_port = main->port();
        }
        if (c.backup.up) {
            backup.emplace();
            backup->mode = c.backup.mode;
            backup->heartbeat_value = c.backup.value;
            back_port = backup->port();
        }
        ConnectionManager manager = make_manager();
        int32_t result = -1;
        SharedConnection* conn = manager.acquire_connection(params(main_port, back_port), result);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(result, c.result);
        // Every row sets both addresses and ports, so has_backup is 1 even when both sides are
        // down.
        EXPECT_EQ(conn->has_backup, 1);
        EXPECT_EQ(conn->main_active, c.main_active);
        EXPECT_EQ(conn->backup_active, c.backup_active);
        // The connection stays in the table whatever the result, for the monitor to mend.
        EXPECT_EQ(manager.monitor().main_worker().load(), 1u);
        manager.release_connection(conn);
        EXPECT_EQ(manager.monitor().main_worker().load(), 0u);
    }
}

TEST(ConnectionCreation, WithoutBackupNoProbeIsSent) {
    FakeCentre centre;
    ConnectionManager manager = make_manager();
    int32_t result = -1;
    SharedConnection* conn = manager.acquire_connection(params(centre.port()), result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(conn->has_backup, 0);
    EXPECT_NE(conn->main_handle, nullptr);
    EXPECT_EQ(conn->backup_handle, nullptr);
    // Without a backup, the connect alone decides the result, so the centre sees no heartbeat.
    EXPECT_EQ(centre.heartbeats(), 0);

    // Main down: the connect's code, and the connection is still handed out.
    const uint16_t down = testutil::closed_port();
    // A refused connect still yields a connection, with a null main handle, that must be released.
    SharedConnection* broken = manager.acquire_connection(params(down), result);
    EXPECT_EQ(result, NETCLIENT_ERR_CONNECT);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->main_handle, nullptr);
    manager.release_connection(broken);
    manager.release_connection(conn);
}

TEST(ConnectionCreation, BackupNeedsAddressAndPort) {
    FakeCentre centre;
    ConnectionManager manager = make_manager();
    CcConnectParam p = params(centre.port(), centre.port());
    p.back_ip.clear();  // a backup name that did not resolve
    int32_t result = -1;
    SharedConnection* a = manager.acquire_connection(p, result);
    // An empty backup address or a zero backup port each leave has_backup at 0.
    EXPECT_EQ(a->has_backup, 0);
    manager.release_connection(a);
    p = params(centre.port());
    p.back_ip = "127.0.0.1";
    p.back_port = 0;
    SharedConnection* b = manager.acquire_connection(p, result);
    EXPECT_EQ(b->has_backup, 0);
    manager.release_connection(b);
    EXPECT_EQ(centre.heartbeats(), 0);
}

TEST(ConnectionSharing, OneConnectionPerMainEndpointClosedByItsLastRelease) {
    FakeCentre centre, other;
    ConnectionManager manager = make_manager();
    int32_t r1 = -1, r2 = -1, r3 = -1;
    SharedConnection* a = manager.acquire_connection(params(centre.port()), r1);
    SharedConnection* b = manager.acquire_connection(params(centre.port()), r2);
    SharedConnection* c = manager.acquire_connection(params(other.port()), r3);
    // Two acquires of one endpoint give the same pointer and one accepted link. The monitor counts
    // two connections, one per endpoint.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(centre.accepted_at_least(1), 1);
    EXPECT_EQ(manager.monitor().main_worker().load(), 2u);

    manager.release_connection(a);  // one holder left: still open
    uint8_t status = 0;
    // The remaining holder's handle still reports a nonzero status.
    EXPECT_EQ(netclient_test_connection(b->main_handle, &status, 1), 0);
    EXPECT_NE(status, 0);
    EXPECT_EQ(manager.monitor().main_worker().load(), 2u);

    manager.release_connection(b);  // the last: closed and out of the monitor
    EXPECT_EQ(manager.monitor().main_worker().load(), 1u);
    // A null release is accepted.
    manager.release_connection(nullptr);

    // A new acquire of the same endpoint opens a fresh link.
    SharedConnection* d = manager.acquire_connection(params(centre.port()), r1);
    EXPECT_EQ(r1, 0);
    // A second accepted link shows the earlier one was closed, not reused.
    EXPECT_EQ(centre.accepted_at_least(2), 2);
    manager.release_connection(d);
    manager.release_connection(c);
}

TEST(SingletonHolder, MakesOneManagerOnFirstUse) {
    SingletonHolder* holder = get_singleton_holder();
    ASSERT_NE(holder, nullptr);
    // Repeated calls and g_pSingletonHolder all give the same holder.
    EXPECT_EQ(holder, get_singleton_holder());
    EXPECT_EQ(holder, g_pSingletonHolder);
    holder->create_instance(1, 30);
    ConnectionManager* m = holder->get_instance();
    EXPECT_NE(m, nullptr);
    holder->create_instance(4, 5);  // a second create keeps the first manager
    EXPECT_EQ(holder->get_instance(), m);
}
