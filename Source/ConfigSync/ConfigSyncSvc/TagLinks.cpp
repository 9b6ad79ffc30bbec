/*
 * Plans the kernel's tag-to-resource-group links as pairs of masked tag id and group id, and
 * bounds how often held pairs are retried. plan_tag_links compares the wanted links with the
 * stored ones and treats pending pairs as unknown. TagLinkHolds::pass counts the consecutive calls
 * in which each pair is held, within one version.
 */
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"

#include <unordered_set>

namespace {

// Packs a pair into one 64-bit key for the hash sets, with the tag in the high half and the group
// in the low half.
uint64_t key(const TagLinkPair& p) { return (uint64_t{p.first} << 32) | p.second; }

}  // namespace

TagLinkPair tag_link_pair(const SyncTagResourceGroupRecord& link) {
    // Masking the tag id makes stored, pending and wanted links compare on the same id.
    return {link.tagid & kKernelTagIdMask, link.resourcegroupid};
}

TagLinkPlan plan_tag_links(const std::vector<SyncTagResourceGroupRecord>& stored,
                           const std::vector<TagLinkPair>& pending,
                           const std::vector<SyncTagResourceGroupRecord>& wanted) {
    std::unordered_set<uint64_t> unsure;
    unsure.reserve(pending.size());
    for (const TagLinkPair& p : pending) unsure.insert(key(p));
    std::unordered_set<uint64_t> known;
    known.reserve(stored.size());
    for (const auto& l : stored) {
        const uint64_t k = key(tag_link_pair(l));
        // A stored pair that is also pending is not known, so it is added again if it is still
        // wanted.
        if (!unsure.count(k)) known.insert(k);
    }

    TagLinkPlan plan;
    std::unordered_set<uint64_t> want;
    want.reserve(wanted.size());
    for (const auto& l : wanted) {
        const TagLinkPair p = tag_link_pair(l);
        // A pair listed more than once in wanted is added once.
        if (want.insert(key(p)).second && !known.count(key(p))) plan.add.push_back(p);
    }
    std::unordered_set<uint64_t> gone;
    auto drop = [&](const TagLinkPair& p) {
        // Each stored or pending pair that is no longer wanted is removed once, even if it is
        // listed in both.
        if (!want.count(key(p)) && gone.insert(key(p)).second) plan.remove.push_back(p);
    };
    for (const auto& l : stored) drop(tag_link_pair(l));
    for (const TagLinkPair& p : pending) drop(p);
    return plan;
}

std::vector<TagLinkPair> TagLinkHolds::pass(const std::vector<TagLinkPair>& held, uint32_t version) {
    // A new version restarts every count.
    if (version != version_) passes_.clear();
    version_ = version;
    std::map<TagLinkPair, uint32_t> next;
    std::vector<TagLinkPair> given_up;
    for (const TagLinkPair& p : held) {
        // A pair held twice in one call counts once.
        if (next.count(p)) continue;
        auto it = passes_.find(p);
        const uint32_t n = it == passes_.end() ? 1 : it->second + 1;
        // A pair held in kPasses calls in a row is kept; the next call gives it up. A pair missing
        // from held drops out of next, so its count starts again.
        if (n > kPasses)
            given_up.push_back(p);
        else
            next.emplace(p, n);
    }
    // Given-up pairs are left out of next, so a pair held again later starts at 1.
    passes_.swap(next);
    return given_up;
}
