// The set comparisons with a pending record, against the stand-in kernel: objects an
// earlier pass gave the kernel without its store write landing end as the centre has them.
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/set_known.h"
#include "support/KernelFixture.h"

namespace {

// Names derive from ids, so two records with the same id differ only in the field a case changes:
// password, trust start address, or access type.
SyncUserRecord user(uint32_t id, const std::string& pwd = "pw") { return SyncUserRecord{"user" + std::to_string(id), pwd, id}; }
SyncTrustRecord trust(uint32_t id, const std::string& start = "10.0.0.1") {
    return SyncTrustRecord{"trust" + std::to_string(id), start, "10.0.0.255", 1, id};
}
SyncResourceGroupRecord rgroup(uint32_t id, uint32_t access = 1) {
    return SyncResourceGroupRecord{id, "rg" + std::to_string(id), access};
}

// A record with one vector per security section, of which only the users section is filled; user
// keys take the form {id, 0}.
PendingRecord users_pending(std::vector<PendingKey> keys) {
    PendingRecord p(PENDING_SECURITY_SECTIONS);
    p[PENDING_USERS] = std::move(keys);
    return p;
}

// A case runs two passes. The first loads kernel against an empty known set. stored, pending and
// wanted then go through security_known to give the known set for the second pass, whose kernel
// calls must equal ops in order.
struct SecurityCase {
    const char* what;
    ScData kernel;  // what the kernel holds before the pass
    ScData stored;  // the store's copy
    PendingRecord pending;
    ScData wanted;  // the centre's sets
    std::vector<DnOp> ops;
};

std::vector<SecurityCase> security_cases() {
    std::vector<SecurityCase> cases;
    {
        SecurityCase c{"pending user the centre holds, in the kernel with an older password", {}, {}, {}, {}, {}};
        c.kernel.vecUser = {user(5, "old")};
        c.pending = users_pending({{5, 0}});
        c.wanted.vecUser = {user(5, "new")};
        // User 5 is pending and absent from the store, so the known set leaves it out. The pass
        // adds it and resets the password the kernel already held as "old".
        c.ops = {DnOp::ScAddUser, DnOp::ScResetPassword};
        cases.push_back(c);
    }
    {
        // The store still says "old", the kernel took "new" before the centre went back.
        SecurityCase c{"pending password change the centre took back", {}, {}, {}, {}, {}};
        c.kernel.vecUser = {user(5, "new")};
        c.stored.vecUser = {user(5, "old")};
        c.pending = users_pending({{5, 0}});
        // The store and the centre agree on "old", yet user 5 is pending, so the store's copy is
        // not used. Add and reset again bring the kernel back from "new".
        c.wanted.vecUser = {user(5, "old")};
        c.ops = {DnOp::ScAddUser, DnOp::ScResetPassword};
        cases.push_back(c);
    }
    {
        SecurityCase c{"pending user the centre took back, in the kernel", {}, {}, {}, {}, {}};
        c.kernel.vecUser = {user(5), user(6)};
        c.stored.vecUser = {user(6)};
        c.pending = users_pending({{5, 0}});
        c.wanted.vecUser = {user(6)};
        // User 5 is pending and the centre lacks it, so the pass deletes it; user 6, held alike by
        // store and centre, gets no call.
        c.ops = {DnOp::ScDeleteUser};
        cases.push_back(c);
    }
    {
        SecurityCase c{"pending user the centre took back, never in the kernel", {}, {}, {}, {}, {}};
        c.pending = users_pending({{5, 0}});
        c.ops = {DnOp::ScDeleteUser};  // answered "not there": done
        cases.push_back(c);
    }
    {
        SecurityCase c{"pending resource group, in the kernel with an older access type", {}, {}, {}, {}, {}};
        c.kernel.vecResourceGroup = {rgroup(3, 1)};
        c.stored.vecResourceGroup = {rgroup(3, 1)};
        c.pending.assign(PENDING_SECURITY_SECTIONS, {});
        c.pending[PENDING_RESOURCE_GROUPS] = {{3, 0}};
        c.wanted.vecResourceGroup = {rgroup(3, 3)};
        // A pending resource group whose access type differs is added, then modified from access 1
        // to 3.
        c.ops = {DnOp::ScAddResourceGroup, DnOp::ScModifyResourceGroup};
        cases.push_back(c);
    }
    {
        SecurityCase c{"pending trust, in the kernel with older fields", {}, {}, {}, {}, {}};
        c.kernel.vecTrust = {trust(2, "10.0.0.1")};
        c.pending.assign(PENDING_SECURITY_SECTIONS, {});
        c.pending[PENDING_TRUSTS] = {{2, 0}};
        c.wanted.vecTrust = {trust(2, "10.0.0.9")};
        // A pending trust with a changed start address is added, then deleted and added again
        // rather than modified in place.
        c.ops = {DnOp::ScAddTrust, DnOp::ScDeleteTrust, DnOp::ScAddTrust};
        cases.push_back(c);
    }
    {
        SecurityCase c{"pending membership and group link the centre took back", {}, {}, {}, {}, {}};
        c.kernel.vecUser = {user(1)};
        c.kernel.vecUserHostGroup = {{10, 1, 2}};
        c.kernel.vecResourceGroup = {rgroup(4)};
        c.kernel.vecGroupResourceGroup = {{11, 2, 4}};
        c.stored.vecUser = c.kernel.vecUser;
        c.stored.vecResourceGroup = c.kernel.vecResourceGroup;
        c.pending.assign(PENDING_SECURITY_SECTIONS, {});
        c.pending[PENDING_MEMBERS] = {{1, 2}};
        c.pending[PENDING_GROUP_LINKS] = {{2, 4}};
        c.wanted.vecUser = c.kernel.vecUser;
        c.wanted.vecResourceGroup = c.kernel.vecResourceGroup;
        // Membership (1, 2) and group link (2, 4) are pending and absent at the centre, so both
        // are deleted while user 1 and resource group 4 stay.
        c.ops = {DnOp::ScDeleteUserFromGroup, DnOp::ScDeleteResourceGroupFromGroup};
        cases.push_back(c);
    }
    {
        SecurityCase c{"nothing pending: the store's copy alone", {}, {}, {}, {}, {}};
        c.kernel.vecUser = {user(1)};
        c.stored.vecUser = {user(1)};
        c.wanted.vecUser = {user(1)};
        // Store, kernel and centre agree and nothing is pending, so the expected call list is
        // empty.
        cases.push_back(c);
    }
    return cases;
}

class PendingComparison : public KernelTest {
protected:
    // The op of each call kernel_ recorded since the last clear_calls, in call order.
    std::vector<DnOp> ops() {
        std::vector<DnOp> out;
        for (const auto& c : kernel_.calls()) out.push_back(c.op);
        return out;
    }
    // The kernel holds `want` exactly, passwords and fields included.
    void expect_kernel_holds(const ScData& want) {
        // Users are compared by id set and by password_is for each wanted user. Trusts are
        // compared by start_ip only, resource groups by accesstype only, and memberships and group
        // links as pairs.
        const KernelStateData s = kernel_.state();
        std::set<uint32_t> users;
        for (const auto& [id, u] : s.users) users.insert(id);
        std::set<uint32_t> want_users;
        for (const auto& u : want.vecUser) {
            want_users.insert(u.id);
            EXPECT_TRUE(kernel_.password_is(u.id, u.pwd)) << "user " << u.id;
        }
        EXPECT_EQ(want_users, users);
        std::map<uint32_t, std::string> trusts, want_trusts;
        for (const auto& [id, t] : s.trusts) trusts[id] = t.start_ip;
        for (const auto& t : want.vecTrust) want_trusts[t.id] = t.start_ip;
        EXPECT_EQ(want_trusts, trusts);
        std::map<uint32_t, uint32_t> groups, want_groups;
        for (const auto& [id, g] : s.resource_groups) groups[id] = g.accesstype;
        for (const auto& g : want.vecResourceGroup) want_groups[g.id] = g.accesstype;
        EXPECT_EQ(want_groups, groups);
        std::set<std::pair<uint32_t, uint32_t>> members, links;
        for (const auto& m : want.vecUserHostGroup) members.emplace(m.user_id, m.group_id);
        for (const auto& l : want.vecGroupResourceGroup) links.emplace(l.resourcegroupid, l.groupid);
        EXPECT_EQ(members, s.members);
        EXPECT_EQ(links, s.group_links);
    }
};

TEST_F(PendingComparison, PendingSecurityObjectsEndAsTheCentreHasThem) {
    for (const SecurityCase& c : security_cases()) {
        SCOPED_TRACE(c.what);
        // Reset, load c.kernel through a pass with an empty known set, then clear the calls so
        // only the second pass's ops are compared.
        kernel_.reset();
        mgr_.SetInitData({});
        ASSERT_EQ(0u, mgr_.SyncSecurity(c.kernel));
        kernel_.clear_calls();

        mgr_.SetInitData(security_known(c.stored, c.pending, c.wanted));
        EXPECT_EQ(0u, mgr_.SyncSecurity(c.wanted));
        EXPECT_EQ(c.ops, ops());
        expect_kernel_holds(c.wanted);
    }
}

// Two passes whose store writes never land: the first meets the centre's `middle` sets,
// the second its `last` ones, each with the record the pass before it left.
TEST_F(PendingComparison, WhatTheKernelDroppedInAPassWithoutItsStoreWriteComesBack) {
    // User 1 owns trusts 1 and 2 and memberships 5 and 6. Resource group 4 carries links 8 and 9,
    // group 5 carries link 10.
    ScData before;
    before.vecUser = {user(1), user(2)};
    before.vecTrust = {trust(1), trust(2)};  // both of user 1
    before.vecUserHostGroup = {{5, 1, 2}, {6, 1, 3}, {7, 2, 3}};
    before.vecResourceGroup = {rgroup(4), rgroup(5)};
    before.vecGroupResourceGroup = {{8, 2, 4}, {9, 3, 4}, {10, 3, 5}};
    // Each variant drops one owner with everything hanging on it: no_user_1 removes user 1, its
    // trusts and its memberships; no_group_4 removes group 4 and links 8 and 9.
    ScData no_user_1 = before;
    no_user_1.vecUser = {user(2)};
    no_user_1.vecTrust = {};
    no_user_1.vecUserHostGroup = {{7, 2, 3}};
    ScData no_group_4 = before;
    no_group_4.vecResourceGroup = {rgroup(5)};
    no_group_4.vecGroupResourceGroup = {{10, 3, 5}};
    ScData changed = before;
    changed.vecUser[0].pwd = "changed";
    const struct {
        const char* what;
        ScData middle, last;
    } cases[] = {
        {"a user with its memberships and trusts, given back", no_user_1, before},
        {"a user with its memberships and trusts, given back with a new password", no_user_1, changed},
        {"a resource group with its links, given back", no_group_4, before},
        {"a user given back at once, then taken again", before, no_user_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        mgr_.SetInitData({});
        ASSERT_EQ(0u, mgr_.SyncSecurity(before));
        PendingRecord pending(PENDING_SECURITY_SECTIONS);
        // The store never changes, so each pass derives known from `before` and the record left by
        // the pass before. It extends that record before calling the kernel, then runs with that
        // known set. On the second pass, what the first removed is left out of known and is added
        // again.
        for (const ScData* wanted : {&c.middle, &c.last}) {
            const ScData known = security_known(before, pending, *wanted);  // the store kept `before`
            pending = security_pending(known, *wanted, pending);
            mgr_.SetInitData(known);
            ASSERT_EQ(0u, mgr_.SyncSecurity(*wanted));
        }
        // In the last case, middle equals before, so the first pass adds no keys and the second
        // removes user 1 normally.
        expect_kernel_holds(c.last);
    }
}

TEST_F(PendingComparison, AnAlarmGroupSubtreeTheKernelDroppedComesBack) {
    // {id, parent} pairs: 1 and 4 are roots, 2 sits under 1, and 3 under 2.
    const std::vector<SyncAmGroupRecord> before = {{1, 0}, {2, 1}, {3, 2}, {4, 0}};
    const struct {
        const char* what;
        std::vector<SyncAmGroupRecord> middle;
        std::vector<uint32_t> dropped;  // what a kernel drops with the first pass's deletes
    } cases[] = {
        {"a group with the groups under it, given back", {{4, 0}}, {}},
        {"a group moved and moved back, the groups under it dropped", {{1, 4}, {2, 1}, {3, 2}, {4, 0}}, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        ASSERT_EQ(0u, mgr_.Syncam_group(before, {}));
        std::vector<PendingKey> pending;
        for (const auto* wanted : {&c.middle, &before}) {
            std::vector<SyncAmGroupRecord> known = am_group_known(before, pending);  // the store kept `before`
            pending = am_group_pending(known, *wanted, pending);
            ASSERT_EQ(0u, mgr_.Syncam_group(*wanted, std::move(known)));
            // Only after the first pass, the listed groups are erased from the kernel directly. In
            // the second case, moving 1 under 4 and back must then recreate 2 and 3.
            if (wanted == &c.middle)
                kernel_.edit([&](KernelStateData& d) {
                    for (uint32_t id : c.dropped) d.am_groups.erase(id);
                });
        }
        EXPECT_EQ((std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}, {3, 2}, {4, 0}}), kernel_.state().am_groups);
    }
}

TEST_F(PendingComparison, PendingAlarmGroupsEndUnderTheCentresParentOrGone) {
    const struct {
        const char* what;
        std::vector<SyncAmGroupRecord> kernel, stored;
        std::vector<PendingKey> pending;
        std::vector<SyncAmGroupRecord> wanted;
        std::map<uint32_t, uint32_t> after;
    } cases[] = {
        {"pending group the centre holds, in the kernel under another parent", {{1, 0}, {7, 1}}, {{1, 0}}, {{7, 0}},
         {{1, 0}, {7, 2}}, {{1, 0}, {7, 2}}},
        {"pending group the centre holds, never in the kernel", {{1, 0}}, {{1, 0}}, {{7, 0}}, {{1, 0}, {7, 1}},
         {{1, 0}, {7, 1}}},
        {"pending group the centre took back, in the kernel", {{1, 0}, {7, 1}}, {{1, 0}}, {{7, 0}}, {{1, 0}},
         {{1, 0}}},
        {"pending group the centre took back, never in the kernel", {{1, 0}}, {{1, 0}}, {{7, 0}}, {{1, 0}}, {{1, 0}}},
        {"a stored group moved back at the centre while pending", {{1, 0}, {2, 0}, {7, 2}}, {{1, 0}, {2, 0}, {7, 1}},
         {{7, 0}}, {{1, 0}, {2, 0}, {7, 1}}, {{1, 0}, {2, 0}, {7, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        ASSERT_EQ(0u, mgr_.Syncam_group(c.kernel, {}));
        EXPECT_EQ(0u, mgr_.Syncam_group(c.wanted, am_group_known(c.stored, c.pending)));
        EXPECT_EQ(c.after, kernel_.state().am_groups);
    }
}

TEST(PendingKeys, WhatThePassIsAboutToAddOrChangeJoinsTheRecord) {
    ScData known;
    // Compared with known: user 2 is renamed only, user 3 is new, trust 1 changes its start
    // address, membership (3, 2) is new, group 2's access goes 1 to 3, and link (2, 2) is new.
    known.vecUser = {user(1, "a"), user(2, "b")};
    known.vecTrust = {trust(1, "10.0.0.1"), trust(2)};
    known.vecUserHostGroup = {{5, 1, 2}};
    known.vecResourceGroup = {rgroup(1, 1), rgroup(2, 1)};
    known.vecGroupResourceGroup = {{6, 2, 1}};
    ScData wanted;
    // Unchanged, renamed only (no kernel call), new password, new.
    SyncUserRecord renamed = user(2, "b");
    renamed.name = "other";
    wanted.vecUser = {user(1, "a"), renamed, user(3)};
    wanted.vecTrust = {trust(1, "10.0.0.7"), trust(2)};
    wanted.vecUserHostGroup = {{9, 1, 2}, {8, 3, 2}};  // the first only changes its record id
    wanted.vecResourceGroup = {rgroup(1, 1), rgroup(2, 3)};
    wanted.vecGroupResourceGroup = {{6, 2, 1}, {7, 2, 2}};
    PendingRecord before(PENDING_SECURITY_SECTIONS);
    before[PENDING_USERS] = {{9, 0}};  // an earlier pass's key stays

    const PendingRecord after = security_pending(known, wanted, before);
    ASSERT_EQ(after.size(), static_cast<size_t>(PENDING_SECURITY_SECTIONS));
    // Trust 1 is given again under user 1, link (2, 2) under resource group 2: each owner
    // and all that hangs on it, in case the kernel lacks the owner.
    EXPECT_EQ(after[PENDING_USERS], (std::vector<PendingKey>{{1, 0}, {3, 0}, {9, 0}}));
    EXPECT_EQ(after[PENDING_TRUSTS], (std::vector<PendingKey>{{1, 0}, {2, 0}}));
    EXPECT_EQ(after[PENDING_MEMBERS], (std::vector<PendingKey>{{1, 2}, {3, 2}}));
    EXPECT_EQ(after[PENDING_RESOURCE_GROUPS], (std::vector<PendingKey>{{2, 0}}));
    EXPECT_EQ(after[PENDING_GROUP_LINKS], (std::vector<PendingKey>{{2, 2}}));

    // Nothing to give the kernel: the record stays as it was, and so does the file.
    EXPECT_EQ(security_pending(known, known, PendingRecord(PENDING_SECURITY_SECTIONS)),
              PendingRecord(PENDING_SECURITY_SECTIONS));

    const std::vector<SyncAmGroupRecord> groups = {{1, 0}, {2, 1}};
    // Group 2 moves to the root and group 3 is new, so both join. Key 8 from the earlier record
    // stays. Unchanged group 1 does not join.
    EXPECT_EQ(am_group_pending(groups, {{1, 0}, {2, 0}, {3, 1}}, {{8, 0}}),
              (std::vector<PendingKey>{{2, 0}, {3, 0}, {8, 0}}));
}

// What a removal takes out of the kernel, the owner's dependants included, joins the record.
TEST(PendingKeys, WhatThePassIsAboutToRemoveJoinsTheRecordWithWhatTheKernelDropsAlong) {
    ScData known;
    known.vecUser = {user(1), user(2)};
    known.vecTrust = {trust(1), trust(2)};  // both of user 1
    known.vecUserHostGroup = {{5, 1, 2}, {6, 1, 3}, {7, 2, 3}};
    known.vecResourceGroup = {rgroup(4), rgroup(5)};
    known.vecGroupResourceGroup = {{8, 2, 4}, {9, 3, 4}, {10, 3, 5}};
    const struct {
        const char* what;
        ScData wanted;
        PendingRecord keys;
    } cases[] = {
        {"a user with its memberships and trusts",
         {{user(2)}, {}, {{7, 2, 3}}, known.vecResourceGroup, known.vecGroupResourceGroup},
         {{{1, 0}}, {{1, 0}, {2, 0}}, {{1, 2}, {1, 3}}, {}, {}}},
        {"a user whose membership the centre still holds",
         {{user(2)}, known.vecTrust, known.vecUserHostGroup, known.vecResourceGroup, known.vecGroupResourceGroup},
         {{{1, 0}}, {{1, 0}, {2, 0}}, {{1, 2}, {1, 3}}, {}, {}}},
        {"a membership alone", {known.vecUser, known.vecTrust, {{5, 1, 2}, {7, 2, 3}}, known.vecResourceGroup,
                                known.vecGroupResourceGroup},
         {{}, {}, {{1, 3}}, {}, {}}},
        {"a resource group with its group links",
         {known.vecUser, known.vecTrust, known.vecUserHostGroup, {rgroup(5)}, {{10, 3, 5}}},
         {{}, {}, {}, {{4, 0}}, {{2, 4}, {3, 4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(security_pending(known, c.wanted, PendingRecord(PENDING_SECURITY_SECTIONS)), c.keys);
    }

    // A removed or moved alarm group takes its subtree along.
    const std::vector<SyncAmGroupRecord> tree = {{1, 0}, {2, 1}, {3, 2}, {4, 0}, {5, 4}};
    // Removing root 1 takes 2 and 3 along: keys 1, 2 and 3.
    EXPECT_EQ(am_group_pending(tree, {{4, 0}, {5, 4}}, {}), (std::vector<PendingKey>{{1, 0}, {2, 0}, {3, 0}}));
    // Moving 4 under 1 lists 4 and the 5 beneath it.
    EXPECT_EQ(am_group_pending(tree, {{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 4}}, {}),
              (std::vector<PendingKey>{{4, 0}, {5, 0}}));
}

// Which resource groups a comparison removes (their tag links go to the tag-link pass
// first), and which it may give the kernel (their links follow once it takes one as new).
TEST(PendingKeys, GroupsRemovedAndGroupsThatMayBeGivenToTheKernel) {
    ScData stored;
    stored.vecResourceGroup = {rgroup(1), rgroup(2), rgroup(3)};
    // One stored link, from group 10 to resource group 1; the third field names the resource
    // group.
    stored.vecGroupResourceGroup = {{1, 10, 1}};
    const struct {
        const char* what;
        PendingRecord pending;
        std::vector<SyncResourceGroupRecord> wanted;
        std::vector<SyncGroupResourceGroupRecord> links;
        std::vector<uint32_t> removed, may_be_added;
    } cases[] = {
        {"nothing changes", {}, {rgroup(1), rgroup(2), rgroup(3)}, {{1, 10, 1}}, {}, {}},
        {"a group removed", {}, {rgroup(1), rgroup(3)}, {{1, 10, 1}}, {2}, {}},
        {"a new group", {}, {rgroup(1), rgroup(2), rgroup(3), rgroup(7)}, {{1, 10, 1}}, {}, {7}},
        {"an access type changed: a change, not an add", {}, {rgroup(1), rgroup(2, 3), rgroup(3)}, {{1, 10, 1}}, {},
         {}},
        // The kernel may lack the group the link is added under: it is then given again.
        {"a group link added", {}, {rgroup(1), rgroup(2), rgroup(3)}, {{1, 10, 1}, {2, 11, 3}}, {}, {3}},
        {"a group link added under a group the centre lacks", {}, {rgroup(1), rgroup(2), rgroup(3)},
         {{1, 10, 1}, {2, 11, 9}}, {}, {}},
        // Pending and held by the centre: of unknown kernel state, so added again.
        {"a stored group of unknown kernel state", {{}, {}, {}, {{2, 0}}, {}}, {rgroup(1), rgroup(2), rgroup(3)},
         {{1, 10, 1}}, {}, {2}},
        // Pending and taken back: a stand-in that the comparison removes.
        {"a pending group never stored, taken back", {{}, {}, {}, {{8, 0}}, {}}, {rgroup(1), rgroup(2), rgroup(3)},
         {{1, 10, 1}}, {8}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScData wanted;
        wanted.vecResourceGroup = c.wanted;
        wanted.vecGroupResourceGroup = c.links;
        const ScData known = security_known(stored, c.pending, wanted);
        EXPECT_EQ(removed_resource_groups(known, wanted), c.removed);
        EXPECT_EQ(groups_may_be_added(known, wanted), c.may_be_added);
    }
}

// PENDING_SECURITY_RECORD sizes the record one section past the security sections, to hold the
// tag-link groups already handed over. Filtering {1, 2, 5, 9} against {2, 5} leaves {1, 9}.
TEST(PendingKeys, GroupsHandedOverOnceStayInTheRecordAndAreNotHandedOverAgain) {
    PendingRecord record(PENDING_SECURITY_RECORD);
    record[PENDING_TAG_LINK_GROUPS] = {{2, 0}, {5, 0}};
    EXPECT_EQ(groups_not_handed_over({1, 2, 5, 9}, record), (std::vector<uint32_t>{1, 9}));
    // A record sized only to PENDING_SECURITY_SECTIONS has no such section, so nothing is filtered
    // out.
    EXPECT_EQ(groups_not_handed_over({1, 2}, PendingRecord(PENDING_SECURITY_SECTIONS)),
              (std::vector<uint32_t>{1, 2}))
        << "a record written before the section existed";
    // The comparison's keys join the record; the handed-over groups stay as they were.
    ScData known;
    known.vecResourceGroup = {rgroup(4)};
    // The centre wants no groups, so group 4's removal adds key {4, 0}. The record keeps its
    // larger size, and the handed-over section passes through unchanged.
    const PendingRecord after = security_pending(known, {}, record);
    ASSERT_EQ(after.size(), static_cast<size_t>(PENDING_SECURITY_RECORD));
    EXPECT_EQ(after[PENDING_RESOURCE_GROUPS], (std::vector<PendingKey>{{4, 0}}));
    EXPECT_EQ(after[PENDING_TAG_LINK_GROUPS], record[PENDING_TAG_LINK_GROUPS]);
}

TEST(PendingKeys, KnownSetsLeaveOutPendingKeysAndKeepStandInsOfThoseTheCentreLacks) {
    ScData stored;
    stored.vecUser = {user(1), user(2)};
    stored.vecUserHostGroup = {{5, 1, 2}};
    PendingRecord pending(PENDING_SECURITY_SECTIONS);
    pending[PENDING_USERS] = {{2, 0}, {3, 0}, {4, 0}};
    pending[PENDING_MEMBERS] = {{1, 2}};
    ScData wanted;
    wanted.vecUser = {user(1), user(3)};
    wanted.vecUserHostGroup = {{5, 1, 2}};
    // Users 2, 3 and 4 are pending. 2 is stored but not wanted, 3 is wanted, 4 is never stored.
    // Membership (1, 2) is pending and held by the centre.
    const ScData known = security_known(stored, pending, wanted);
    std::vector<uint32_t> ids;
    for (const auto& u : known.vecUser) ids.push_back(u.id);
    // 1 as stored; 2 and 4 only as keys to remove; 3 left out, so it is added again.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4}));
    // Every entry other than user 1 carries only its id, with an empty name and password.
    for (const auto& u : known.vecUser) EXPECT_TRUE(u.id == 1 || (u.pwd.empty() && u.name.empty()));
    EXPECT_TRUE(known.vecUserHostGroup.empty());  // pending and held by the centre: added again
}

}  // namespace
