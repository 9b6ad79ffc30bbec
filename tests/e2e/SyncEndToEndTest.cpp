// The service binary against the test centre and the stand-in kernel: a first sync, an
// idle pass, changes at the centre, a kill in the middle of a batch, and a stop during a
// long catch-up.
#include <gtest/gtest.h>

#include "E2eHarness.h"

using namespace std::chrono_literals;

// Fixture that owns the test directory, the centre, the kernel and the service. start must run
// before any helper below, since peer and kernel stay null until it does.
class EndToEnd : public ::testing::Test {
protected:
    // Brings up the centre with the given options and the kernel, then lays out the install root
    // with both ports; each test creates the service afterwards so it finds that layout.
    void start(std::vector<std::string> peer_options) {
        peer = std::make_unique<e2e::Peer>(dir, std::move(peer_options));
        kernel = std::make_unique<e2e::Kernel>(dir);
        e2e::lay_out_install_root(dir, peer->port(), 0, kernel->port());
    }
    // The service object is released before the kernel is stopped, and the two environment
    // variables are cleared so they do not carry into the next test.
    void TearDown() override {
        service.reset();
        if (kernel) kernel->stop();
        unsetenv("Tezora");
        unsetenv("RUNTIME_DIRECTORY");
    }
    // A counter name missing from the summary reads as 0, since std::map::operator[] inserts a
    // default value.
    std::map<std::string, int64_t> centre() { return e2e::fields(peer->control("summary")); }
    // Config.db and the kernel hold exactly what the centre holds, every version stored.
    bool in_step() {
        // One summary snapshot serves every comparison, so all counts and versions are checked
        // against the same centre state.
        auto c = centre();
        // Only rows with fd_delete=0 count as live: deleted tags stay in T_Tag flagged, which is
        // why tag 70 later reads fd_delete=1.
        return db.number("select count(*) from T_Tag where fd_delete=0") == c["live_tags"] &&
               static_cast<int64_t>(kernel->dump_lines("tag ").size()) == c["live_tags"] &&
               db.version(1) == c["v1"] && db.version(2) == c["v2"] && db.version(3) == c["v3"] &&
               db.version(4) == c["v4"];
    }
    // The tests check this file's size: above 32 bytes while a batch is in flight, and 0 when a
    // run has ended.
    std::string journal() const { return dir / "install/config/sync_log"; }

    TzTestDir dir;
    std::unique_ptr<e2e::Peer> peer;
    std::unique_ptr<e2e::Kernel> kernel;
    std::unique_ptr<e2e::Service> service;
    // Opened on a path under dir, so dir must stay declared above it; members initialise in
    // declaration order.
    e2e::Db db{dir / "install/config/Config.db"};
};

TEST_F(EndToEnd, FirstSyncThenAnIdlePassThenTheCentresChanges) {
    start({"--tags", "600", "--block", "60"});
    service = std::make_unique<e2e::Service>(dir);
    // On timeout the centre's summary is printed, showing where the centre stood.
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");

    auto c = centre();
    // Only users with fd_id>0 are compared with the centre's user count.
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id>0"), c["users"]);
    EXPECT_EQ(db.number("select count(*) from T_TRUST"), c["trusts"]);
    EXPECT_EQ(db.number("select count(*) from T_USER_GROUP"), c["members"]);
    EXPECT_EQ(db.number("select count(*) from t_resourcegroup"), c["resource_groups"]);
    EXPECT_EQ(db.number("select count(*) from t_groupresourcegroup"), c["group_links"]);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup"), c["tag_links"]);
    EXPECT_EQ(db.number("select count(*) from t_alarm_group"), c["am_groups"]);
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("user ").size()), c["users"]);
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("trust ").size()), c["trusts"]);
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("am_group ").size()), c["am_groups"]);
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("tag_link ").size()), c["tag_links"]);
    // The first read_group line in the kernel must carry the centre's value, which the
    // READ_GROUP_ID sequence in Config.db must also hold.
    EXPECT_EQ(kernel->dump_lines("read_group ").at(0), "read_group " + std::to_string(c["read_group"]));
    EXPECT_EQ(db.number("select seq from sqlite_sequence where name='READ_GROUP_ID'"), c["read_group"]);
    // Tag ids reach 600, matching the --tags option.
    EXPECT_EQ(db.number("select max(fd_tag_id) from T_Tag"), 600);

    // Idle: two passes ask only for versions and write nothing.
    const std::string dump = kernel->control("dump");
    // Stats are zeroed so the check below sees only the idle passes.
    peer->control("reset-stats");
    // The file's write time is the baseline: any write during the wait changes it.
    const auto db_written = std::filesystem::last_write_time(dir / "install/config/Config.db");
    std::this_thread::sleep_for(2500ms);
    const std::string stats = peer->control("stats");
    EXPECT_EQ(stats.find("1:0="), std::string::npos) << stats;
    EXPECT_EQ(kernel->control("dump"), dump);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "install/config/Config.db"), db_written);

    // Changes at the centre.
    for (const char* line : {"tag-change 7 name=renamed_seven", "tag-delete 70", "tag-delete 130", "tags-add 25 st",
                             "user-put 77 newcomer secret", "trust-remove 1", "trust-put 50 t50 10.0.0.1 10.0.0.9 77",
                             "link-put 90000 7 1", "amgroup-put 900 1", "rg-put 60 rg60 3"}) {
        // Each line must be answered with "ok"; the test stops at the first refused change, naming
        // it.
        ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line;
    }
    // in_step re-reads the summary on each poll, so it follows the new live count: 600 + 25 added
    // - 2 deleted = 623.
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_tag_id=7"), "renamed_seven");
    EXPECT_EQ(db.number("select fd_delete from T_Tag where fd_tag_id=70"), 1);
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>600"), 25);
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=77"), 1);
    EXPECT_EQ(db.number("select count(*) from T_TRUST where fd_id=1"), 0);
    EXPECT_EQ(db.number("select count(*) from T_TRUST where fd_id=50"), 1);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup where fd_id=90000"), 1);
    EXPECT_EQ(db.number("select fd_father_group_id from t_alarm_group where fd_id=900"), 1);
    EXPECT_EQ(db.number("select count(*) from t_resourcegroup where fd_id=60"), 1);
    // Polled on its own, since in_step only counts tag lines and does not check which tags they
    // are.
    EXPECT_TRUE(e2e::eventually([&] { return kernel->dump_lines("tag 70 ").empty(); }, 5s));
    EXPECT_EQ(kernel->dump_lines("user 77 ").size(), 1u);

    // Typing q asks the service to quit; it must exit with 0 within 10 s.
    service->type("q");
    EXPECT_EQ(service->wait_exit(10s), 0);
}

TEST_F(EndToEnd, KilledDuringAHeldKernelAddNothingIsLostAfterARestart) {
    start({"--tags", "400", "--block", "100"});
    // The hold is set before the service starts, so the first batch add is caught in flight.
    ASSERT_NE(kernel->control("hold pt_add_tags").find("ok"), std::string::npos);
    service = std::make_unique<e2e::Service>(dir, "first");
    ASSERT_NE(kernel->control("wait pt_add_tags 20000").find("held"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(journal()), 32u) << "the batch is journalled before the kernel add";
    // After the hard kill the held call is dropped, so that add never lands in the kernel.
    service->kill_hard();
    kernel->control("drop pt_add_tags");

    // The second run must still end with all 400 tags stored and the journal emptied.
    service = std::make_unique<e2e::Service>(dir, "second");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    EXPECT_EQ(db.number("select count(*) from T_Tag"), 400);
    EXPECT_TRUE(e2e::eventually([&] { return std::filesystem::file_size(journal()) == 0; }, 5s));
    service->type("q");
    EXPECT_EQ(service->wait_exit(10s), 0);
}

TEST_F(EndToEnd, QuitDuringALongCatchUpStopsWithinSeconds) {
    start({"--tags", "60000", "--block", "1000"});
    service = std::make_unique<e2e::Service>(dir);
    // Waiting for the first rows makes the quit arrive in the middle of the catch-up.
    ASSERT_TRUE(e2e::eventually([&] { return db.number("select count(*) from T_Tag") > 0; }, 30s));
    const auto t0 = std::chrono::steady_clock::now();
    service->type("q");
    EXPECT_EQ(service->wait_exit(10s), 0);
    // The quit must take under 5 s, although wait_exit allows 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Fewer than 60000 rows shows the catch-up was cut short, not finished.
    EXPECT_LT(db.number("select count(*) from T_Tag"), 60000);
    EXPECT_EQ(std::filesystem::file_size(journal()), 0u) << "a stop comes between runs";
}
