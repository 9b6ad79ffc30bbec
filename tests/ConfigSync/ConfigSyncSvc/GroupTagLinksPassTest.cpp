// The security and tag-link passes together on the tag links of a resource group whose
// kernel state is unknown (removed, given again, taken as new), and the tag-link pass on
// links the kernel refuses for good: the test centre in process, a real Config.db and
// pending records, and the scheduler tests' fake kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_known.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPI.h"
#include "support/FakeSyncKernel.h"
#include "support/LogCapture.h"
#include "support/SchedulerFixture.h"

namespace {

constexpr uint32_t kRefused = 117999;

// The fake kernel, noting what the tag-link record held when the security comparison was
// called, and asking the pass's hook to give a group again during that call.
class WatchingKernel : public FakeSyncKernel {
public:
    PendingRecord tag_links_at_call;
    PendingRecord security_at_call;
    PendingRecord security_after_hook;
    uint32_t give_again = 0;  // 0: none
    uint32_t given_again_result = 0;

    void SetGroupGivenAgainHook(std::function<uint32_t(uint32_t)> hook) override { hook_ = std::move(hook); }
    uint32_t SyncSecurity(const ScData& wanted, ResourceGroupAdds& adds) override {
        EXPECT_EQ(set_pending_read(SET_PENDING_TAG_LINKS, tag_links_at_call), 0u);
        EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, security_at_call), 0u);
        if (give_again != 0) {
            EXPECT_TRUE(hook_) << "no hook while the comparison runs";
            if (hook_) given_again_result = hook_(give_again);
            EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, security_after_hook), 0u);
        }
        return FakeSyncKernel::SyncSecurity(wanted, adds);
    }

private:
    std::function<uint32_t(uint32_t)> hook_;
};

class GroupTagLinksPass : public SchedulerFixture<WatchingKernel> {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        clear_captured_log();
        ccpeer::GeneratorOptions gen;
        gen.tags = 100;
        gen.block = 50;
        ASSERT_NO_FATAL_FAILURE(start_peer(ccpeer::generate_data_set(gen)));
        sched();
        period();
        ASSERT_EQ(version(MODULE_TAG_RESOURCEGROUP), centre_version(MODULE_TAG_RESOURCEGROUP));
        ASSERT_EQ(version(MODULE_SECURITY), centre_version(MODULE_SECURITY));
        // A group with tag links, and the pairs of its links.
        group = peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.tag_links().at(1).resourcegroupid; });
        group_pairs = peer->centre().with([this](ccpeer::CcPeerDataSet& d) {
            std::vector<PendingKey> pairs;
            for (const auto& [id, l] : d.tag_links())
                if (l.resourcegroupid == group) pairs.push_back(tag_link_pair(l));
            return set_pending_union(std::move(pairs), {});
        });
        ASSERT_FALSE(group_pairs.empty());
        peer->reset_stats();
    }
    // One sync period: the security, tag and tag-link passes.
    void period() { timer->handle_sync_tag_timeout({}); }
    uint32_t version(int32_t module) {
        uint32_t v = 0;
        EXPECT_EQ(cfg_db_get_version_by_moduletype(module, &v), 0u);
        return v;
    }
    uint32_t centre_version(int32_t module) {
        return *peer->centre().with([module](ccpeer::CcPeerDataSet& d) { return d.max_version(module); });
    }
    // Tag-link fetches from the centre since the last reset: one a refill.
    size_t link_fetches() {
        size_t n = 0;
        for (const auto& e : peer->stats().recent) n += e.query && e.query->module == MODULE_TAG_RESOURCEGROUP ? 1 : 0;
        return n;
    }
    std::string config(const char* name) const { return dir_ + "/config/" + name; }
    std::vector<PendingKey> handed_over() {
        PendingRecord record;
        EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, record), 0u);
        return record.size() > PENDING_TAG_LINK_GROUPS ? record[PENDING_TAG_LINK_GROUPS] : std::vector<PendingKey>{};
    }
    void security_change() {
        peer->centre().with([](ccpeer::CcPeerDataSet& d) { d.put_user({"user77", "pw77", 77}); });
    }

    uint32_t group = 0;
    std::vector<PendingKey> group_pairs;
};

// The centre takes a group back (its links stay there) while the kernel refuses every
// security pass: the group's links reach the tag-link record before the kernel is called,
// are settled once at once and once more when the security pass settles, never per period.
TEST_F(GroupTagLinksPass, AHeldSecurityPassHandsARemovedGroupsLinksOverOnceAndAgainWhenItSettles) {
    kernel.security_result = kRefused;
    peer->centre().with([this](ccpeer::CcPeerDataSet& d) { d.remove_resource_group(group); });
    period();
    EXPECT_EQ(kernel.tag_links_at_call, PendingRecord{group_pairs}) << "recorded before the kernel call";
    EXPECT_EQ(handed_over(), (std::vector<PendingKey>{{group, 0}}));
    EXPECT_EQ(link_fetches(), 1u) << "settled though the tag-link version did not move";
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));

    for (int held = 0; held < 4; ++held) period();
    EXPECT_TRUE(kernel.tag_links_at_call.empty()) << "handed over again";
    EXPECT_EQ(link_fetches(), 1u) << "a refill per held period";

    kernel.security_result = 0;
    period();
    EXPECT_EQ(link_fetches(), 2u) << "once more when the security pass settles";
    EXPECT_EQ(version(MODULE_SECURITY), centre_version(MODULE_SECURITY));
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_security")));
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    period();
    EXPECT_EQ(link_fetches(), 2u);
}

TEST_F(GroupTagLinksPass, ATagLinkRecordThatCannotBeWrittenKeepsTheSecurityPassFromTheKernel) {
    // The record's temporary name taken by a directory: it reads, but cannot be replaced.
    ASSERT_TRUE(std::filesystem::create_directory(config("sync_set_tag_links.tmp")));
    peer->centre().with([this](ccpeer::CcPeerDataSet& d) { d.remove_resource_group(group); });
    const int calls = kernel.security_calls;
    EXPECT_NE(timer->SyncSecurity(), 0u);
    EXPECT_EQ(kernel.security_calls, calls);
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_security")));

    std::filesystem::remove(config("sync_set_tag_links.tmp"));
    kernel.security_result = kRefused;  // the record stays to be looked at
    EXPECT_EQ(timer->SyncSecurity(), kRefused);
    EXPECT_EQ(kernel.security_calls, calls + 1);
    EXPECT_EQ(kernel.tag_links_at_call, PendingRecord{group_pairs});
}

// A group the kernel takes as new (here: one it lost) has its stored links given to the
// kernel in the same period, whether the security pass then settles or stays held; one it
// held already costs nothing more.
TEST_F(GroupTagLinksPass, AGroupTakenAsNewHasItsLinksFollowInTheSamePeriodAndOnce) {
    // Two groups lost with their links: handed over together, in one walk.
    std::vector<TagLinkPair> lost;
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        for (const auto& [id, l] : d.tag_links())
            if (l.resourcegroupid == group || l.resourcegroupid == group + 1) lost.push_back(tag_link_pair(l));
    });
    ASSERT_GT(lost.size(), group_pairs.size()) << "no links under group " << group + 1;
    auto& groups = kernel.security.vecResourceGroup;
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.id == group || g.id == group + 1; }),
                 groups.end());
    for (const TagLinkPair& p : lost) kernel.tag_links.erase(p);
    clear_captured_log();
    security_change();
    period();
    EXPECT_EQ(link_fetches(), 1u) << "the links followed the group in its period";
    for (const TagLinkPair& p : lost) EXPECT_TRUE(kernel.tag_links.count(p)) << p.first;
    const auto handed = captured_lines_with("resource groups of unknown kernel state go to the tag-link pass");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_NE(handed[0].text.find(" of 2 resource groups"), std::string::npos) << handed[0].text;
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_security")));

    security_change();
    period();  // every group held already
    EXPECT_EQ(link_fetches(), 1u);
}

// The groups the comparison may give the kernel are in the security record before it is
// called, and stay there while their links cannot be handed over: the next pass hands over
// the links of those the kernel then holds, as after a kill between the group and its links.
TEST_F(GroupTagLinksPass, AGroupWhoseLinksCouldNotFollowHasThemFollowInTheNextPass) {
    ASSERT_EQ(set_pending_write(SET_PENDING_SECURITY, PendingRecord{{}, {}, {}, {{group, 0}}, {}}), 0u);
    auto& groups = kernel.security.vecResourceGroup;
    groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == group; }),
                 groups.end());
    for (const PendingKey& p : group_pairs) kernel.tag_links.erase(p);
    ASSERT_TRUE(std::filesystem::create_directory(config("sync_set_tag_links.tmp")));
    security_change();
    const uint32_t security = version(MODULE_SECURITY);
    period();
    ASSERT_GE(kernel.security_at_call.size(), size_t{PENDING_GROUPS_TO_FOLLOW + 1});
    EXPECT_TRUE(set_pending_has(kernel.security_at_call[PENDING_GROUPS_TO_FOLLOW], {group, 0}));
    EXPECT_EQ(version(MODULE_SECURITY), security) << "settled without the group's links";
    EXPECT_EQ(link_fetches(), 0u);

    std::filesystem::remove(config("sync_set_tag_links.tmp"));
    period();  // the kernel holds the group now
    EXPECT_EQ(version(MODULE_SECURITY), centre_version(MODULE_SECURITY));
    for (const PendingKey& p : group_pairs) EXPECT_TRUE(kernel.tag_links.count(p)) << p.first;
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_security")));
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
}

// A group given again that the comparison did not foresee joins the record before the hook
// lets it be given, and leaves it once the kernel has answered; one that cannot be
// recorded is kept from the kernel.
TEST_F(GroupTagLinksPass, AGroupGivenAgainUnforeseenIsRecordedFirst) {
    kernel.security_result = kRefused;  // nothing taken
    kernel.give_again = group;
    security_change();
    period();
    EXPECT_EQ(kernel.given_again_result, 0u);
    ASSERT_GT(kernel.security_after_hook.size(), size_t{PENDING_GROUPS_TO_FOLLOW});
    EXPECT_EQ(kernel.security_after_hook[PENDING_GROUPS_TO_FOLLOW], (std::vector<PendingKey>{{group, 0}}));
    PendingRecord record;
    ASSERT_EQ(set_pending_read(SET_PENDING_SECURITY, record), 0u);
    ASSERT_GT(record.size(), size_t{PENDING_GROUPS_TO_FOLLOW});
    EXPECT_TRUE(record[PENDING_GROUPS_TO_FOLLOW].empty());
    EXPECT_EQ(link_fetches(), 0u) << "links handed over for a group the kernel did not take";

    ASSERT_TRUE(std::filesystem::create_directory(config("sync_set_security.tmp")));
    period();
    EXPECT_NE(kernel.given_again_result, 0u);
}

// Pending pairs are settled though the tag-link version did not move: the one the centre
// holds is given again, the one it lacks removed, and the record cleared.
TEST_F(GroupTagLinksPass, TheTagLinkPassSettlesPendingPairsWhateverTheVersion) {
    const PendingKey held = group_pairs.front();
    const PendingKey stray{77, group};
    kernel.tag_links.insert(stray);
    ASSERT_EQ(set_pending_write(SET_PENDING_TAG_LINKS, PendingRecord{{held, stray}}), 0u);
    const uint32_t links_version = version(MODULE_TAG_RESOURCEGROUP);
    const int64_t rows = query_int("select count(*) from t_tagresourcegroup");
    const int calls = kernel.tag_link_calls;
    period();
    EXPECT_EQ(kernel.tag_link_calls, calls + 1);
    EXPECT_TRUE(kernel.tag_links.count(held));
    EXPECT_FALSE(kernel.tag_links.count(stray));
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    EXPECT_EQ(version(MODULE_TAG_RESOURCEGROUP), links_version);
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup"), rows);
    period();
    EXPECT_EQ(kernel.tag_link_calls, calls + 1) << "nothing pending, the version in step";
}

}  // namespace

// Tag links the kernel refuses for good with a code of its own: held within a bound, then
// given up, while the rest of the pass lands; never a whole pass each period for good.
class TagLinkRefusals : public GroupTagLinksPass {
protected:
    static constexpr uint32_t kCode = 117000;
    // Periods until the tag-link version is the centre's, at most `limit`.
    int periods_until_settled(int limit, const std::function<void(int)>& each = {}) {
        for (int n = 1; n <= limit; ++n) {
            period();
            if (each) each(n);
            if (version(MODULE_TAG_RESOURCEGROUP) == centre_version(MODULE_TAG_RESOURCEGROUP)) return n;
        }
        return -1;
    }
    PendingRecord tag_link_record() {
        PendingRecord r;
        EXPECT_EQ(set_pending_read(SET_PENDING_TAG_LINKS, r), 0u);
        return r;
    }
};

TEST_F(TagLinkRefusals, AnAddRefusedForGoodIsGivenUpWithinTheBoundAndTheRestLands) {
    const SyncTagResourceGroupRecord refused{900001, 5, group}, taken{900002, 6, group};
    kernel.refuse_links[tag_link_pair(refused)] = kCode;
    kernel.tag_links.erase(tag_link_pair(refused));
    kernel.tag_links.erase(tag_link_pair(taken));
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.put_tag_link(refused);
        d.put_tag_link(taken);
    });
    const int calls_before = kernel.tag_link_calls;
    int link_errors = 0;
    const int periods = periods_until_settled(20, [&](int n) {
        if (n == 1) {
            EXPECT_TRUE(kernel.tag_links.count(tag_link_pair(taken))) << "the rest of the pass waits";
            EXPECT_EQ(tag_link_record(), PendingRecord{{tag_link_pair(refused)}}) << "only the refused pair is unsure";
        }
        // Three periods whose link calls go unanswered count for nothing.
        kernel.tag_link_result = n >= 4 && n < 7 ? DNAPI_ERR_LINK_DOWN : 0;
        link_errors += kernel.tag_link_result != 0;
    });
    EXPECT_EQ(periods, 11 + link_errors);
    EXPECT_EQ(kernel.tag_link_calls - calls_before, periods);
    EXPECT_FALSE(kernel.tag_links.count(tag_link_pair(refused)));
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup where fd_id in (900001, 900002)"), 2)
        << "stored as the centre has them";
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    EXPECT_EQ(captured_lines_with("given up: id 900001, tag 5").size(), 1u);

    peer->reset_stats();
    for (int held = 0; held < 3; ++held) period();
    EXPECT_EQ(link_fetches(), 0u) << "a settled pass fetched the links again";
}

TEST_F(TagLinkRefusals, ARemovalRefusedForGoodIsGivenUpAndTheRowGoes) {
    const PendingKey kept = group_pairs.front();
    const uint32_t id = peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        for (const auto& [link_id, l] : d.tag_links())
            if (tag_link_pair(l) == kept) return link_id;
        return uint32_t{0};
    });
    ASSERT_NE(id, 0u);
    kernel.refuse_links[kept] = kCode;
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) { d.remove_tag_link(id); });
    EXPECT_EQ(periods_until_settled(20,
                                    [&](int n) {
                                        if (n == 1) {
                                            EXPECT_EQ(tag_link_record(), PendingRecord{{kept}});
                                        }
                                    }),
              11);
    EXPECT_TRUE(kernel.tag_links.count(kept));
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup where fd_id=" + std::to_string(id)), 0);
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
}

// A settled record that cannot be removed is not taken for pairs to settle again each
// period; it goes once it can.
TEST_F(TagLinkRefusals, ASettledRecordThatCannotBeRemovedCostsNoFurtherPass) {
    if (geteuid() != 0) GTEST_SKIP() << "chattr needs root";
    ASSERT_EQ(set_pending_write(SET_PENDING_TAG_LINKS, PendingRecord{{group_pairs.front()}}), 0u);
    // An immutable record reads, but cannot be removed (nor replaced).
    const std::string record = config("sync_set_tag_links");
    if (std::system(("chattr +i '" + record + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i not supported here";
    period();
    EXPECT_EQ(link_fetches(), 1u);
    for (int held = 0; held < 3; ++held) period();
    EXPECT_EQ(link_fetches(), 1u) << "a whole pass per period over a record that stayed";
    EXPECT_EQ(std::system(("chattr -i '" + record + "'").c_str()), 0);
    period();
    EXPECT_FALSE(std::filesystem::exists(config("sync_set_tag_links")));
    EXPECT_EQ(link_fetches(), 1u);
}
