// The security comparisons against the stand-in kernel: additions, removals and changes of
// every kind, refusals, unsorted lists, and tag-link batches.
#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "support/KernelFixture.h"
#include "support/LogCapture.h"

namespace {

// Exercises the security pass. SyncSecurity compares the wanted ScData with the manager's known
// sets, sends the kernel the adds, removals and changes for each kind, and keeps as known what the
// kernel accepted. SyncTagResourceGroup and ApplyTagLinks do the same in batches for links between
// tags and resource groups. Records match by id or by their pair, whatever the list order. An add
// refusal stops its list and becomes the result, while group-link refusals are each tried and
// logged. An owner the kernel lost is given again, once per pass, together with what hangs on it.
// ERR_TEST_NOT_NOTED is the code the group hook returns to decline.
constexpr uint32_t ERR_TEST_NOT_NOTED = 110805;

// Builds a user whose name and id both come from id. The password matters because a changed
// password is what triggers a reset.
SyncUserRecord user(uint32_t id, const std::string& pwd = "pw") { return SyncUserRecord{"user" + std::to_string(id), pwd, id}; }
// The trust id doubles as the name suffix. The start text and the user id are the fields the
// change tests vary.
SyncTrustRecord trust(uint32_t id, const std::string& start = "10.0.0.1", uint32_t user_id = 1) {
    return SyncTrustRecord{"trust" + std::to_string(id), start, "10.0.0.255", user_id, id};
}
SyncResourceGroupRecord rgroup(uint32_t id, uint32_t access = 1) {
    return SyncResourceGroupRecord{id, "rg" + std::to_string(id), access};
}

// Sorts the ids so that known users compare without relying on the order they are stored in.
std::vector<uint32_t> user_ids(const std::vector<SyncUserRecord>& v) {
    std::vector<uint32_t> out;
    for (const auto& u : v) out.push_back(u.id);
    std::sort(out.begin(), out.end());
    return out;
}

class Security : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        clear_captured_log();
    }
    // Makes the kernel and the known sets hold `sets`, as after an earlier pass.
    void prime(const ScData& sets) {
        // SyncSecurity puts the sets into the kernel, SetInitData makes them the manager's known
        // sets, and clearing the calls leaves ops() with only the pass under test.
        ASSERT_EQ(0u, mgr_.SyncSecurity(sets));
        mgr_.SetInitData(sets);
        kernel_.clear_calls();
    }
    // Returns ops in the order the kernel received them, so the tests can pin the order in which
    // adds, removals and changes run.
    std::vector<DnOp> ops() {
        std::vector<DnOp> out;
        for (const auto& c : kernel_.calls()) out.push_back(c.op);
        return out;
    }
};

TEST_F(Security, UsersAreAddedRemovedAndTheirPasswordsReset) {
    ScData old;
    old.vecUser = {user(1), user(3)};
    prime(old);
    ScData fresh;
    fresh.vecUser = {user(1, "new-secret"), user(2)};
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    // Against the old users 1 and 3: user 2 is added, 3 is removed, and then 1's password is
    // reset, in that order.
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddUser, DnOp::ScDeleteUser, DnOp::ScResetPassword}), ops());
    const auto s = kernel_.state();
    EXPECT_EQ(2u, s.users.size());
    EXPECT_EQ(1u, s.users.count(2));
    EXPECT_TRUE(kernel_.password_is(1, "new-secret"));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), user_ids(mgr_.security().known().vecUser));
    // The new password reaches the kernel but must appear in no captured line.
    for (const auto& line : captured_log()) EXPECT_EQ(std::string::npos, line.text.find("new-secret"));

    kernel_.clear_calls();
    auto renamed = fresh;
    renamed.vecUser[0].name = "other name";
    EXPECT_EQ(0u, mgr_.SyncSecurity(renamed));
    EXPECT_TRUE(kernel_.calls().empty());  // a name alone is not compared
}

TEST_F(Security, UnsortedListsNeverRemoveALiveUser) {
    ScData old;
    old.vecUser = {user(5), user(2), user(9)};
    prime(old);
    ScData fresh;
    fresh.vecUser = {user(9), user(5), user(7), user(2)};
    // Matching is by id, not by position: of the four, only 7 is new, and none of the old three is
    // removed.
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddUser}), ops());
    EXPECT_EQ(4u, kernel_.state().users.size());
}

TEST_F(Security, TheFirstRefusalIsTheResultAndLaterKindsWait) {
    ScData old;
    old.vecUser = {user(1)};
    prime(old);
    ScData fresh;
    fresh.vecUser = {user(2), user(3)};
    fresh.vecResourceGroup = {rgroup(4)};
    kernel_.refuse(DnOp::ScAddUser, 9);
    // refuse with no position: the add of user 2 is refused with 9, and 9 becomes the result.
    EXPECT_EQ(9u, mgr_.SyncSecurity(fresh));
    // The second addition is not tried; the removal still runs and succeeds.
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddUser, DnOp::ScDeleteUser}), ops());
    EXPECT_TRUE(kernel_.state().resource_groups.empty());
}

TEST_F(Security, AnAddOfAUserThatExistsCountsAsDoneOnceItsPasswordIsReset) {
    // The kernel holds user 4 although the manager knows none, so the pass adds it. That add
    // counts as done once the password reset follows, and 4 joins the known users.
    kernel_.edit([](KernelStateData& d) { d.users[4] = StandInUser{"user4", 0, 1}; });
    ScData fresh;
    fresh.vecUser = {user(4, "centre-pw")};
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddUser, DnOp::ScResetPassword}), ops());
    EXPECT_TRUE(kernel_.password_is(4, "centre-pw"));
    EXPECT_EQ((std::vector<uint32_t>{4}), user_ids(mgr_.security().known().vecUser));
}

TEST_F(Security, MembershipsByPairRegardlessOfLinkId) {
    ScData old;
    old.vecUser = {user(1), user(2)};
    old.vecUserHostGroup = {{5, 1, 2}, {6, 2, 2}};
    prime(old);
    ScData fresh = old;
    // Records 5 and 8 share the pair (1, 2), so nothing is sent for it. The pair (2, 2) goes and
    // (2, 3) comes, with the add sent before the removal.
    fresh.vecUserHostGroup = {{8, 1, 2}, {9, 2, 3}};
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddUserToGroup, DnOp::ScDeleteUserFromGroup}), ops());
    EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 3}}), kernel_.state().members);
}

TEST_F(Security, AChangedTrustIsReplaced) {
    ScData old;
    old.vecTrust = {trust(1), trust(2), trust(3)};
    prime(old);
    ScData fresh;
    fresh.vecTrust = {trust(1), trust(2, "10.0.0.9"), trust(3, "10.0.0.1", 7)};
    // Trust 1 is unchanged. Trust 2's start and trust 3's user id differ, and each is replaced by
    // a removal and then an add, in list order.
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScDeleteTrust, DnOp::ScAddTrust, DnOp::ScDeleteTrust, DnOp::ScAddTrust}),
              ops());
    const auto s = kernel_.state();
    EXPECT_STREQ("10.0.0.9", s.trusts.at(2).start_ip);
    EXPECT_EQ(7u, s.trusts.at(3).user_id);
    ASSERT_EQ(3u, mgr_.security().known().vecTrust.size());
}

TEST_F(Security, ResourceGroupsChangeByAccessTypeOnly) {
    ScData old;
    old.vecResourceGroup = {rgroup(1), rgroup(2), rgroup(3)};
    prime(old);
    ScData fresh;
    fresh.vecResourceGroup = {rgroup(1), rgroup(2, 5), rgroup(4)};
    fresh.vecResourceGroup[0].name = "renamed";
    // Group 1's new name alone sends nothing, and group 2's access change from 1 to 5 is a modify.
    // 4 is added and 3 removed; adds come first and the modify last.
    EXPECT_EQ(0u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ((std::vector<DnOp>{DnOp::ScAddResourceGroup, DnOp::ScDeleteResourceGroup, DnOp::ScModifyResourceGroup}),
              ops());
    const auto s = kernel_.state();
    EXPECT_EQ(5u, s.resource_groups.at(2).accesstype);
    EXPECT_EQ(0u, s.resource_groups.count(3));
}

TEST_F(Security, GroupLinkRefusalsAreEachTriedAndReported) {
    ScData old;
    old.vecGroupResourceGroup = {{1, 10, 100}, {2, 20, 200}};
    prime(old);
    ScData fresh;
    fresh.vecGroupResourceGroup = {{3, 30, 300}, {4, 40, 400}};
    kernel_.refuse(DnOp::ScAddResourceGroupToGroup, 17);
    kernel_.refuse(DnOp::ScDeleteResourceGroupFromGroup, 18);
    // Both adds and both removals are tried despite the refusals. The result is the first refusal
    // met, the add's 17. Link records hold id, group, resource group, as the log lines show.
    EXPECT_EQ(17u, mgr_.SyncSecurity(fresh));
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::ScAddResourceGroupToGroup).size());
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::ScDeleteResourceGroupFromGroup).size());
    EXPECT_EQ(1u, captured_lines_with("sc_add_resourcegroup_to_group error, nResourceGroupID: 300, groupID: 30").size());
    EXPECT_EQ(1u,
              captured_lines_with("sc_delete_resourcegroup_from_group error, nResourceGroupID: 100, groupID: 10").size());
    // The refused removal stays known, so the next pass tries it again.
    const auto& known = mgr_.security().known().vecGroupResourceGroup;
    EXPECT_TRUE(std::any_of(known.begin(), known.end(), [](const auto& l) { return l.groupid == 10; }));

    // A refused removal alone is reported too.
    mgr_.SetInitData(fresh);
    ScData fewer;
    fewer.vecGroupResourceGroup = {{4, 40, 400}};
    kernel_.refuse(DnOp::ScDeleteResourceGroupFromGroup, 19);
    EXPECT_EQ(19u, mgr_.SyncSecurity(fewer));
}

// A kernel that lost an object the known sets hold: what the centre adds under it is
// answered "no such user" or "no such resource group", and the owner is given again with
// everything that hangs on it.
TEST_F(Security, AnOwnerTheKernelLostIsGivenAgainWithWhatHangsOnIt) {
    ScData old;
    old.vecUser = {user(5, "pw5")};
    old.vecTrust = {trust(1, "10.0.0.1", 5)};
    old.vecUserHostGroup = {{1, 5, 2}, {2, 5, 3}};
    old.vecResourceGroup = {rgroup(4, 2)};
    old.vecGroupResourceGroup = {{3, 2, 4}, {4, 3, 4}};
    // Losing the user also drops every membership, and losing the group drops every group link.
    auto lose_user = [](KernelStateData& d) {
        d.users.erase(5);
        d.members.clear();
    };
    auto lose_group = [](KernelStateData& d) {
        d.resource_groups.erase(4);
        d.group_links.clear();
    };
    struct Case {
        const char* what;
        void (*lose)(KernelStateData&);
        DnOp refused;     // a refusal standing for a kernel that checks the owner
        uint32_t code;    // 0: none
        ScData wanted;
        uint32_t result;
        DnOp owner_add;
        size_t owner_adds;
    };
    ScData new_member = old;
    new_member.vecUserHostGroup.push_back({9, 5, 7});
    ScData new_trust = old;
    new_trust.vecTrust.push_back(trust(2, "10.0.0.2", 5));
    ScData changed_trust = old;
    changed_trust.vecTrust[0].start_ip = "10.0.0.3";
    ScData new_link = old;
    new_link.vecGroupResourceGroup.push_back({9, 7, 4});
    ScData member_of_a_user_gone = old;
    member_of_a_user_gone.vecUser.clear();
    member_of_a_user_gone.vecTrust.clear();
    member_of_a_user_gone.vecUserHostGroup = {{9, 5, 7}};
    const Case cases[] = {
        {"a membership of the lost user", lose_user, DnOp::Ping, 0, new_member, 0, DnOp::ScAddUser, 1},
        {"a trust of the lost user", lose_user, DnOp::ScAddTrust, KERNEL_ERR_USER_NOT_EXIST, new_trust, 0,
         DnOp::ScAddUser, 1},
        {"a changed trust of the lost user", lose_user, DnOp::ScAddTrust, KERNEL_ERR_USER_NOT_EXIST, changed_trust, 0,
         DnOp::ScAddUser, 1},
        {"a link under the lost resource group", lose_group, DnOp::ScAddResourceGroupToGroup,
         KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST, new_link, 0, DnOp::ScAddResourceGroup, 1},
        // The centre no longer holds the user: nothing to give, the refusal stands.
        {"a membership of a user the centre took back", lose_user, DnOp::Ping, 0, member_of_a_user_gone,
         KERNEL_ERR_USER_NOT_EXIST, DnOp::ScAddUser, 0},
    };
    // Cases with code 0 set no refusal and never use Ping. Those cases rest on how the kernel
    // itself answers a membership of an absent user.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the kernel and the known sets from old before the loss.
        kernel_.reset();
        mgr_.SetInitData({});
        prime(old);
        kernel_.edit(c.lose);
        if (c.code != 0) kernel_.refuse(c.refused, c.code);
        EXPECT_EQ(c.result, mgr_.SyncSecurity(c.wanted));
        EXPECT_EQ(c.owner_adds, kernel_.calls_of(c.owner_add).size());
        // When the pass succeeds, the kernel must match wanted in full: user 5 with password pw5,
        // every membership and link, each trust's start, and group 4's access 2.
        if (c.result != 0) continue;
        const auto s = kernel_.state();
        EXPECT_TRUE(kernel_.password_is(5, "pw5"));
        std::set<std::pair<uint32_t, uint32_t>> members, links;
        for (const auto& m : c.wanted.vecUserHostGroup) members.emplace(m.user_id, m.group_id);
        for (const auto& l : c.wanted.vecGroupResourceGroup) links.emplace(l.resourcegroupid, l.groupid);
        EXPECT_EQ(members, s.members);
        EXPECT_EQ(links, s.group_links);
        EXPECT_EQ(c.wanted.vecTrust.size(), s.trusts.size());
        for (const auto& t : c.wanted.vecTrust) EXPECT_EQ(t.start_ip, s.trusts.at(t.id).start_ip);
        EXPECT_EQ(2u, s.resource_groups.at(4).accesstype);
    }
}

TEST_F(Security, AnOwnerGivenAgainIsGivenOnceAPass) {
    ScData old;
    old.vecUser = {user(5)};
    prime(old);
    ScData fresh = old;
    fresh.vecUserHostGroup = {{1, 5, 2}};
    kernel_.refuse(DnOp::ScAddUserToGroup, KERNEL_ERR_USER_NOT_EXIST, -1, -1);
    EXPECT_EQ(KERNEL_ERR_USER_NOT_EXIST, mgr_.SyncSecurity(fresh));
    // The user is given again once and the membership is retried once. The retry is refused again,
    // so the pass returns the code without giving the user a second time.
    EXPECT_EQ(1u, kernel_.calls_of(DnOp::ScAddUser).size());
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::ScAddUserToGroup).size());
    // The next pass may try once more.
    kernel_.clear_calls();
    EXPECT_EQ(KERNEL_ERR_USER_NOT_EXIST, mgr_.SyncSecurity(fresh));
    // A new pass gives the user once again; the limit applies per pass.
    EXPECT_EQ(1u, kernel_.calls_of(DnOp::ScAddUser).size());
}

// The pass's hook hears of a resource group before the group is given again; a hook that
// fails keeps the group from the kernel, and the link's refusal stands.
TEST_F(Security, AResourceGroupIsGivenAgainOnlyOnceTheHookTookNoteOfIt) {
    ScData old;
    old.vecResourceGroup = {rgroup(4, 2)};
    old.vecGroupResourceGroup = {{3, 2, 4}};
    ScData wanted = old;
    wanted.vecGroupResourceGroup.push_back({9, 7, 4});
    const struct {
        const char* what;
        uint32_t noted;
        uint32_t result;
        size_t group_adds;
    } cases[] = {
        {"noted", 0, 0, 1},
        {"not noted", ERR_TEST_NOT_NOTED, KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        mgr_.SetInitData({});
        prime(old);
        kernel_.edit([](KernelStateData& d) {
            d.resource_groups.erase(4);
            d.group_links.clear();
        });
        // The link to group 4 is refused because its group is absent, which starts the giving of
        // the group again.
        kernel_.refuse(DnOp::ScAddResourceGroupToGroup, KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST);
        std::vector<std::pair<uint32_t, size_t>> heard;  // (group, group adds the kernel had by then)
        // The hook records the group and how many group adds the kernel had when it ran, which
        // shows it runs before the add. Its return value decides whether the add goes out.
        mgr_.security().set_group_given_again_hook([&](uint32_t group) {
            heard.emplace_back(group, kernel_.calls_of(DnOp::ScAddResourceGroup).size());
            return c.noted;
        });
        EXPECT_EQ(c.result, mgr_.SyncSecurity(wanted));
        // The hook is cleared because it captures c and heard by reference, and it must not
        // outlive them.
        mgr_.security().set_group_given_again_hook({});
        EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, size_t>>{{4, 0}}));
        EXPECT_EQ(c.group_adds, kernel_.calls_of(DnOp::ScAddResourceGroup).size());
        EXPECT_EQ(c.group_adds, kernel_.state().resource_groups.count(4));
        // taken_new lists 4 once when the group was given again, and stays empty otherwise.
        EXPECT_EQ(mgr_.security().group_adds().taken_new, std::vector<uint32_t>(c.group_adds, 4));
    }
}

// Each add of a resource group is reported by the kernel's answer: taken as new, held
// already (117801), or unanswered; a refusal is none of these.
TEST_F(Security, TheAddsOfResourceGroupsAreReportedByTheKernelsAnswer) {
    ScData wanted;
    wanted.vecResourceGroup = {rgroup(4, 2), rgroup(5, 2), rgroup(6, 2)};
    const struct {
        const char* what;
        std::function<void()> fault;
        std::vector<uint32_t> taken_new, held, unanswered;
    } cases[] = {
        {"all new", [] {}, {4, 5, 6}, {}, {}},
        {"one held already",
         [&] { kernel_.edit([](KernelStateData& d) { d.resource_groups[5].id = 5; }); },
         {4, 6},
         {5},
         {}},
        {"the second refused", [&] { kernel_.refuse(DnOp::ScAddResourceGroup, 9, 1); }, {4}, {}, {}},
        {"the first unanswered", [&] { kernel_.drop_next(DnOp::ScAddResourceGroup); }, {}, {}, {4}},
    };
    // In "the second refused", group 4 is taken as new, 5 is refused, and 6 appears in no list. In
    // "the first unanswered", only 4 is listed, as unanswered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        // Each case reconnects first, because a dropped answer can leave the link down.
        ASSERT_EQ(0u, mgr_.ConnectOTz(g_nNetMgrPort));
        mgr_.SetInitData({});
        // The fault is set after SetInitData, so every case starts from empty known sets with
        // three groups to add.
        c.fault();
        // The result is ignored; only the three lists are compared.
        mgr_.SyncSecurity(wanted);
        EXPECT_EQ(mgr_.security().group_adds().taken_new, c.taken_new);
        EXPECT_EQ(mgr_.security().group_adds().held, c.held);
        EXPECT_EQ(mgr_.security().group_adds().unanswered, c.unanswered);
    }
}

TEST_F(Security, ReadGroup) {
    EXPECT_EQ(0u, mgr_.SyncReadGroupID(42));
    EXPECT_EQ(42u, kernel_.state().read_group_id);
    // A refused read-group update returns the kernel's code and writes one error line.
    kernel_.refuse(DnOp::ScUpdateReadGroupId, 3);
    EXPECT_EQ(3u, mgr_.SyncReadGroupID(43));
    EXPECT_EQ(1u, captured_lines_with("SyncReadGroupID error.").size());
}

// ---- Tag links ----

class TagLinks : public KernelTest {
protected:
    // Creates point parts directly in kernel state for ids first to first+count-1, since the links
    // below are kept only for tags the kernel holds.
    void add_point_tags(uint32_t first, uint32_t count) {
        kernel_.edit([&](KernelStateData& d) {
            for (uint32_t id = first; id < first + count; ++id) {
                auto& t = d.tags[id];
                t.has_pt = true;
                t.pt.tag_id = id;
            }
        });
    }
};

TEST_F(TagLinks, LargeSetsGoInBatchesOfAtMost65535) {
    add_point_tags(1, 70000);
    std::vector<SyncTagResourceGroupRecord> links;
    for (uint32_t i = 0; i < 70000; ++i) links.push_back({i + 1, i + 1, 7});
    // With no known links, all 70000 are new. They split as 65535 + 4465, and args[0] carries each
    // batch's count.
    mgr_.SetInitTagResourceGroup({});
    EXPECT_EQ(0u, mgr_.SyncTagResourceGroup(links));
    const auto adds = kernel_.calls_of(DnOp::ScAddResourceGroupsToTags);
    ASSERT_EQ(2u, adds.size());
    EXPECT_EQ(65535u, adds[0].args[0]);
    EXPECT_EQ(4465u, adds[1].args[0]);
    EXPECT_EQ(70000u, kernel_.state().tag_links.size());
    EXPECT_EQ(70000u, mgr_.security().known_tag_links().size());

    // Every one removed, also in two batches.
    kernel_.clear_calls();
    // An empty wanted list removes every known link, again in two batches.
    EXPECT_EQ(0u, mgr_.SyncTagResourceGroup({}));
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::ScDeleteResourceGroupsFromTags).size());
    EXPECT_TRUE(kernel_.state().tag_links.empty());
    EXPECT_TRUE(mgr_.security().known_tag_links().empty());
}

TEST_F(TagLinks, TagIdsAreSentAsTheirLow25BitsAndAbsentTagsAreOnlyLogged) {
    add_point_tags(5, 1);
    clear_captured_log();
    mgr_.SetInitTagResourceGroup({});
    // Tag 5 + 2^25 keeps only its low 25 bits and goes out as 5. Tag 6 has no point part: it is
    // logged and not kept among the known links, yet the pass returns 0.
    EXPECT_EQ(0u, mgr_.SyncTagResourceGroup({{1, 5 + (1u << 25), 3}, {2, 6, 3}}));
    const auto call = kernel_.calls_of(DnOp::ScAddResourceGroupsToTags).at(0);
    // args are laid out as the count, then every group id, then every tag id: 2, groups 3 and 3,
    // tags 5 and 6.
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 3, 5, 6}), call.args);
    EXPECT_EQ(1u, captured_lines_with("Failed to add resource group(groupID:3, tagID:6) for non-exist tag").size());
    EXPECT_EQ(1u, mgr_.security().known_tag_links().size());
}

TEST_F(TagLinks, ARefusedRemovalIsReportedAndStaysKnown) {
    add_point_tags(1, 3);
    const std::vector<SyncTagResourceGroupRecord> old = {{1, 1, 9}, {2, 2, 9}, {3, 3, 9}};
    mgr_.SetInitTagResourceGroup({});
    ASSERT_EQ(0u, mgr_.SyncTagResourceGroup(old));
    mgr_.SetInitTagResourceGroup(old);
    kernel_.refuse(DnOp::ScDeleteResourceGroupsFromTags, 23, 1);
    // Unsorted new list; link 3 stays, 1 and 2 go, 4 is new.
    add_point_tags(4, 1);
    // Links 1 and 2 are removed and 4 is added. The removal at position 1, link 2, is refused with
    // 23, which becomes the result, and link 2 stays in both the kernel and the known links.
    EXPECT_EQ(23u, mgr_.SyncTagResourceGroup({{4, 4, 9}, {3, 3, 9}}));
    const auto s = kernel_.state();
    EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{9, 2}, {9, 3}, {9, 4}}), s.tag_links);
    std::vector<uint32_t> known;
    for (const auto& l : mgr_.security().known_tag_links()) known.push_back(l.id);
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), known);
}

// A kernel that refuses a link under a group it lacks: no failure, the pair is reported,
// and removed too, should the kernel hold it from before its group went. A removal it
// answers "no such resource group" is done.
TEST_F(TagLinks, ALinkRefusedForWantOfItsGroupIsReportedAndLeavesTheKernel) {
    using Pairs = std::vector<TagLinkPair>;
    const struct {
        const char* what;
        bool refuse;
        Pairs added, absent_group;
        std::set<std::pair<uint32_t, uint32_t>> links;  // (group, tag)
    } cases[] = {
        {"taken", false, {{1, 3}, {2, 4}}, {}, {{3, 1}, {4, 1}, {4, 2}}},
        {"refused", true, {{1, 3}}, {{1, 4}, {2, 4}}, {{3, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        add_point_tags(1, 2);
        // The second policy flag makes the kernel refuse a link whose group it lacks.
        kernel_.set_tag_link_policy({true, c.refuse});
        // Group 4 is gone, its link (4, 1) kept from before.
        kernel_.edit([](KernelStateData& d) {
            d.resource_groups[3].id = 3;
            d.tag_links = {{4, 1}};
        });
        TagLinkPlan plan;
        // Plan pairs are (tag, group), while the kernel's set holds (group, tag).
        plan.add = {{1, 3}, {1, 4}, {2, 4}};
        TagLinkOutcome outcome;
        // Taken: (1, 4) is already held, so only (1, 3) and (2, 4) count as added. Refused: both
        // pairs under group 4 go to absent_group, and the old (4, 1) is removed, leaving (3, 1).
        // Both cases return 0.
        EXPECT_EQ(0u, mgr_.ApplyTagLinks(plan, outcome));
        EXPECT_EQ(c.added, outcome.added);
        EXPECT_EQ(c.absent_group, outcome.absent_group);
        EXPECT_TRUE(outcome.absent_tag.empty());
        EXPECT_EQ(c.links, kernel_.state().tag_links);
    }
    // After the loop the kernel keeps the refused case's state. A removal answered with the
    // group's not-exist code still counts as removed.
    kernel_.refuse(DnOp::ScDeleteResourceGroupsFromTags, KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST, 0);
    TagLinkPlan removal;
    removal.remove = {{1, 3}};
    TagLinkOutcome outcome;
    EXPECT_EQ(0u, mgr_.ApplyTagLinks(removal, outcome));
    EXPECT_EQ(removal.remove, outcome.removed);
}

// A pair the kernel refuses with a code of its own is reported, not returned: the rest of
// the plan goes on. A batch refused whole refuses each of its pairs; a batch that goes
// unanswered is returned, its pairs in no list.
TEST_F(TagLinks, PairsRefusedOtherwiseAreReportedAndABatchUnansweredIsReturned) {
    using Pairs = std::vector<TagLinkPair>;
    const struct {
        const char* what;
        DnOp op;
        int64_t item;  // -1: the whole call
        bool drop;     // unanswered instead
        uint32_t result;
        Pairs added, removed, refused;
    } cases[] = {
        {"an add refused", DnOp::ScAddResourceGroupsToTags, 0, false, 0, {{2, 9}}, {{3, 9}}, {{1, 9}}},
        {"a removal refused", DnOp::ScDeleteResourceGroupsFromTags, 0, false, 0, {{1, 9}, {2, 9}}, {}, {{3, 9}}},
        {"the adds refused whole", DnOp::ScAddResourceGroupsToTags, -1, false, 0, {}, {{3, 9}}, {{1, 9}, {2, 9}}},
        {"the adds unanswered, the link gone", DnOp::ScAddResourceGroupsToTags, -1, true, DNAPI_ERR_LINK_DOWN, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        add_point_tags(1, 3);
        kernel_.edit([](KernelStateData& d) { d.tag_links = {{9, 3}}; });
        // drop_next leaves the next call of op unanswered. refuse makes the kernel answer 117000
        // for one item, or for the whole call at -1.
        if (c.drop)
            kernel_.drop_next(c.op);
        else
            kernel_.refuse(c.op, 117000, c.item);
        TagLinkPlan plan;
        plan.add = {{1, 9}, {2, 9}};
        plan.remove = {{3, 9}};
        TagLinkOutcome outcome;
        // A pair refusal never becomes the result: it lands in refused and first_refusal, and the
        // rest of the plan runs. Only the unanswered batch returns DNAPI_ERR_LINK_DOWN, with no
        // removal reported either.
        EXPECT_EQ(c.result, mgr_.ApplyTagLinks(plan, outcome));
        EXPECT_EQ(c.added, outcome.added);
        EXPECT_EQ(c.removed, outcome.removed);
        EXPECT_EQ(c.refused, outcome.refused);
        EXPECT_EQ(c.refused.empty() ? 0u : 117000u, outcome.first_refusal);
        // Reconnect so that the next case finds a live link.
        ASSERT_EQ(0u, mgr_.ConnectOTz(g_nNetMgrPort));
    }
}

TEST_F(TagLinks, ARecordReplacedByANewOneOfTheSamePairLeavesThePairInTheKernel) {
    add_point_tags(1, 3);
    const std::vector<SyncTagResourceGroupRecord> old = {{1, 1, 9}, {2, 2, 9}};
    mgr_.SetInitTagResourceGroup({});
    ASSERT_EQ(0u, mgr_.SyncTagResourceGroup(old));
    mgr_.SetInitTagResourceGroup(old);
    kernel_.clear_calls();
    // Link 1 comes back as record 7 of the same pair; link 2 goes; (3, 9) is new.
    EXPECT_EQ(0u, mgr_.SyncTagResourceGroup({{7, 1, 9}, {8, 3, 9}}));
    EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{9, 1}, {9, 3}}), kernel_.state().tag_links);
    const auto adds = kernel_.calls_of(DnOp::ScAddResourceGroupsToTags);
    ASSERT_EQ(1u, adds.size());
    EXPECT_EQ((std::vector<uint32_t>{1, 9, 3}), adds[0].args) << "only the pair the kernel lacks";
    const auto removes = kernel_.calls_of(DnOp::ScDeleteResourceGroupsFromTags);
    ASSERT_EQ(1u, removes.size());
    EXPECT_EQ((std::vector<uint32_t>{1, 9, 2}), removes[0].args);
}

}  // namespace
