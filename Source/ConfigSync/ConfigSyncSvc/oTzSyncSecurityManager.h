// COtzSyncSCMgr: brings the kernel's users, memberships, trusts, resource groups and their
// group and tag links into line with the centre's sets, and sets the read group.
//
// Each comparison takes the known set (what the kernel is taken to hold, seeded from
// Config.db by the pass) and the new set, matches them by key through hash sets (so neither
// list has to be sorted), and makes the kernel calls in the order the lists were received:
// additions, then removals, then changes. The known set follows what the kernel accepted.
// A comparison returns the first refusal (0 when every call was accepted), so the caller
// never stores a version over a change that did not land.
// An add answered "already there" may meet an older copy (a pass whose store write never
// landed): a user's password is then reset, a resource group's access type modified, and a
// trust deleted and added again.
// A membership or trust add answered "no such user", or a link add answered "no such
// resource group", for one the centre holds: the owner is given again (once a pass) and
// what hangs on it compared anew, so that a kernel that lost it does not hold the pass.
// A resource group is given again only once the caller's hook has taken note of it (its
// tag links are then of unknown kernel state). What the kernel answered each add of a
// resource group is kept for the caller: the tag links of one it took as new must follow.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

class COtzSyncSCMgr {
public:
    // Largest batch of tag links in one kernel call.
    static constexpr uint32_t kTagLinkBatch = 65535;

    uint32_t SyncSecurity(nt_handle_t handle, const ScData& sets);
    uint32_t SyncUserFunc(const std::vector<SyncUserRecord>& users);
    uint32_t SyncUserHostGroupFunc(std::vector<SyncUserHostGroupRecord> links);
    // A trust whose fields changed is deleted and added again.
    uint32_t SyncTrustFunc(std::vector<SyncTrustRecord> trusts);
    uint32_t SyncResourceGroupFunc(std::vector<SyncResourceGroupRecord> groups);
    // Refused additions and removals are each logged and the rest still tried.
    uint32_t SyncGroupResourceGroupFunc(std::vector<SyncGroupResourceGroupRecord> links);

    // Tag links by (tag, resource group) against the known links; the known links follow.
    uint32_t SyncTagResourceGroup(nt_handle_t handle, std::vector<SyncTagResourceGroupRecord> links);
    uint32_t SyncTagResourceGroupFunc(std::vector<SyncTagResourceGroupRecord> links);
    // Gives the kernel `plan` in batches. An add answered "already there" and a removal
    // answered "not there" (or "no such tag", or "no such resource group") count as done;
    // adds answered "no such tag" go to outcome.absent_tag, those answered "no such
    // resource group" to outcome.absent_group (and are removed too, should the kernel
    // hold them from before their group went), any other refusal of a pair to
    // outcome.refused; none to the result, which is the code of a batch the kernel did not
    // answer (its pairs are then in no list), or 119686.
    uint32_t ApplyTagLinks(nt_handle_t handle, const TagLinkPlan& plan, TagLinkOutcome& outcome);

    uint32_t SyncReadGroupID(nt_handle_t handle, uint32_t read_group_id);

    // Runs before a resource group is given again; non-zero keeps it from the kernel.
    void set_group_given_again_hook(std::function<uint32_t(uint32_t group_id)> hook) {
        m_groupGivenAgain = std::move(hook);
    }

    // The adds of resource groups in the last SyncSecurity, by the kernel's answer.
    const ResourceGroupAdds& group_adds() const { return m_groupAdds; }

    ScData& known() { return m_known; }
    const ScData& known() const { return m_known; }
    std::vector<SyncTagResourceGroupRecord>& known_tag_links() { return m_knownTagLinks; }
    const std::vector<SyncTagResourceGroupRecord>& known_tag_links() const { return m_knownTagLinks; }

private:
    uint32_t ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome);
    uint32_t SyncSets(const ScData& sets);
    // The kernel said it lacks an object that a membership, trust or link hangs on: it is
    // given again from the centre's sets, at most once a pass, and what hung on it leaves
    // the known sets. False when the centre lacks it, it was given already, or the kernel
    // refused it.
    bool RestoreUser(uint32_t user_id);
    bool RestoreResourceGroup(uint32_t group_id);

    ScData m_known;
    std::vector<SyncTagResourceGroupRecord> m_knownTagLinks;
    nt_handle_t m_handle = 0;
    // The centre's sets while SyncSecurity runs, and what it gave the kernel again.
    const ScData* m_wanted = nullptr;
    std::set<uint32_t> m_restoredUsers;
    std::set<uint32_t> m_restoredGroups;
    std::function<uint32_t(uint32_t)> m_groupGivenAgain;
    ResourceGroupAdds m_groupAdds;
    // Gives the kernel one resource group, noting its answer; 117801 then resets the access type.
    uint32_t AddResourceGroup(const SyncResourceGroupRecord& group);
};
