// The bounded hold of kernel refusals, key by key.
#include "ConfigSync/ConfigSyncSvc/RefusalHolds.h"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<RefusalKey>;

TEST(RefusalHolds, AKeyIsGivenUpAfterTheBoundHoweverManyTimesAPassMeetsIt) {
    RefusalHolds holds;
    const RefusalKey a{20, 7}, b{30, 7};
    for (uint32_t pass = 1; pass <= RefusalHolds::kPasses; ++pass) {
        holds.begin_pass();
        // Met in two windows of one pass, together with a different neighbour each time.
        ASSERT_TRUE(holds.note({a}).empty()) << "pass " << pass;
        ASSERT_TRUE(holds.note({a, b}).empty()) << "pass " << pass;
        ASSERT_TRUE(holds.met_this_pass(a));
        ASSERT_FALSE(holds.given_up(a));
    }
    holds.begin_pass();
    EXPECT_FALSE(holds.met_this_pass(a)) << "a new pass has met nothing yet";
    EXPECT_EQ(holds.note({b, a, a}), (Keys{b, a}));
    EXPECT_TRUE(holds.given_up(a));
    EXPECT_TRUE(holds.note({a}).empty()) << "given up once only";
    EXPECT_EQ(holds.given_up_keys(), (Keys{a, b}));

    // Still given up in later passes, until the version moves past it.
    holds.begin_pass();
    EXPECT_TRUE(holds.given_up(a));
    holds.forget_through(6);
    EXPECT_TRUE(holds.given_up(a));
    holds.forget_through(7);
    EXPECT_FALSE(holds.given_up(a));
    EXPECT_TRUE(holds.given_up_keys().empty());
}

TEST(RefusalHolds, KeysCountOnTheirOwnAndForgettingKeepsTheHigherVersions) {
    RefusalHolds holds;
    const RefusalKey early{5, 3}, late{6, 9}, next_change{5, 12};
    for (uint32_t pass = 1; pass <= 4; ++pass) {
        holds.begin_pass();
        holds.note({early});
    }
    for (uint32_t pass = 5; pass <= RefusalHolds::kPasses; ++pass) {
        holds.begin_pass();
        holds.note({early, late});
    }
    holds.begin_pass();
    EXPECT_EQ(holds.note({late, early}), Keys{early}) << "late has been refused in 6 passes only";
    // The tag's next change is a key of its own, counted from one.
    EXPECT_TRUE(holds.note({next_change}).empty());
    EXPECT_FALSE(holds.given_up(next_change));

    holds.forget_through(3);
    EXPECT_FALSE(holds.given_up(early));
    EXPECT_TRUE(holds.met_this_pass(late)) << "a key above the version keeps its count";
    for (uint32_t count = 8; count <= RefusalHolds::kPasses; ++count) {
        holds.begin_pass();
        ASSERT_TRUE(holds.note({late}).empty()) << "count " << count;
    }
    holds.begin_pass();
    EXPECT_EQ(holds.note({late}), Keys{late});
    holds.forget_all();
    EXPECT_FALSE(holds.given_up(late));

    // Given up at once, whatever its count, and only once.
    EXPECT_EQ(holds.give_up({late, late}), Keys{late});
    EXPECT_TRUE(holds.given_up(late));
    EXPECT_TRUE(holds.met_this_pass(late));
    EXPECT_TRUE(holds.note({late}).empty());
}

}  // namespace
