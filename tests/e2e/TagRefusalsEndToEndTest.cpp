// The service binary against the test centre and the stand-in kernel: changes the kernel
// cannot take as they come. Tags deleted and then brought back under their ids, which the
// kernel no longer holds (their adds refused once, or losing the kernel's link pass after
// pass), a change the kernel refuses every time, and new tags it refuses until given up.
#include <gtest/gtest.h>

#include "E2eFixture.h"

using namespace std::chrono_literals;

class TagRefusals : public e2e::Fixture {
protected:
    virtual std::vector<std::string> data_set() const { return {"--tags", "300", "--block", "50", "--links", "40"}; }
    void SetUp() override {
        start(data_set());
        service = std::make_unique<e2e::Service>(dir);
        ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
        resource_group_ = db.number("select min(fd_id) from t_resourcegroup");
        ASSERT_GT(resource_group_, 0);
    }
    bool in_step() { return e2e::in_step(*peer, *kernel, db); }
    std::string n(int64_t v) { return std::to_string(v); }
    bool kernel_has(const std::string& line) {
        const std::string dump = kernel->control("dump");
        return dump.find(line) != std::string::npos;
    }
    std::string link_line(uint32_t tag) {
        return "tag_link resource_group=" + n(resource_group_) + " tag=" + n(tag) + "\n";
    }
    void put_link(uint32_t id, uint32_t tag) {
        ASSERT_EQ(peer->control("link-put " + n(id) + " " + n(tag) + " " + n(resource_group_)), "ok");
    }
    void stop_service() {
        service->type("q");
        EXPECT_EQ(service->wait_exit(10s), 0);
    }

    int64_t resource_group_ = 0;
};

TEST_F(TagRefusals, TagsBroughtBackAtTheCentreReturnLiveWithTheirLinks) {
    // One tag of every kind block, each with a link of its own.
    const uint32_t tags[] = {10, 60, 110, 160, 210};
    uint32_t link_id = 900001;
    for (uint32_t tag : tags) put_link(link_id++, tag);
    ASSERT_TRUE(e2e::eventually([&] { return in_step() && kernel_has(link_line(210)); }, 20s));

    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-delete " + n(tag)), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    ASSERT_FALSE(kernel_has(link_line(10))) << "the kernel drops a tag's links with the tag";

    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-restore " + n(tag) + " name=back_" + n(tag)), "ok");
    const bool returned = e2e::eventually(
        [&] {
            if (!in_step()) return false;
            for (uint32_t tag : tags)
                if (!kernel_has(link_line(tag))) return false;
            return true;
        },
        30s);
    EXPECT_TRUE(returned) << peer->control("summary") << " stored tag version " << db.version(1);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "was not in the kernel: added whole"), 5u);
    for (uint32_t tag : tags) {
        EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_delete=0 and fd_tag_id=" + n(tag)), "back_" + n(tag));
        EXPECT_NE(kernel->control("dump").find("back_" + n(tag)), std::string::npos) << tag;
    }
    stop_service();
    expect_equal_to_a_fresh_node();
}

TEST_F(TagRefusals, AChangeTheKernelAlwaysRefusesIsGivenUpAndTagLinksGoOn) {
    ASSERT_NE(kernel->control("refuse pt_modify_tag_prop 117000 count=-1").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tag-change 20 name=stuck"), "ok");
    const uint32_t centre_version = static_cast<uint32_t>(centre()["v1"]);
    // Ten passes of 1 s hold the version; the next gives the change up.
    EXPECT_TRUE(e2e::eventually([&] { return db.version(1) == centre_version; }, 40s))
        << "stored tag version " << db.version(1) << ", centre " << centre_version;
    EXPECT_GE(e2e::count_lines_with(dir / "svc.out", "given up (tag@version): 20@" + n(centre_version)), 1u);

    // The tag-link pass runs again: a link added now reaches the kernel.
    put_link(900100, 30);
    EXPECT_TRUE(e2e::eventually([&] { return kernel_has(link_line(30)); }, 20s));

    // Once the kernel takes changes again, the tag's next change reaches both.
    ASSERT_NE(kernel->control("refuse-clear pt_modify_tag_prop").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tag-change 20 name=unstuck"), "ok");
    EXPECT_TRUE(e2e::eventually(
        [&] {
            return in_step() &&
                   db.text("select fd_tag_name from T_Tag where fd_tag_id=20") == "unstuck";
        },
        20s));
    stop_service();
    expect_equal_to_a_fresh_node();
}

TEST_F(TagRefusals, AllOf250ChangesOfOneVersionRefusedForGoodAreGivenUpAndLinksGoOn) {
    ASSERT_NE(kernel->control("refuse pt_modify_tag_prop 117000 count=-1").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tags-change-one 1 250").rfind("ok", 0), 0u);
    const uint32_t centre_version = static_cast<uint32_t>(centre()["v1"]);
    // The changes fill more than one window; all of them count in every pass, so the 11th
    // pass of 1 s gives them up.
    EXPECT_TRUE(e2e::eventually([&] { return db.version(1) == centre_version; }, 40s))
        << "stored tag version " << db.version(1) << ", centre " << centre_version;
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "kernel refused tag changes in more than 10 passes"), 13u)
        << "250 changes given up once, 20 a line";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", " 180@" + n(centre_version)), 1u);

    put_link(900200, 260);
    EXPECT_TRUE(e2e::eventually([&] { return kernel_has(link_line(260)); }, 20s));

    // Once the kernel takes changes again, the next change of each reaches both.
    ASSERT_NE(kernel->control("refuse-clear pt_modify_tag_prop").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tags-change-one 1 250").rfind("ok", 0), 0u);
    EXPECT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    stop_service();
    expect_equal_to_a_fresh_node();
}

TEST_F(TagRefusals, ANewTagRefusedForGoodIsGivenUpAndEverythingAfterItGoesOn) {
    // The kernel never takes the st part of tag 307, in a run of st tags between runs of
    // point tags; meanwhile an old tag is renamed and a link added.
    ASSERT_NE(kernel->control("refuse st_add_tag_v2 117000 tag=307 count=-1").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tags-add 5 pt"), "ok first=301 last=305");
    ASSERT_EQ(peer->control("tags-add 5 st"), "ok first=306 last=310");
    ASSERT_EQ(peer->control("tags-add 5 pt"), "ok first=311 last=315");
    const std::string tag_307 = peer->control("tag-get 307");
    const std::string v307 = tag_307.substr(tag_307.find("version=") + 8, tag_307.find(' ', tag_307.find("version=")) -
                                                                             tag_307.find("version=") - 8);
    ASSERT_TRUE(e2e::eventually([&] { return e2e::count_lines_with(dir / "svc.out", "nTagID : 307") >= 1; }, 10s));
    ASSERT_EQ(peer->control("tag-change 5 name=renamed_5"), "ok");
    put_link(900300, 30);

    // Ten passes hold the journal; the 11th gives 307 up and the rest goes on.
    EXPECT_TRUE(e2e::eventually([&] { return in_step() && kernel_has(link_line(30)); }, 40s))
        << peer->control("summary") << " stored tag version " << db.version(1);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up (tag@version): 307@" + v307), 1u);
    const std::string dump = kernel->control("dump");
    for (uint32_t tag : {306u, 308u, 310u})
        EXPECT_NE(dump.find("tag " + n(tag) + " kind=st pt=yes"), std::string::npos) << tag;
    EXPECT_NE(dump.find("tag 307 kind=pt pt=yes"), std::string::npos) << "its point part only";
    EXPECT_NE(dump.find("tag 315 kind=pt pt=yes"), std::string::npos);
    EXPECT_NE(dump.find("renamed_5"), std::string::npos);
    EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_tag_id=5"), "renamed_5");
    EXPECT_EQ(db.number("select fd_version from T_Tag where fd_delete=0 and fd_tag_id=307"), std::stoll(v307))
        << "its row says what the centre holds: its next change is tried again";
    stop_service();
    expect_equal_to_a_fresh_node("", {}, {307});
}

// Tags of one kind deleted and brought back, whose kind part the kernel refuses once for the
// first of them: the others arrive whole in that pass, the first in the next, none given up.
struct RevivedKind {
    const char* kind;       // as the kernel's dump names it
    const char* call;       // the kind part's add
    uint32_t first;         // the first id of the kind's block
};

void PrintTo(const RevivedKind& k, std::ostream* os) { *os << k.kind; }

class RevivedTagsRefusedOnce : public TagRefusals, public ::testing::WithParamInterface<RevivedKind> {};

TEST_P(RevivedTagsRefusedOnce, AllArriveWholeAndNoneIsGivenUp) {
    const RevivedKind& k = GetParam();
    std::vector<uint32_t> tags;
    for (uint32_t i = 0; i < 5; ++i) tags.push_back(k.first + 3 * i);
    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-delete " + n(tag)), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");

    ASSERT_NE(kernel->control(std::string("refuse ") + k.call + " 117000 tag=" + n(tags[0]) + " count=1").find("ok"),
              std::string::npos);
    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-restore " + n(tag) + " name=back_" + n(tag)), "ok");
    const auto whole = [&](uint32_t tag) { return kernel_has("tag " + n(tag) + " kind=" + k.kind + " pt=yes"); };
    const bool arrived = e2e::eventually(
        [&] {
            if (!in_step()) return false;
            for (uint32_t tag : tags)
                if (!whole(tag)) return false;
            return true;
        },
        20s);
    EXPECT_TRUE(arrived) << peer->control("summary") << " stored tag version " << db.version(1) << "\n"
                         << kernel->control("dump").substr(0, 2000);
    for (uint32_t tag : tags)
        EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_delete=0 and fd_tag_id=" + n(tag)), "back_" + n(tag));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "was not in the kernel: added whole"), 5u);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up"), 0u);
    stop_service();
    expect_equal_to_a_fresh_node();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RevivedTagsRefusedOnce,
                         ::testing::Values(RevivedKind{"am", "am_add_tag", 51}, RevivedKind{"st", "st_add_tag_v2", 101},
                                           RevivedKind{"ca", "ca_add_tag", 151},
                                           RevivedKind{"spc", "spc_add_tag", 201}),
                         [](const ::testing::TestParamInfo<RevivedKind>& info) { return std::string(info.param.kind); });

TEST_F(TagRefusals, ANewTagGivenUpArrivesWholeWithItsNextChange) {
    // The kernel refuses the st part of new tag 303 until it is given up: the kernel holds
    // its point part only, its row is live.
    ASSERT_NE(kernel->control("refuse st_add_tag_v2 117000 tag=303 count=-1").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tags-add 5 st"), "ok first=301 last=305");
    ASSERT_TRUE(e2e::eventually(
        [&] { return e2e::count_lines_with(dir / "svc.out", "given up (tag@version): 303@") == 1; }, 40s));
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 10s)) << peer->control("summary");
    ASSERT_TRUE(kernel_has("tag 303 kind=pt pt=yes"));

    ASSERT_NE(kernel->control("refuse-clear st_add_tag_v2").find("ok"), std::string::npos);
    ASSERT_EQ(peer->control("tag-change 303 name=changed_303"), "ok");
    EXPECT_TRUE(e2e::eventually(
        [&] {
            return in_step() && kernel_has("tag 303 kind=st pt=yes") &&
                   db.text("select fd_tag_name from T_Tag where fd_delete=0 and fd_tag_id=303") == "changed_303";
        },
        20s))
        << peer->control("summary") << " stored tag version " << db.version(1);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "tag 303 was not in the kernel: added whole"), 1u);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "kernel refused tag changes"), 0u);
    stop_service();
    expect_equal_to_a_fresh_node();
}

// A small data set: the case spends its time in the passes that lose the link.
class TagRefusalsSmall : public TagRefusals {
protected:
    std::vector<std::string> data_set() const override { return {"--tags", "60", "--block", "50", "--links", "4"}; }
};

TEST_F(TagRefusalsSmall, RevivedTagsWhoseAddLosesTheKernelLinkInMorePassesThanTheBoundArrive) {
    const uint32_t tags[] = {20, 25, 30};
    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-delete " + n(tag)), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");

    // Each pass's add of the three loses the link, 14 passes in a row: more than the bound.
    constexpr int kLost = 14;
    ASSERT_NE(kernel->control("drop-next pt_add_tags count=" + n(kLost)).find("ok"), std::string::npos);
    for (uint32_t tag : tags) ASSERT_EQ(peer->control("tag-restore " + n(tag) + " name=back_" + n(tag)), "ok");
    const bool arrived = e2e::eventually(
        [&] {
            if (!in_step()) return false;
            for (uint32_t tag : tags)
                if (!kernel_has("back_" + n(tag))) return false;
            return true;
        },
        kLost * 1s + 10s);
    EXPECT_TRUE(arrived) << peer->control("summary") << " stored tag version " << db.version(1);
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "add of changed tags the kernel did not hold"),
              static_cast<size_t>(kLost))
        << "the link was lost once a pass";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up"), 0u);
    for (uint32_t tag : tags)
        EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_delete=0 and fd_tag_id=" + n(tag)), "back_" + n(tag));
    stop_service();
    expect_equal_to_a_fresh_node();
}
