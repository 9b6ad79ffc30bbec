// The tag-link pair diff and the bounded hold.
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using Pairs = std::vector<TagLinkPair>;
using Links = std::vector<SyncTagResourceGroupRecord>;

// One row of the table: `what` names the case and becomes its test name. `stored`, `pending` and
// `wanted` go into `plan_tag_links`. `add` and `remove` are the exact vectors expected back, so
// their order and any duplicates count.
struct PlanCase {
    std::string what;
    Links stored;
    Pairs pending;
    Links wanted;
    Pairs add;
    Pairs remove;
};

class TagLinkPlanCases : public ::testing::TestWithParam<PlanCase> {};

// Each row is checked on both lists separately, with `c.what` in the message so that a failure
// names its row.
TEST_P(TagLinkPlanCases, GivesTheKernelTheDifferenceByPair) {
    const PlanCase& c = GetParam();
    const TagLinkPlan plan = plan_tag_links(c.stored, c.pending, c.wanted);
    EXPECT_EQ(plan.add, c.add) << c.what;
    EXPECT_EQ(plan.remove, c.remove) << c.what;
}

// Records are {id, tag, group}; pairs are (tag, group).
INSTANTIATE_TEST_SUITE_P(
    Cases, TagLinkPlanCases,
    ::testing::Values(
        PlanCase{"a pair given a new record id is neither added nor removed", {{1, 5, 9}}, {}, {{2, 5, 9}}, {}, {}},
        PlanCase{"new pairs in the centre's order, gone pairs in the store's",
                 {{1, 5, 9}, {2, 6, 9}, {3, 7, 9}},
                 {},
                 {{4, 8, 9}, {2, 6, 9}, {5, 4, 9}},
                 {{8, 9}, {4, 9}},
                 {{5, 9}, {7, 9}}},
        PlanCase{"the same tag in two groups is two pairs", {{1, 5, 9}}, {}, {{1, 5, 9}, {2, 5, 8}}, {{5, 8}}, {}},
        PlanCase{"a pair twice at the centre is added once", {}, {}, {{1, 5, 9}, {2, 5, 9}}, {{5, 9}}, {}},
        PlanCase{"a pair twice in the store is removed once", {{1, 5, 9}, {2, 5, 9}}, {}, {}, {}, {{5, 9}}},
        PlanCase{"the kernel's pair is the tag's low 25 bits", {{1, 5 + (1u << 25), 9}}, {}, {{2, 5, 9}}, {}, {}},
        PlanCase{"a pending pair the centre holds is added again although stored",
                 {{1, 5, 9}},
                 {{5, 9}},
                 {{1, 5, 9}},
                 {{5, 9}},
                 {}},
        PlanCase{"a pending pair the centre took back is removed although never stored",
                 {{1, 5, 9}},
                 {{6, 9}},
                 {{1, 5, 9}},
                 {},
                 {{6, 9}}},
        PlanCase{"a pending pair also stored and taken back is removed once",
                 {{1, 5, 9}},
                 {{5, 9}},
                 {},
                 {},
                 {{5, 9}}},
        PlanCase{"nothing anywhere", {}, {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
        // Builds the test name gtest needs from the description, which must be alphanumeric. Every
        // other character is dropped and the letter after it is upper-cased. For example, "new
        // pairs in the centre's order" gives "NewPairsInTheCentreSOrder", since the apostrophe
        // also starts a new word.
        std::string name;
        bool up = true;
        for (char ch : info.param.what) {
            // The cast to unsigned char keeps `isalnum` and `toupper` defined for bytes above 127.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                up = true;
                continue;
            }
            name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            up = false;
        }
        return name;
    });

// Tag `a` is held for `kPasses` passes with nothing returned, and the next pass returns it. Tag
// `b` first appears in that same pass, at count 1. Passes 2 to `kPasses` then take `b` to
// `kPasses` and `a`, counted from zero again, to `kPasses`-1. So the final pass returns `b` alone,
// and `a` is still short by one.
TEST(TagLinkHolds, ALinkIsHeldForTheBoundThenGivenUpOnce) {
    TagLinkHolds holds;
    const TagLinkPair a{5, 9}, b{6, 9};
    for (uint32_t pass = 1; pass <= TagLinkHolds::kPasses; ++pass)
        ASSERT_TRUE(holds.pass({a}).empty()) << "pass " << pass;
    EXPECT_EQ(holds.pass({a, b}), Pairs{a}) << "a after the bound; b only starts";
    // Given up, a starts from zero should it be held again.
    for (uint32_t pass = 2; pass <= TagLinkHolds::kPasses; ++pass) ASSERT_TRUE(holds.pass({b, a}).empty());
    EXPECT_EQ(holds.pass({b, a}), Pairs{b});
}

// After `kPasses`-1 holds, one pass without `a` resets its count. The full `kPasses` holds are
// then needed again before `a` is returned.
TEST(TagLinkHolds, APassThatDoesNotHoldALinkStartsItsCountAgain) {
    TagLinkHolds holds;
    const TagLinkPair a{5, 9};
    for (uint32_t pass = 1; pass < TagLinkHolds::kPasses; ++pass) holds.pass({a});
    holds.pass({});
    for (uint32_t pass = 1; pass <= TagLinkHolds::kPasses; ++pass)
        ASSERT_TRUE(holds.pass({a}).empty()) << "pass " << pass;
    EXPECT_EQ(holds.pass({a}), Pairs{a});
}

}  // namespace
