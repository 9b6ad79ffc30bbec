// The security and tag-link passes together on the tag links of a resource group whose
// kernel state is unknown (removed, given again): the test centre in process, a real
// Config.db and pending records, and the scheduler tests' fake kernel.
#include <gtest/gtest.h>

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
    uint32_t give_again = 0;  // 0: none
    uint32_t given_again_result = 0;

    void SetGroupGivenAgainHook(std::function<uint32_t(uint32_t)> hook) override { hook_ = std::move(hook); }
    uint32_t SyncSecurity(const ScData& wanted) override {
        EXPECT_EQ(set_pending_read(SET_PENDING_TAG_LINKS, tag_links_at_call), 0u);
        if (give_again != 0) {
            EXPECT_TRUE(hook_) << "no hook while the comparison runs";
            if (hook_) given_again_result = hook_(give_again);
        }
        return FakeSyncKernel::SyncSecurity(wanted);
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

// A group the kernel lost, given again during the comparison: its links go to the tag-link
// pass and the group into the security record before the hook lets it be given, once while
// the record lasts; a hook that cannot record them keeps the group from the kernel.
TEST_F(GroupTagLinksPass, AGroupGivenAgainHandsItsLinksOverFirstAndOnce) {
    kernel.security_result = kRefused;
    kernel.give_again = group;
    security_change();
    period();
    EXPECT_EQ(kernel.given_again_result, 0u);
    EXPECT_EQ(handed_over(), (std::vector<PendingKey>{{group, 0}}));
    EXPECT_EQ(link_fetches(), 1u);

    period();  // given again once more while the record lasts: nothing new to hand over
    EXPECT_EQ(kernel.given_again_result, 0u);
    EXPECT_EQ(link_fetches(), 1u);

    // Another group with links, so that there is something to record.
    const uint32_t other = peer->centre().with([this](ccpeer::CcPeerDataSet& d) {
        for (const auto& [id, l] : d.tag_links())
            if (l.resourcegroupid != group) return l.resourcegroupid;
        return uint32_t{0};
    });
    ASSERT_NE(other, 0u) << "the data set links tags to one group only";
    kernel.give_again = other;
    ASSERT_TRUE(std::filesystem::create_directory(config("sync_set_tag_links.tmp")));
    period();
    EXPECT_NE(kernel.given_again_result, 0u);
    EXPECT_EQ(handed_over(), (std::vector<PendingKey>{{group, 0}})) << "not recorded, not given again";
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
