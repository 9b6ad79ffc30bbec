// The groups of a removed group's subtree that the centre holds, in the order they go in.
#include "ConfigSync/ConfigSyncSvc/AmGroupSubtree.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;  // (id, parent)

// Reduces records to (id, parent) pairs so that whole results compare in one EXPECT_EQ.
Pairs pairs_of(const std::vector<SyncAmGroupRecord>& groups) {
    Pairs out;
    for (const auto& g : groups) out.emplace_back(g.id, g.parent);
    return out;
}

// am_subtree_held walks the known tree below root 10, keeps only groups the centre's map holds,
// gives each its parent from that map and orders parents before children by the centre's tree. In
// the third case the centre holds 13 under 10, 12 under 13 and 11 under 12, so the order is 13,
// 12, 11. Where 11 and 12 are each other's parent no such order exists, and the known order is
// kept. The root itself is never returned.
TEST(AmSubtreeHeld, WhatTheCentreHoldsOfTheSubtreeUnderItsParentsParentsFirst) {
    struct Case {
        const char* what;
        std::vector<SyncAmGroupRecord> known;
        std::unordered_map<uint32_t, uint32_t> wanted;
        Pairs given;  // for root 10
    };
    const Case cases[] = {
        {"children and grandchildren, however deep; nothing beside or above the root",
         {{1, 0}, {10, 1}, {11, 10}, {12, 11}, {13, 12}, {14, 10}, {20, 1}, {21, 20}},
         {{1, 0}, {10, 2}, {11, 10}, {12, 11}, {13, 12}, {14, 10}, {20, 1}, {21, 20}},
         {{11, 10}, {14, 10}, {12, 11}, {13, 12}}},
        {"each under the centre's parent, and only what the centre holds",
         {{10, 0}, {11, 10}, {12, 11}, {13, 11}},
         {{10, 0}, {12, 1}, {13, 11}},
         {{12, 1}, {13, 11}}},
        {"a subtree the centre turned upside down goes in parents first by the centre's tree",
         {{10, 0}, {11, 10}, {12, 11}, {13, 12}},
         {{10, 1}, {13, 10}, {12, 13}, {11, 12}},
         {{13, 10}, {12, 13}, {11, 12}}},
        {"a cycle at the centre keeps the known tree's order",
         {{10, 0}, {11, 10}, {12, 11}},
         {{11, 12}, {12, 11}},
         {{11, 12}, {12, 11}}},
        {"a group without children", {{10, 0}, {11, 1}}, {{10, 0}, {11, 1}}, {}},
        {"a root the known tree lacks", {{11, 10}}, {{11, 10}}, {{11, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE labels any failure with the case's description.
        EXPECT_EQ(c.given, pairs_of(am_subtree_held(c.known, 10, c.wanted)));
    }
}

}  // namespace
