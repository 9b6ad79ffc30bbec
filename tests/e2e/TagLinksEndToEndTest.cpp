// Tag links against the built service: links to tags still on their way are not given up,
// a record replaced by another of the same pair stays in the kernel, and links the centre
// takes back leave the kernel even when Config.db or the process failed in between.
#include "E2eFixture.h"

using namespace std::chrono_literals;

class TagLinksEndToEnd : public e2e::Fixture {
protected:
    std::string config(const std::string& name) const { return dir / ("install/config/" + name); }

    void run(const std::string& line) { ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line; }
    void kernel_do(const std::string& line) {
        ASSERT_NE(kernel->control(line).find("ok"), std::string::npos) << line;
    }
    bool kernel_has_link(uint32_t tag, uint32_t group) {
        return !kernel->dump_lines("tag_link resource_group=" + std::to_string(group) + " tag=" + std::to_string(tag))
                    .empty();
    }
    // In step, and every link of the centre in Config.db and in the kernel.
    bool links_in_step() {
        auto c = centre();
        return e2e::in_step(*peer, *kernel, db) && db.number("select count(*) from t_tagresourcegroup") == c["tag_links"] &&
               static_cast<int64_t>(kernel->dump_lines("tag_link ").size()) == c["tag_links"];
    }
    void synced(const std::vector<std::string>& options) {
        start(options);
        service = std::make_unique<e2e::Service>(dir);
        ASSERT_TRUE(e2e::eventually([&] { return links_in_step(); }, 30s)) << peer->control("summary");
    }
    // Stops the service and compares the node with a fresh one.
    void finish() {
        ASSERT_TRUE(e2e::eventually([&] { return links_in_step(); }, 30s)) << peer->control("summary");
        quit();
        expect_equal_to_a_fresh_node();
    }
};

TEST_F(TagLinksEndToEnd, FirstSyncWithALowTagChangedLastAndANewTagQueryFailingOnce) {
    start({"--tags", "2000", "--block", "100", "--links", "1000"});
    // Tag 1 carries the top version; the second new-tag window is refused once.
    run("tag-change 1");
    run("fault refuse cmd=0 module=0 skip=1 code=117700");
    service = std::make_unique<e2e::Service>(dir);
    finish();
}

TEST_F(TagLinksEndToEnd, NewTagsWithALinkAnOldTagChangedLastAndAPointAddRefusedOnce) {
    synced({"--tags", "300", "--block", "100"});
    kernel_do("refuse pt_add_tags 117999");
    run("tags-add 50 pt");
    run("link-put 90001 340 1");
    run("tag-change 5");
    ASSERT_TRUE(e2e::eventually([&] { return kernel_has_link(340, 1); }, 20s));
    finish();
}

TEST_F(TagLinksEndToEnd, NewTagsWithALinkADeletionLastAndAPointAddRefusedOnce) {
    synced({"--tags", "300", "--block", "100"});
    kernel_do("refuse pt_add_tags 117999");
    run("tags-add 50 pt");
    run("link-put 90001 340 1");
    run("tag-delete 5");
    ASSERT_TRUE(e2e::eventually([&] { return kernel_has_link(340, 1); }, 20s));
    finish();
}

TEST_F(TagLinksEndToEnd, ALinkToATagTheCentreNeverServesIsGivenUpWithinTheBound) {
    synced({"--tags", "200", "--block", "100"});
    run("link-put 90002 99999 1");
    const uint32_t links_version = static_cast<uint32_t>(centre()["v4"]);
    ASSERT_TRUE(e2e::eventually([&] { return db.version(4) == links_version; }, 30s));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up"), 1u);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "id 90002, tag 99999, group 1"), 1u);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup where fd_id=90002"), 1);
    EXPECT_FALSE(kernel_has_link(99999, 1));
    ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 10s));
    quit();
    expect_equal_to_a_fresh_node();
}

TEST_F(TagLinksEndToEnd, ALinkReplacedByANewRecordOfTheSamePairStaysInTheKernel) {
    synced({"--tags", "200", "--block", "100"});
    run("link-put 90003 7 2");
    ASSERT_TRUE(e2e::eventually([&] { return links_in_step() && kernel_has_link(7, 2); }, 20s));
    run("link-remove 90003");
    run("link-put 90004 7 2");
    ASSERT_TRUE(e2e::eventually([&] { return links_in_step(); }, 20s));
    std::this_thread::sleep_for(1500ms);  // a pass more
    EXPECT_TRUE(kernel_has_link(7, 2));
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup where fd_id=90004 and fd_tagid=7"), 1);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup where fd_id=90003"), 0);
    finish();
}

TEST_F(TagLinksEndToEnd, ALinkAddedAndTakenBackWhileConfigDbIsWriteLocked) {
    synced({"--tags", "200", "--block", "100"});
    std::thread locker([path = config("Config.db")] {
        sqlite3* other = nullptr;
        sqlite3_open(path.c_str(), &other);
        sqlite3_busy_timeout(other, 5000);
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(7s);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    std::this_thread::sleep_for(300ms);
    run("link-put 90010 8 1");
    const bool reached = e2e::eventually([&] { return kernel_has_link(8, 1); }, 5s);
    run("link-remove 90010");
    locker.join();
    ASSERT_TRUE(reached) << "the kernel took the link while its table could not be rewritten";
    finish();
    EXPECT_FALSE(kernel_has_link(8, 1));
}

TEST_F(TagLinksEndToEnd, KilledWhileTheKernelHoldsALinkAddThatLandsAndIsTakenBack) {
    synced({"--tags", "200", "--block", "100"});
    kernel_do("hold sc_add_resource_groups_to_tags");
    run("link-put 90011 9 1");
    ASSERT_NE(kernel->control("wait sc_add_resource_groups_to_tags 20000").find("held"), std::string::npos);
    service->kill_hard();
    kernel_do("release sc_add_resource_groups_to_tags");
    ASSERT_TRUE(e2e::eventually([&] { return kernel_has_link(9, 1); }, 5s)) << "the held add lands";
    run("link-remove 90011");

    service = std::make_unique<e2e::Service>(dir, "second");
    finish();
    EXPECT_FALSE(kernel_has_link(9, 1));
}
