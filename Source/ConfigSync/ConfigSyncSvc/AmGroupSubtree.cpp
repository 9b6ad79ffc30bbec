#include "ConfigSync/ConfigSyncSvc/AmGroupSubtree.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

std::vector<SyncAmGroupRecord> am_subtree_held(const std::vector<SyncAmGroupRecord>& known, uint32_t root,
                                               const std::unordered_map<uint32_t, uint32_t>& wanted) {
    std::unordered_multimap<uint32_t, uint32_t> children;
    for (const auto& g : known) children.emplace(g.parent, g.id);

    // Breadth first through the known tree: known parents before their children.
    std::vector<uint32_t> under;
    std::unordered_set<uint32_t> seen{root};
    for (std::vector<uint32_t> level{root}; !level.empty();) {
        std::vector<uint32_t> next;
        for (const uint32_t parent : level) {
            auto [first, last] = children.equal_range(parent);
            for (auto it = first; it != last; ++it)
                if (seen.insert(it->second).second) next.push_back(it->second);
        }
        std::sort(next.begin(), next.end());  // the multimap's order is no order
        under.insert(under.end(), next.begin(), next.end());
        level = std::move(next);
    }

    std::vector<SyncAmGroupRecord> held;
    std::unordered_map<uint32_t, uint32_t> parent_of;  // inside `held`
    for (const uint32_t id : under) {
        const auto it = wanted.find(id);
        if (it == wanted.end()) continue;
        held.push_back(SyncAmGroupRecord{id, it->second});
        parent_of.emplace(id, it->second);
    }
    // Depth by the centre's tree among the groups given again; a walk longer than the list
    // is a cycle, which keeps its place.
    std::unordered_map<uint32_t, size_t> depth;
    for (const auto& g : held) {
        size_t d = 0;
        for (auto p = parent_of.find(g.parent); p != parent_of.end() && d <= held.size(); p = parent_of.find(p->second))
            ++d;
        depth[g.id] = d > held.size() ? 0 : d;
    }
    std::stable_sort(held.begin(), held.end(),
                     [&](const SyncAmGroupRecord& a, const SyncAmGroupRecord& b) { return depth[a.id] < depth[b.id]; });
    return held;
}
