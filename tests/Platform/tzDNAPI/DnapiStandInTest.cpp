// The stand-in's control port, as a person or an end-to-end test uses it.
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KernelStandIn/KernelStandIn.h"
#include "KernelStandIn/StandInControlClient.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

namespace {

// A stand-in with its control port, a control client and a kernel link, for each case.
class KernelStandInControl : public ::testing::Test {
protected:
    // The stand-in listens before the client is made.
    static uint16_t started(KernelStandIn& k) { return k.start() && k.start_control() ? k.control_port() : 0; }
    void SetUp() override {
        ASSERT_TRUE(ctl.connected());
        ASSERT_EQ(0u, nt_connect("127.0.0.1", kernel.port(), 0, 0, &h, 5));
    }
    void TearDown() override { nt_disconnect(h); }

    KernelStandIn kernel;
    ControlClient ctl{started(kernel)};
    nt_handle_t h = 0;
};

TEST_F(KernelStandInControl, HoldDumpRefuseAndResetThroughTheControlPort) {

    EXPECT_EQ("ok\n", ctl.ask("hold am_add_group"));
    auto pending = std::async(std::launch::async, [&] { return am_add_group(h, 3, 1); });
    EXPECT_EQ("held\nok\n", ctl.ask("wait am_add_group 5000"));
    EXPECT_EQ("read_group 0\nok\n", ctl.ask("dump"));  // not applied while held
    EXPECT_EQ("ok\n", ctl.ask("release am_add_group"));
    EXPECT_EQ(0u, pending.get());
    EXPECT_EQ("read_group 0\nam_group 3 parent=1\nok\n", ctl.ask("dump"));

    EXPECT_EQ("ok\n", ctl.ask("refuse am_delete_group 4242"));
    EXPECT_EQ(4242u, am_delete_group(h, 3));
    EXPECT_EQ("2\nok\n", ctl.ask("calls"));
    EXPECT_EQ("ok\n", ctl.ask("reset"));
    EXPECT_EQ("read_group 0\nok\n", ctl.ask("dump"));
    EXPECT_EQ("error unknown call\n", ctl.ask("hold no_such_call"));
    EXPECT_EQ("not held\nok\n", ctl.ask("wait am_add_group 10"));
}

// A refusal with a count fires that many calls; -1 lasts until refuse-clear.
TEST_F(KernelStandInControl, RefusalsLastTheirCountOrUntilCleared) {
    struct Case {
        const char* line;
        std::vector<uint32_t> codes;  // of five am_delete_group calls in a row
    };
    const Case cases[] = {
        {"refuse am_delete_group 4242", {4242, KERNEL_ERR_GROUP_NOT_EXIST, KERNEL_ERR_GROUP_NOT_EXIST,
                                         KERNEL_ERR_GROUP_NOT_EXIST, KERNEL_ERR_GROUP_NOT_EXIST}},
        {"refuse am_delete_group 4242 count=3", {4242, 4242, 4242, KERNEL_ERR_GROUP_NOT_EXIST,
                                                 KERNEL_ERR_GROUP_NOT_EXIST}},
        {"refuse am_delete_group 4242 1 count=2", {KERNEL_ERR_GROUP_NOT_EXIST, 4242, 4242,
                                                   KERNEL_ERR_GROUP_NOT_EXIST, KERNEL_ERR_GROUP_NOT_EXIST}},
        {"refuse am_delete_group 4242 count=-1", {4242, 4242, 4242, 4242, 4242}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ("ok\n", ctl.ask("reset"));
        ASSERT_EQ("ok\n", ctl.ask(c.line));
        std::vector<uint32_t> codes;
        for (size_t i = 0; i < c.codes.size(); ++i) codes.push_back(am_delete_group(h, 3));
        EXPECT_EQ(c.codes, codes);
    }
    // A lasting refusal of one call ends with refuse-clear of that call, not of another.
    EXPECT_EQ("ok\n", ctl.ask("refuse-clear am_add_group"));
    EXPECT_EQ(4242u, am_delete_group(h, 3));
    EXPECT_EQ("ok\n", ctl.ask("refuse-clear am_delete_group"));
    EXPECT_EQ(KERNEL_ERR_GROUP_NOT_EXIST, am_delete_group(h, 3));
    EXPECT_EQ("error count must be above 0 or -1\n", ctl.ask("refuse am_delete_group 1 count=0"));
    EXPECT_EQ("error bad refuse argument\n", ctl.ask("refuse am_delete_group 1 count=x"));
}

// A refusal of one tag refuses that tag's items and calls only, as long as it lasts.
TEST_F(KernelStandInControl, ARefusalOfOneTagRefusesOnlyThatTag) {
    ASSERT_EQ("ok\n", ctl.ask("refuse pt_add_tags 4242 tag=2 count=-1"));
    ASSERT_EQ("ok\n", ctl.ask("refuse pt_modify_tag_prop 4343 tag=3 count=-1"));
    std::vector<KernelPtTag> tags(3);
    for (uint32_t i = 0; i < 3; ++i) tags[i].tag_id = i + 1;
    const std::vector<uint64_t> masks(3, ~uint64_t{0});
    for (const std::vector<int32_t>& want : {std::vector<int32_t>{0, 4242, 0},
                                            std::vector<int32_t>{int32_t{KERNEL_ERR_ALREADY_EXISTS}, 4242,
                                                                 int32_t{KERNEL_ERR_ALREADY_EXISTS}}}) {
        std::vector<int32_t> reserved(3, 0), results(3, 0);
        pt_add_tags(h, tags.data(), masks.data(), 3, reserved.data(), results.data());
        EXPECT_EQ(want, results);
    }
    EXPECT_EQ(0u, pt_modify_tag_prop(h, 1, &tags[0], 0));
    EXPECT_EQ(4343u, pt_modify_tag_prop(h, 3, &tags[2], 0));
    EXPECT_EQ(4343u, pt_modify_tag_prop(h, 3, &tags[2], 0));
    EXPECT_EQ("ok\n", ctl.ask("refuse-clear pt_modify_tag_prop"));
    EXPECT_EQ(0u, pt_modify_tag_prop(h, 3, &tags[2], 0));
    EXPECT_EQ("error bad tag\n", ctl.ask("refuse pt_add_tags 1 tag=-5"));

    // The link batches too: the link of that tag, in whatever item it comes.
    kernel.edit([](KernelStateData& d) { d.tags[2].has_pt = true; });
    ASSERT_EQ("ok\n", ctl.ask("refuse sc_add_resource_groups_to_tags 117000 tag=2 count=-1"));
    ASSERT_EQ("ok\n", ctl.ask("refuse sc_delete_resource_groups_from_tags 117001 tag=2"));
    std::vector<uint32_t> groups{7, 7, 7}, ids{3, 2, 1};
    for (const auto& [add, want] : {std::pair{true, std::vector<int32_t>{0, 117000, 0}},
                                    std::pair{true, std::vector<int32_t>{int32_t{KERNEL_ERR_ALREADY_EXISTS}, 117000,
                                                                         int32_t{KERNEL_ERR_ALREADY_EXISTS}}},
                                    std::pair{false, std::vector<int32_t>{0, 117001, 0}}}) {
        std::vector<int32_t> results(3, 0);
        const uint32_t rc = add ? sc_add_resource_groups_to_tags(h, 3, groups.data(), ids.data(), results.data())
                                : sc_delete_resource_groups_from_tags(h, 3, groups.data(), ids.data(), results.data());
        EXPECT_EQ(0u, rc);
        EXPECT_EQ(want, results);
    }
    EXPECT_TRUE(kernel.state().tag_links.empty());
}

// Where the real kernel's answer is not known, the tag-link policy decides what a resource
// group's removal does to its tag links, and how a link under a group it lacks is answered.
TEST_F(KernelStandInControl, TheTagLinkPolicyDecidesWhatAGroupTakesAlongAndWhatALinkWithoutItsGroupGets) {
    struct Case {
        const char* line;
        const char* shown;
        int32_t absent_group_result;  // of a link under a group the kernel lacks
        bool dropped;                 // the group's link goes with the group
    };
    // Each case starts from a reset, which keeps the policy: the third keeps the second's
    // with-group=keep.
    const Case cases[] = {
        {"tag-link-policy", "with-group=drop absent-group=take", 0, true},
        {"tag-link-policy with-group=keep", "with-group=keep absent-group=take", 0, false},
        {"tag-link-policy absent-group=refuse", "with-group=keep absent-group=refuse",
         int32_t{KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST}, false},
        {"tag-link-policy absent-group=refuse with-group=drop", "with-group=drop absent-group=refuse",
         int32_t{KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ("ok\n", ctl.ask("reset"));
        EXPECT_EQ(std::string(c.shown) + "\nok\n", ctl.ask(c.line));
        kernel.edit([](KernelStateData& d) {
            d.tags[5].has_pt = true;
            d.resource_groups[1].id = 1;
            d.tag_links = {{1, 5}};
        });
        const uint32_t groups[] = {2, 1};
        const uint32_t tags[] = {5, 5};
        int32_t results[] = {-1, -1};
        EXPECT_EQ(0u, sc_add_resource_groups_to_tags(h, 2, groups, tags, results));
        EXPECT_EQ(c.absent_group_result, results[0]);
        EXPECT_EQ(int32_t{KERNEL_ERR_ALREADY_EXISTS}, results[1]);
        EXPECT_EQ(0u, sc_delete_resource_group(h, 1));
        EXPECT_EQ(KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST, sc_delete_resource_group(h, 1));
        EXPECT_EQ(c.dropped, kernel.state().tag_links.count({1, 5}) == 0);
        EXPECT_EQ(c.absent_group_result == 0, kernel.state().tag_links.count({2, 5}) == 1);
    }
    EXPECT_EQ("error bad tag-link-policy argument\n", ctl.ask("tag-link-policy with-group=keep absent-group=maybe"));
    EXPECT_EQ("with-group=drop absent-group=refuse\nok\n", ctl.ask("tag-link-policy")) << "a bad line sets nothing";
}

TEST_F(KernelStandInControl, ADroppedCallIsNotApplied) {
    kernel.hold(DnOp::AmAddGroup);
    auto pending = std::async(std::launch::async, [&] { return am_add_group(h, 3, 1); });
    ASSERT_TRUE(kernel.wait_held(DnOp::AmAddGroup, 5000));
    kernel.release(DnOp::AmAddGroup, false);
    EXPECT_EQ(DNAPI_ERR_LINK_DOWN, pending.get());
    EXPECT_TRUE(kernel.state().am_groups.empty());
}

// drop-next drops the next N calls of one call unapplied, each on a link the caller then
// makes again; -1 lasts until reset. Other calls are answered meanwhile.
TEST_F(KernelStandInControl, DropNextDropsItsCountOfCallsAndClosesTheirLinks) {
    struct Case {
        const char* line;
        int dropped;  // of four am_add_group calls in a row
    };
    const Case cases[] = {{"drop-next am_add_group", 1}, {"drop-next am_add_group count=3", 3},
                          {"drop-next am_add_group count=-1", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ("ok\n", ctl.ask("reset"));
        ASSERT_EQ("ok\n", ctl.ask(c.line));
        std::vector<uint32_t> codes, want;
        for (uint32_t group = 1; group <= 4; ++group) {
            nt_handle_t link = 0;
            ASSERT_EQ(0u, nt_connect("127.0.0.1", kernel.port(), 0, 0, &link, 5));
            EXPECT_EQ(KERNEL_ERR_GROUP_NOT_EXIST, am_delete_group(link, 100)) << "another call is answered";
            codes.push_back(am_add_group(link, group, 0));
            want.push_back(static_cast<int>(group) <= c.dropped ? DNAPI_ERR_LINK_DOWN : 0u);
            nt_disconnect(link);
        }
        EXPECT_EQ(want, codes);
        const auto groups = kernel.state().am_groups;
        for (uint32_t group = 1; group <= 4; ++group)
            EXPECT_EQ(groups.count(group), static_cast<int>(group) <= c.dropped ? 0u : 1u) << group;
    }
    EXPECT_EQ("ok\n", ctl.ask("reset"));
    EXPECT_EQ(0u, am_add_group(h, 1, 0)) << "reset ends a lasting drop";
    EXPECT_EQ("error count must be above 0 or -1\n", ctl.ask("drop-next am_add_group count=0"));
    EXPECT_EQ("error bad drop-next argument\n", ctl.ask("drop-next am_add_group 2"));
    EXPECT_EQ("error unknown call\n", ctl.ask("drop-next no_such_call"));
}

// A second hold of a call that waits already leaves it waiting for its own release.
TEST_F(KernelStandInControl, AHoldOfAWaitingCallKeepsItWaiting) {
    kernel.hold(DnOp::AmAddGroup);
    auto pending = std::async(std::launch::async, [&] { return am_add_group(h, 3, 1); });
    ASSERT_TRUE(kernel.wait_held(DnOp::AmAddGroup, 5000));
    kernel.hold(DnOp::AmAddGroup);
    EXPECT_TRUE(kernel.wait_held(DnOp::AmAddGroup, 0));
    kernel.release(DnOp::AmAddGroup, false);
    EXPECT_EQ(DNAPI_ERR_LINK_DOWN, pending.get());
    EXPECT_TRUE(kernel.state().am_groups.empty());
}

// The removal of an alarm group takes the group alone or its whole subtree, as told; reset
// keeps the choice, and a line that names neither changes nothing.
TEST_F(KernelStandInControl, AnAlarmGroupRemovalTakesTheGroupAloneOrItsWholeSubtree) {
    struct Case {
        const char* line;
        std::map<uint32_t, uint32_t> left;  // after the removal of group 2
    };
    // 1 <- 2 <- {3 <- 5, 4}, and 6 beside them under 1.
    const std::map<uint32_t, uint32_t> tree = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 1}};
    const Case cases[] = {
        {"am-group-removal subtree", {{1, 0}, {6, 1}}},
        {"am-group-removal alone", {{1, 0}, {3, 2}, {4, 2}, {5, 3}, {6, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ("ok\n", ctl.ask(c.line));
        ASSERT_EQ("ok\n", ctl.ask("reset"));
        kernel.edit([&](KernelStateData& d) { d.am_groups = tree; });
        EXPECT_EQ(0u, am_delete_group(h, 2));
        EXPECT_EQ(c.left, kernel.state().am_groups);
        EXPECT_EQ(KERNEL_ERR_GROUP_NOT_EXIST, am_delete_group(h, 2));
    }
    EXPECT_EQ("error am-group-removal needs alone or subtree\n", ctl.ask("am-group-removal"));
    EXPECT_EQ("error am-group-removal needs alone or subtree\n", ctl.ask("am-group-removal all"));
    EXPECT_EQ("error am-group-removal needs alone or subtree\n", ctl.ask("am-group-removal subtree now"));
    kernel.edit([&](KernelStateData& d) { d.am_groups = tree; });
    EXPECT_EQ(0u, am_delete_group(h, 2));
    EXPECT_EQ(cases[1].left, kernel.state().am_groups) << "still alone";

    // In process, the same.
    kernel.edit([&](KernelStateData& d) { d.am_groups = tree; });
    kernel.set_am_group_removal(AmGroupRemoval::Subtree);
    EXPECT_EQ(0u, am_delete_group(h, 3));
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}, {4, 2}, {6, 1}}), kernel.state().am_groups);
}

}  // namespace
