// The main centre goes down: the link monitor (every 30 s) moves the service to the
// backup, and syncing goes on.
#include <gtest/gtest.h>

#include "E2eHarness.h"

using namespace std::chrono_literals;

TEST(EndToEndFailover, TheBackupTakesOverWhenTheMainCentreGoesDown) {
    TzTestDir dir;
    e2e::Peer peer(dir, {"--tags", "200", "--block", "50", "--backup-port", "0"});
    ASSERT_NE(peer.backup_port(), 0);
    e2e::Kernel kernel(dir);
    e2e::lay_out_install_root(dir, peer.port(), peer.backup_port(), kernel.port());
    e2e::Db db(dir / "install/config/Config.db");
    {
        e2e::Service service(dir);
        ASSERT_TRUE(e2e::eventually([&] { return db.number("select count(*) from T_Tag") == 200; }, 30s));

        // Changes made after the main side is down can reach the node only through the backup, so
        // seeing them proves the switch.
        ASSERT_EQ(peer.control("down side=main").substr(0, 2), "ok");
        ASSERT_EQ(peer.control("tag-change 5 name=after_failover").substr(0, 2), "ok");
        ASSERT_EQ(peer.control("tags-add 10 pt").substr(0, 2), "ok");
        // 50 s covers a full 30 s monitor round plus the passes after it.
        EXPECT_TRUE(e2e::eventually(
            [&] { return db.text("select fd_tag_name from T_Tag where fd_tag_id=5") == "after_failover"; }, 50s));
        // The 200 initial tags plus the 10 added after the failover make 210.
        EXPECT_TRUE(e2e::eventually([&] { return db.number("select count(*) from T_Tag") == 210; }, 10s));
        EXPECT_EQ(kernel.dump_lines("tag ").size(), 210u);
        service.type("q");
        EXPECT_EQ(service.wait_exit(10s), 0);
    }
    kernel.stop();
    // Cleared so these variables do not carry into later tests in the same process.
    unsetenv("Tezora");
    unsetenv("RUNTIME_DIRECTORY");
}
