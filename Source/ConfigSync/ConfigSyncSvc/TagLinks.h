// Tag links as the kernel keys them: by (tag id, resource-group id), not by the centre's
// record id. The pass gives the kernel the difference by pair, and holds links whose tag
// has not reached the kernel yet for a bounded number of passes.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Common/CcClient/SyncRecords.h"

// (tag id as the kernel sees it, resource-group id).
using TagLinkPair = std::pair<uint32_t, uint32_t>;

// The kernel takes the low 25 bits of a tag id.
constexpr uint32_t kKernelTagIdMask = 0x1FFFFFF;
// A tag-link batch the kernel answers with it is done.
constexpr uint32_t kTagLinkAlreadyDone = 119686;

TagLinkPair tag_link_pair(const SyncTagResourceGroupRecord& link);

struct TagLinkPlan {
    std::vector<TagLinkPair> add;     // in `wanted` order, each pair once
    std::vector<TagLinkPair> remove;  // in `stored` then `pending` order, each pair once
};

// What the kernel made of a plan: pairs it added (not those it held already), pairs gone,
// adds it refused for a tag, or a resource group, it does not hold, and pairs it refused
// otherwise (adds or removals: the kernel may or may not hold them).
struct TagLinkOutcome {
    std::vector<TagLinkPair> added;
    std::vector<TagLinkPair> removed;
    std::vector<TagLinkPair> absent_tag;
    std::vector<TagLinkPair> absent_group;
    std::vector<TagLinkPair> refused;
    uint32_t first_refusal = 0;  // the code of the first pair of `refused`
};

// What the kernel answered the adds of resource groups in one security comparison, sorted:
// the groups it took as new, whose tag links must follow them into the kernel, those it
// held already, and those whose add went unanswered (it may have taken them or not).
struct ResourceGroupAdds {
    std::vector<uint32_t> taken_new;
    std::vector<uint32_t> held;
    std::vector<uint32_t> unanswered;
};

// `pending`: pairs the kernel may hold or lack whatever the store says (a pass that did not
// end). The known pairs are the stored ones outside `pending`; to add: the wanted pairs not
// known; to remove: the stored or pending pairs not wanted.
TagLinkPlan plan_tag_links(const std::vector<SyncTagResourceGroupRecord>& stored,
                           const std::vector<TagLinkPair>& pending,
                           const std::vector<SyncTagResourceGroupRecord>& wanted);

// Counts the passes in a row that held each link back, at one centre version: a pass at
// another version counts every link afresh.
class TagLinkHolds {
public:
    static constexpr uint32_t kPasses = 10;

    // `held`: the links this pass at `version` would hold. Returns those already held
    // kPasses passes in a row, which are given up now; links not held this pass start again
    // from zero.
    std::vector<TagLinkPair> pass(const std::vector<TagLinkPair>& held, uint32_t version = 0);

private:
    std::map<TagLinkPair, uint32_t> passes_;
    uint32_t version_ = 0;
};
