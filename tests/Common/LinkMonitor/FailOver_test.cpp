#include "Common/LinkMonitor/BindObject.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "Common/LinkMonitor/Heartbeat.h"

#include "Common/LinkMonitor/FakeCentre.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testutil::FakeCentre;
using testutil::HeartbeatMode;

namespace {

CcConnectParam params(uint16_t port, uint16_t back_port, int32_t timeout = 1) {
    CcConnectParam p;
    p.ip = "127.0.0.1";
    p.port = port;
    if (back_port != 0) {
        p.back_ip = "127.0.0.1";
        p.back_port = back_port;
    }
    p.connect_timeout = timeout;
    return p;
}

void set_marks(SharedConnection& c, uint8_t main, uint8_t backup) {
    std::unique_lock lock(c.link_lock);
    c.main_active = main;
    c.backup_active = backup;
}

void drop_side(SharedConnection& c, LinkSide side) {
    std::unique_lock lock(c.link_lock);
    netclient_disconnect(c.handle(side));
    c.handle(side) = nullptr;
}

bool side_up(SharedConnection& c, LinkSide side) {
    std::shared_lock lock(c.link_lock);
    uint8_t status = 0;
    return netclient_test_connection(c.handle(side), &status, 1) == 0 && status != 0;
}

}  // namespace

// Each row is one pass over a link with a backup, as the fail-over table gives it.
TEST(FailOver, EveryRowOfTheTable) {
    struct Row {
        const char* name;
        uint8_t main_before, backup_before;
        HeartbeatMode mode;  // how the asked side answers
        int32_t value;
        uint8_t main_after, backup_after;
    };
    const std::vector<Row> rows = {
        {"main active, answers 1", 1, 0, HeartbeatMode::answer, 1, 1, 0},
        {"main active, answers 0", 1, 0, HeartbeatMode::answer, 0, 0, 1},
        {"main active, no body", 1, 0, HeartbeatMode::no_body, 1, 0, 1},
        {"main active, server code 7", 1, 0, HeartbeatMode::val7, 1, 0, 1},
        {"main active, link closed", 1, 0, HeartbeatMode::close, 1, 0, 1},
        {"main active, no answer", 1, 0, HeartbeatMode::silent, 1, 0, 1},
        {"backup active, answers 1", 0, 1, HeartbeatMode::answer, 1, 0, 1},
        {"backup active, answers 2", 0, 1, HeartbeatMode::answer, 2, 1, 0},
        {"backup active, link closed", 0, 1, HeartbeatMode::close, 1, 1, 0},
        {"neither active, backup answers 1", 0, 0, HeartbeatMode::answer, 1, 0, 1},
        {"neither active, backup answers 0", 0, 0, HeartbeatMode::answer, 0, 1, 0},
        {"neither active, no body", 0, 0, HeartbeatMode::no_body, 1, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCentre main, backup;
        ConnectionManager manager(1, std::chrono::seconds(30), false);
        int32_t result = -1;
        SharedConnection* c = manager.acquire_connection(params(main.port(), backup.port()), result);
        ASSERT_EQ(result, 0);
        const int main_beats = main.heartbeats(), backup_beats = backup.heartbeats();

        const bool main_asked = row.main_before == 1;
        FakeCentre& asked = main_asked ? main : backup;
        const LinkSide other = main_asked ? LinkSide::backup : LinkSide::main;
        asked.mode = row.mode;
        asked.heartbeat_value = row.value;
        set_marks(*c, row.main_before, row.backup_before);
        drop_side(*c, other);  // shows whether the pass ensured the other side

        manager.monitor().check_all_links();

        EXPECT_EQ(c->main_active, row.main_after);
        EXPECT_EQ(c->backup_active, row.backup_after);
        // Only the side that was active (the backup when neither was) is heartbeated.
        EXPECT_EQ(main.heartbeats() - main_beats, main_asked ? 1 : 0);
        EXPECT_EQ(backup.heartbeats() - backup_beats, main_asked ? 0 : 1);
        const bool switched = (row.main_after == 1) != main_asked;
        EXPECT_EQ(side_up(*c, other), switched);
        manager.release_connection(c);
    }
}

TEST(FailOver, AlternatesUntilOneSideAnswersOne) {
    FakeCentre main, backup;
    ConnectionManager manager(1, std::chrono::seconds(30), false);
    int32_t result = -1;
    SharedConnection* c = manager.acquire_connection(params(main.port(), backup.port()), result);
    ASSERT_EQ(c->main_active, 1);
    main.heartbeat_value = 0;
    backup.heartbeat_value = 0;
    manager.monitor().check_all_links();
    EXPECT_EQ(c->backup_active, 1);
    manager.monitor().check_all_links();
    EXPECT_EQ(c->main_active, 1);
    backup.heartbeat_value = 1;
    manager.monitor().check_all_links();  // main fails again, backup becomes active
    manager.monitor().check_all_links();  // backup answers 1 and stays
    EXPECT_EQ(c->main_active, 0);
    EXPECT_EQ(c->backup_active, 1);
    manager.release_connection(c);
}

TEST(LinkPass, WithoutBackupOnlyTestsAndReopensTheMainSide) {
    FakeCentre centre;
    ConnectionManager manager(1, std::chrono::seconds(30), false);
    int32_t result = -1;
    SharedConnection* c = manager.acquire_connection(params(centre.port(), 0), result);
    ASSERT_EQ(result, 0);
    const netclient_t first = c->main_handle;
    manager.monitor().check_all_links();
    EXPECT_EQ(c->main_handle, first);  // an up link is left alone

    // A link broken by a failed exchange is reopened by the next pass.
    centre.mode = HeartbeatMode::close;
    int32_t value = 0;
    EXPECT_NE(probe_active(c->main_handle, value, 1), 0);
    EXPECT_FALSE(side_up(*c, LinkSide::main));
    manager.monitor().check_all_links();
    EXPECT_TRUE(side_up(*c, LinkSide::main));
    EXPECT_EQ(centre.accepted_at_least(2), 2);

    // A null handle (a reconnect failed earlier) is connected again.
    drop_side(*c, LinkSide::main);
    manager.monitor().check_all_links();
    EXPECT_TRUE(side_up(*c, LinkSide::main));
    EXPECT_EQ(centre.accepted_at_least(3), 3);
    EXPECT_EQ(centre.heartbeats(), 1);  // only the test's own probe
    EXPECT_EQ(c->main_active, 0);
    manager.release_connection(c);
}

TEST(LinkPass, ASideThatStaysDownIsRetriedEachPass) {
    FakeCentre backup;
    ConnectionManager manager(1, std::chrono::seconds(30), false);
    int32_t result = -1;
    SharedConnection* c = manager.acquire_connection(params(testutil::closed_port(), backup.port()), result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(c->backup_active, 1);
    manager.monitor().check_all_links();  // the backup answers 1
    EXPECT_EQ(c->backup_active, 1);
    EXPECT_EQ(c->main_handle, nullptr);
    backup.heartbeat_value = 0;  // now the main side is tried, and is still down
    manager.monitor().check_all_links();
    EXPECT_EQ(c->main_active, 1);
    EXPECT_EQ(c->main_handle, nullptr);
    manager.monitor().check_all_links();  // main heartbeat fails on a null handle
    EXPECT_EQ(c->backup_active, 1);
    manager.release_connection(c);
}

TEST(LinkMonitorThread, FirstPassAtOnceThenOnTheInterval) {
    FakeCentre main, backup;
    ConnectionManager manager(1, std::chrono::milliseconds(50), true);
    int32_t result = -1;
    SharedConnection* c = manager.acquire_connection(params(main.port(), backup.port()), result);
    tz5::utility::BindObject& worker = manager.monitor().main_worker();
    EXPECT_TRUE(worker.has_thread());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (worker.passes() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(worker.passes(), 3u);
    EXPECT_GE(main.heartbeats(), 3);  // the probe and at least two passes' heartbeats
    // Release waits for a pass in progress; after it no pass sees the link.
    manager.release_connection(c);
    const int beats = main.heartbeats();
    const uint64_t passes = worker.passes();
    while (worker.passes() < passes + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(main.heartbeats(), beats);
    manager.monitor().stop_main_worker();
    EXPECT_FALSE(worker.has_thread());
}

TEST(LinkMonitorThread, AWakeUpRemakesABrokenLinkAtOnceButPassesStayASecondApart) {
    FakeCentre main;
    ConnectionManager manager(1, std::chrono::seconds(60), true);
    int32_t result = -1;
    SharedConnection* c = manager.acquire_connection(params(main.port(), 0), result);
    ASSERT_EQ(result, 0);
    tz5::utility::BindObject& worker = manager.monitor().main_worker();
    auto wait_passes = [&](uint64_t n, std::chrono::seconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (worker.passes() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return worker.passes() >= n;
    };
    ASSERT_TRUE(wait_passes(1, std::chrono::seconds(10)));

    // A request lost the link: the wake-up brings a pass that makes it again, long
    // before the 60 s round.
    {
        std::shared_lock lock(c->link_lock);
        netclient_shutdown(c->main_handle);
    }
    manager.monitor().wake();
    EXPECT_TRUE(wait_passes(2, std::chrono::seconds(10)));
    EXPECT_TRUE(side_up(*c, LinkSide::main));
    EXPECT_EQ(main.accepted_at_least(2), 2);

    // A storm of wake-ups (a link that keeps failing): still a second between passes.
    const uint64_t before = worker.passes();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
        manager.monitor().wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint64_t woken = worker.passes() - before;
    EXPECT_GE(woken, 2u);
    EXPECT_LE(woken, 4u);
    manager.release_connection(c);
}

TEST(LinkMonitorWorkers, LinksGoToTheLeastLoadedByTheChoiceRule) {
    // With one further worker: it takes a link only while its load is below the main's.
    LinkMonitor monitor(2, std::chrono::seconds(30), false);
    CcConnectParam p = params(1, 0);
    SharedConnection a(p), b(p), c(p);
    monitor.register_link(&a);  // loads 0 and 0: the main worker
    monitor.register_link(&b);  // further 0 < main 1: the further worker
    monitor.register_link(&c);  // 1 and 1: the main worker
    EXPECT_EQ(monitor.main_worker().load(), 2u);
    monitor.unregister_link(&a);
    monitor.unregister_link(&c);
    EXPECT_EQ(monitor.main_worker().load(), 0u);
    monitor.unregister_link(&b);
}
