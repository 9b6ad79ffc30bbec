// Tag links against the built service: links to tags still on their way are not given up,
// a record replaced by another of the same pair stays in the kernel, links the centre
// takes back leave the kernel even when Config.db or the process failed in between, a link
// refused for good is given up within a bound, and a resource group's links follow it
// into the kernel.
#include <optional>

#include "E2eFixture.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

using namespace std::chrono_literals;

class TagLinksEndToEnd : public e2e::Fixture {
protected:
    std::string config(const std::string& name) const { return dir / ("install/config/" + name); }

    void run(const std::string& line) { ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line; }
    void kernel_do(const std::string& line) {
        ASSERT_NE(kernel->control(line).find("ok"), std::string::npos) << line;
    }
    bool kernel_has_link(uint32_t tag, uint32_t group) {
        // The whole line: tag 11 must not be found in tag 111.
        const std::string line = "tag_link resource_group=" + std::to_string(group) + " tag=" + std::to_string(tag);
        const auto lines = kernel->dump_lines(line);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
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

TEST_F(TagLinksEndToEnd, APendingRecordThatCannotBeReadHoldsThePassUntilItReadsAgain) {
    synced({"--tags", "200", "--block", "100"});
    const uint32_t links_version = db.version(4);
    // The kernel takes a link whose table row never lands: only the record knows of it.
    kernel_do("hold sc_add_resource_groups_to_tags");
    run("link-put 90011 9 1");
    ASSERT_NE(kernel->control("wait sc_add_resource_groups_to_tags 20000").find("held"), std::string::npos);
    service->kill_hard();
    kernel_do("release sc_add_resource_groups_to_tags");
    ASSERT_TRUE(e2e::eventually([&] { return kernel_has_link(9, 1); }, 5s));
    run("link-remove 90011");
    // Its name taken by a directory: opened, but not read, as with a passing read error.
    const std::string record = config("sync_set_tag_links");
    std::filesystem::rename(record, record + ".aside");
    std::filesystem::create_directory(record);

    service = std::make_unique<e2e::Service>(dir, "second");
    const auto unread = [&] { return e2e::count_lines_with(dir / "second.out", "sync_set_tag_links cannot be read"); };
    ASSERT_TRUE(e2e::eventually([&] { return unread() >= 1; }, 20s));
    const std::string calls = kernel->control("calls");
    ASSERT_TRUE(e2e::eventually([&] { return unread() >= 3; }, 20s));
    EXPECT_EQ(kernel->control("calls"), calls) << "a kernel call while the record could not be read";
    EXPECT_EQ(db.version(4), links_version);
    EXPECT_TRUE(std::filesystem::is_directory(record));
    EXPECT_FALSE(std::filesystem::exists(record + ".bad"));

    std::filesystem::remove(record);
    std::filesystem::rename(record + ".aside", record);
    finish();
    EXPECT_FALSE(kernel_has_link(9, 1));
}

// A link that the centre changes and then changes back while the node cannot follow: the
// kernel has taken the first change, the table has not.
struct LinkUndone {
    const char* name;
    bool present;  // the link is there at the start: removed, then given back unchanged
    const char* kernel_call;
};
void PrintTo(const LinkUndone& c, std::ostream* os) { *os << c.name; }

class TagLinkUndone : public TagLinksEndToEnd, public ::testing::WithParamInterface<LinkUndone> {
protected:
    // Link 3 of the generated set, or a new one.
    void pick() {
        if (!GetParam().present) return;
        id_ = 3;
        tag_ = static_cast<uint32_t>(db.number("select fd_tagid from t_tagresourcegroup where fd_id=3"));
        group_ = static_cast<uint32_t>(db.number("select fd_resourcegroupid from t_tagresourcegroup where fd_id=3"));
        ASSERT_TRUE(kernel_has_link(tag_, group_));
    }
    void change() {
        run(GetParam().present ? "link-remove " + std::to_string(id_)
                               : "link-put " + std::to_string(id_) + " " + std::to_string(tag_) + " " +
                                     std::to_string(group_));
    }
    void undo() {
        run(GetParam().present ? "give-back link " + std::to_string(id_) : "link-remove " + std::to_string(id_));
    }
    bool kernel_changed() { return kernel_has_link(tag_, group_) != GetParam().present; }
    void expect_as_at_the_start() {
        EXPECT_EQ(kernel_has_link(tag_, group_), GetParam().present);
    }

    uint32_t id_ = 90010, tag_ = 8, group_ = 1;
};

TEST_P(TagLinkUndone, WhileConfigDbIsWriteLocked) {
    synced({"--tags", "200", "--block", "100"});
    pick();
    const auto locked_at = std::chrono::steady_clock::now();
    std::optional<e2e::WriteLock> lock(config("Config.db"));
    change();
    const bool reached = e2e::eventually([&] { return kernel_changed(); }, 5s);
    undo();
    std::this_thread::sleep_until(locked_at + 7s);  // passes more under the lock
    lock.reset();
    ASSERT_TRUE(reached) << "the kernel took the change while its table could not be rewritten";
    finish();
    expect_as_at_the_start();
}

TEST_P(TagLinkUndone, KilledWhileTheKernelHoldsTheChange) {
    synced({"--tags", "200", "--block", "100"});
    pick();
    const std::string call = GetParam().kernel_call;
    kernel_do("hold " + call);
    change();
    ASSERT_NE(kernel->control("wait " + call + " 20000").find("held"), std::string::npos);
    service->kill_hard();
    kernel_do("release " + call);
    ASSERT_TRUE(e2e::eventually([&] { return kernel_changed(); }, 5s)) << "the held call lands";
    undo();

    service = std::make_unique<e2e::Service>(dir, "second");
    finish();
    expect_as_at_the_start();
}

INSTANTIATE_TEST_SUITE_P(TagLinks, TagLinkUndone,
                         ::testing::Values(LinkUndone{"AddedThenTakenBack", false, "sc_add_resource_groups_to_tags"},
                                           LinkUndone{"RemovedThenGivenBack", true,
                                                      "sc_delete_resource_groups_from_tags"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refill of t_tagresourcegroup that meets a refused row, then a pair the table held
// before is taken back at the centre while the refusal lasts.
struct RefillRefused {
    const char* name;
    const char* raise;     // how the trigger refuses: the row alone, or the open transaction
    uint32_t taken_back;   // a link of the generated set; 5 is the refused one
};
void PrintTo(const RefillRefused& c, std::ostream* os) { *os << c.name; }

class TagLinkRefillRefused : public TagLinksEndToEnd, public ::testing::WithParamInterface<RefillRefused> {};

TEST_P(TagLinkRefillRefused, ThenAPairTheTableHeldIsTakenBack) {
    synced({"--tags", "200", "--block", "100"});
    const std::string link = std::to_string(GetParam().taken_back);
    const auto tag = static_cast<uint32_t>(db.number("select fd_tagid from t_tagresourcegroup where fd_id=" + link));
    const auto group =
        static_cast<uint32_t>(db.number("select fd_resourcegroupid from t_tagresourcegroup where fd_id=" + link));
    ASSERT_TRUE(kernel_has_link(tag, group));
    ASSERT_TRUE(e2e::exec_sql(config("Config.db"),
                              std::string("CREATE TRIGGER refuse_link BEFORE INSERT ON t_tagresourcegroup "
                                          "WHEN NEW.fd_id=5 BEGIN SELECT RAISE(") +
                                  GetParam().raise + ", 'refused'); END"));
    run("link-put 90020 15 1");  // a refill
    ASSERT_TRUE(e2e::eventually(
        [&] { return e2e::count_lines_with(dir / "svc.out", "Failed to insert TAGRESOURCEGROUP") > 0; }, 20s));
    run("link-remove " + link);
    EXPECT_TRUE(e2e::eventually([&] { return !kernel_has_link(tag, group); }, 20s))
        << "the taken-back pair left the kernel while the refill was refused";
    ASSERT_TRUE(e2e::exec_sql(config("Config.db"), "DROP TRIGGER refuse_link"));
    finish();
    EXPECT_FALSE(kernel_has_link(tag, group));
}

INSTANTIATE_TEST_SUITE_P(TagLinks, TagLinkRefillRefused,
                         ::testing::Values(RefillRefused{"TheRefusedRowTakenBack", "ABORT", 5},
                                           RefillRefused{"AnEarlierRowOfItsTransactionTakenBack", "ROLLBACK", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tag link the kernel refuses for good, by its place in the batch or by its tag: given up
// within the bound, the pass's other link lands and its version is stored, and once settled
// no period fetches the links again while the centre's version stays.
struct LinkRefusal {
    const char* name;
    const char* line;  // for the stand-in
};
void PrintTo(const LinkRefusal& r, std::ostream* os) { *os << r.name; }

class TagLinkRefusedForGood : public TagLinksEndToEnd, public ::testing::WithParamInterface<LinkRefusal> {};

TEST_P(TagLinkRefusedForGood, IsGivenUpWithinTheBoundAndThePassSettles) {
    synced({"--tags", "200", "--block", "100"});
    kernel_do(GetParam().line);
    run("link-put 90031 11 1");
    run("link-put 90032 12 1");
    const uint32_t links_version = static_cast<uint32_t>(centre()["v4"]);
    ASSERT_TRUE(e2e::eventually([&] { return db.version(4) == links_version; }, 30s));
    EXPECT_TRUE(kernel_has_link(12, 1));
    EXPECT_FALSE(kernel_has_link(11, 1));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up: id 90031, tag 11, group 1"), 1u);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup where fd_id in (90031, 90032)"), 2);
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    ASSERT_EQ(peer->control("reset-stats").substr(0, 2), "ok");
    std::this_thread::sleep_for(3s);  // three passes at the 1 s period
    EXPECT_EQ(e2e::fields(peer->control("queries"))["m4"], 0) << "a settled pass fetched the links again";
    ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 10s));
    quit();
    expect_equal_to_a_fresh_node("a tag link refused for good", {}, {11});
}

INSTANTIATE_TEST_SUITE_P(TagLinks, TagLinkRefusedForGood,
                         ::testing::Values(LinkRefusal{"FirstOfEveryBatch",
                                                       "refuse sc_add_resource_groups_to_tags 117000 0 count=-1"},
                                           LinkRefusal{"ByItsTag",
                                                       "refuse sc_add_resource_groups_to_tags 117000 tag=11 count=-1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tag links of a resource group whose kernel state the security pass leaves unknown: the
// group removed, given again, or absent from the kernel while its links are given. Where
// the real kernel's answer is not known, the stand-in is run every way: a group's removal
// drops its tag links or keeps them, and a tag link under a group it lacks is taken or
// refused with 118004.
struct GroupLinkPolicy {
    const char* name;
    const char* line;  // for the stand-in's tag-link-policy
};
void PrintTo(const GroupLinkPolicy& p, std::ostream* os) { *os << p.name; }

class GroupTagLinks : public TagLinksEndToEnd, public ::testing::WithParamInterface<GroupLinkPolicy> {
protected:
    static constexpr uint32_t kGroup = 950;

    void synced_under_policy() {
        start({"--tags", "300", "--block", "100"});
        kernel_do(std::string("tag-link-policy ") + GetParam().line);
        service = std::make_unique<e2e::Service>(dir);
        ASSERT_TRUE(e2e::eventually([&] { return settled(); }, 30s)) << peer->control("summary");
    }
    // Every table and version as the centre has them, and no pass left anything pending.
    bool settled() {
        return e2e::in_step(*peer, *kernel, db) && sets_in_step() &&
               !std::filesystem::exists(config("sync_set_security")) &&
               !std::filesystem::exists(config("sync_set_tag_links"));
    }
    void end_against_a_fresh_node(const std::string& history) {
        ASSERT_TRUE(e2e::eventually([&] { return settled(); }, 30s)) << peer->control("summary");
        std::this_thread::sleep_for(1500ms);  // a pass more
        quit();
        expect_equal_to_a_fresh_node(history);
    }
    size_t links_of(uint32_t group) {
        return kernel->dump_lines("tag_link resource_group=" + std::to_string(group) + " ").size();
    }
    // Links 95001.. of tags 1..n under the group.
    void put_links(uint32_t n) {
        for (uint32_t i = 1; i <= n; ++i)
            run("link-put " + std::to_string(kGroup * 100 + i) + " " + std::to_string(i) + " " + std::to_string(kGroup));
    }
    void remove_links(uint32_t n) {
        for (uint32_t i = 1; i <= n; ++i) run("link-remove " + std::to_string(kGroup * 100 + i));
    }
    uint32_t tag_link_queries() { return static_cast<uint32_t>(e2e::fields(peer->control("queries"))["m4"]); }
    // The kernel loses a resource group, removed through the library as another tool would.
    void lose_resource_group(uint32_t id) {
        nt_handle_t h = 0;
        ASSERT_EQ(nt_connect("127.0.0.1", kernel->port(), 0, 0, &h, 5), 0u);
        ASSERT_EQ(sc_delete_resource_group(h, id), 0u);
        nt_disconnect(h);
    }
};

// The pass that adds the group and gives its links is held at a group link; the centre
// then takes the group and its links back while the hold lasts.
TEST_P(GroupTagLinks, AGroupAddedWithLinksAndRemovedWhileTheSecurityPassIsHeld) {
    synced_under_policy();
    kernel_do("refuse sc_add_resourcegroup_to_group 117999 count=-1");
    run("grg-put 951 7 1");
    run("rg-put " + std::to_string(kGroup) + " rg950 1");
    put_links(12);
    ASSERT_TRUE(e2e::eventually([&] { return links_of(kGroup) == 12 && db.version(4) == centre()["v4"]; }, 20s))
        << kernel->control("dump");
    run("rg-remove " + std::to_string(kGroup));
    remove_links(12);
    ASSERT_TRUE(e2e::eventually([&] { return db.version(4) == centre()["v4"]; }, 20s));
    std::this_thread::sleep_for(2s);  // held passes more
    kernel_do("refuse-clear");
    end_against_a_fresh_node("group removed under a held security pass");
    EXPECT_EQ(links_of(kGroup), 0u);
}

// Every group add refused: the links reach the kernel (or are refused there) under a
// group it lacks, and the centre takes the group and its links back one pass later.
TEST_P(GroupTagLinks, LinksGivenUnderAGroupTheKernelLacksLeaveWithTheGroup) {
    synced_under_policy();
    kernel_do("refuse sc_add_resource_group 117999 count=-1");
    run("rg-put " + std::to_string(kGroup) + " rg950 1");
    put_links(30);
    // A tag-link pass over the 30 links (taken or refused, as the policy says).
    ASSERT_TRUE(e2e::eventually([&] { return db.version(4) == centre()["v4"] || links_of(kGroup) == 30; }, 20s));
    run("rg-remove " + std::to_string(kGroup));
    remove_links(30);
    std::this_thread::sleep_for(3s);  // the removal under the lasting refusal
    kernel_do("refuse-clear");
    end_against_a_fresh_node("links under a group the kernel lacked");
    EXPECT_EQ(links_of(kGroup), 0u);
}

// A kernel that lost resource group 1 (through the library, as another tool would) says so
// when a group link is added under it: the group is given again, and its tag links with it.
TEST_P(GroupTagLinks, AGroupGivenAgainGetsItsTagLinksBack) {
    synced_under_policy();
    const size_t links = links_of(1);
    ASSERT_GT(links, 0u) << "the data set links no tag to resource group 1";
    ASSERT_NO_FATAL_FAILURE(lose_resource_group(1));
    // The stand-in takes a group link under any group: this answer stands for a kernel
    // that checks.
    kernel_do("refuse sc_add_resourcegroup_to_group 118004");
    run("grg-put 960 7 1");
    ASSERT_TRUE(e2e::eventually([&] { return !kernel->dump_lines("resource_group 1 ").empty(); }, 20s));
    end_against_a_fresh_node("resource group 1 given again");
    EXPECT_EQ(links_of(1), links);
}

// A lasting trust refusal holds the security pass with the removal of group 1 pending: the
// tag links are fetched and refilled at most once while nothing changes.
TEST_P(GroupTagLinks, AHeldSecurityPassWithAGroupRemovalPendingRefillsAtMostOnce) {
    synced_under_policy();
    kernel_do("refuse sc_add_trust 117999 count=-1");
    ASSERT_EQ(peer->control("reset-stats").substr(0, 2), "ok");
    run("trust-put 970 t970 10.0.0.1 10.0.0.9 1");
    run("rg-remove 1");
    const uint32_t security = static_cast<uint32_t>(centre()["v3"]);
    std::this_thread::sleep_for(6s);  // six passes at the 1 s period
    EXPECT_LE(tag_link_queries(), 1u) << "tag-link fetches while the security pass was held";
    EXPECT_NE(db.version(3), security) << "the security pass was not held";
    kernel_do("refuse-clear");
    end_against_a_fresh_node("group 1 removed under a held security pass");
}

// Group 1 taken back at the centre (its links stay there) and given back.
TEST_P(GroupTagLinks, AGroupGivenBackAtTheCentreGetsItsTagLinksAgain) {
    synced_under_policy();
    const size_t links = links_of(1);
    ASSERT_GT(links, 0u) << "the data set links no tag to resource group 1";
    run("rg-remove 1");
    ASSERT_TRUE(e2e::eventually([&] { return kernel->dump_lines("resource_group 1 ").empty(); }, 20s));
    std::this_thread::sleep_for(2s);  // a tag-link pass or so without the group
    run("give-back rg 1");
    end_against_a_fresh_node("resource group 1 given back");
    EXPECT_EQ(links_of(1), links);
}

// Links refused for want of their group (or taken without it) while a lasting trust refusal
// holds the security pass; then the group arrives under a pass held at its group link: the
// kernel holds the group's links, as a fresh node under the same refusal does.
TEST_P(GroupTagLinks, LinksGivenBeforeTheirGroupFollowItUnderAHeldSecurityPass) {
    synced_under_policy();
    kernel_do("refuse sc_add_trust 117999 count=-1");
    kernel_do("refuse sc_add_resourcegroup_to_group 117999 count=-1");
    run("trust-put 970 t970 10.0.0.1 10.0.0.9 1");
    run("rg-put " + std::to_string(kGroup) + " rg950 1");
    put_links(5);
    run("grg-put 951 7 " + std::to_string(kGroup));
    ASSERT_TRUE(e2e::eventually(
        [&] {
            return db.version(4) == centre()["v4"] &&
                   db.number("select count(*) from t_tagresourcegroup where fd_resourcegroupid=950") == 5;
        },
        20s));
    ASSERT_TRUE(kernel->dump_lines("resource_group 950 ").empty());
    kernel_do("refuse-clear sc_add_trust");
    ASSERT_TRUE(e2e::eventually([&] { return !kernel->dump_lines("resource_group 950 ").empty(); }, 20s));
    EXPECT_TRUE(e2e::eventually([&] { return links_of(kGroup) == 5; }, 10s))
        << "the group's links wait for the security pass to settle\n" << kernel->control("dump");
    EXPECT_NE(db.version(3), centre()["v3"]) << "the security pass was not held";
    kernel_do("refuse-clear");
    end_against_a_fresh_node("links given before their group, then the group under a held pass");
    EXPECT_EQ(links_of(kGroup), 5u);
}

// The kernel loses group 1 while the service is stopped; a group link added under it and
// a trust refused once leave the group of unknown kernel state, and the next pass gives
// it again by its ordinary add: its links come back with it.
TEST_P(GroupTagLinks, AGroupLostWhileStoppedGetsItsLinksBackWhenTheComparisonGivesItAgain) {
    synced_under_policy();
    const size_t links = links_of(1);
    ASSERT_GT(links, 0u) << "the data set links no tag to resource group 1";
    quit();
    ASSERT_NO_FATAL_FAILURE(lose_resource_group(1));
    kernel_do("refuse sc_add_trust 117999");
    run("grg-put 961 7 1");
    run("trust-put 971 t971 10.0.0.1 10.0.0.9 1");
    service = std::make_unique<e2e::Service>(dir, "second");
    end_against_a_fresh_node("resource group 1 lost while the service was stopped");
    EXPECT_EQ(links_of(1), links);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, GroupTagLinks,
    ::testing::Values(GroupLinkPolicy{"DropTake", "with-group=drop absent-group=take"},
                      GroupLinkPolicy{"DropRefuse", "with-group=drop absent-group=refuse"},
                      GroupLinkPolicy{"KeepTake", "with-group=keep absent-group=take"},
                      GroupLinkPolicy{"KeepRefuse", "with-group=keep absent-group=refuse"}),
    [](const auto& info) { return std::string(info.param.name); });
