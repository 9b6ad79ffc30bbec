// The centre's answers and bookkeeping, without any transport.
#include <gtest/gtest.h>

#include "CcPeer/CcPeerDataSet.h"
#include "CcPeer/CcPeerGenerator.h"

namespace ccpeer {
namespace {

// Collects the tag ids in answer order, so comparing with an expected vector checks both which
// tags came back and the order they came in.
std::vector<uint32_t> tag_ids(const QueryAnswer& a) {
    std::vector<uint32_t> ids;
    for (const PeerTag* t : a.tags) ids.push_back(tag_common(*t).tag_id);
    return ids;
}

// Ten pt tags with versions 1..10; then tag 3 changed (v11) and tag 5 deleted (v12).
CcPeerDataSet ten_tags() {
    GeneratorOptions o;
    o.tags = 10;
    o.kinds = {TagKind::Pt};
    CcPeerDataSet d = generate_data_set(o);
    d.change_tag(3, [](PeerTag& t) { tag_common(t).tag_name = "renamed"; });
    d.delete_tag(5);
    return d;
}

// One table row: the name is printed with any failure, the condition is sent as it stands, and ids
// is the exact ordered answer expected.
struct TagQueryCase {
    const char* name;
    QueryCondition cond;
    std::vector<uint32_t> ids;
};

// Read by the cases, the condition fields are module, limit, window first and second, node, and
// the node's highest tag id; a limit of 0 returns the whole window. Adds take tags by id, updates
// by version: with versions 1..12 and highest id 10, ids 1,2,4,6..10 come first, then 3 (v11) and
// 5 (v12). When the highest id is 2 only the deletion of 5 is sent, and 3 is left for the adds.
TEST(CcPeerDataSet, TagQueriesHonourWindowsLimitsAndNodeHighestId) {
    const CcPeerDataSet d = ten_tags();
    const TagQueryCase cases[] = {
        {"add: every tag of the id window, deleted ones too", {kModuleTagAdd, 0, 1, 10, 1, 0, 0},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"add: limit counts returned tags", {kModuleTagAdd, 2, 4, 8, 1, 0, 0}, {4, 5}},
        {"add: window beyond the ids", {kModuleTagAdd, 100, 11, 110, 1, 0, 0}, {}},
        {"add: inverted window", {kModuleTagAdd, 0, 8, 4, 1, 0, 0}, {}},
        {"update: by version, deleted ones too",
         {kModuleTagUpdate, 0, 1, 12, 1, 10, 0}, {1, 2, 4, 6, 7, 8, 9, 10, 3, 5}},
        {"update: only the version window", {kModuleTagUpdate, 100, 11, 12, 1, 10, 0}, {3, 5}},
        {"update: changes above the node's highest id are left to adds, deletions are not",
         {kModuleTagUpdate, 100, 11, 12, 1, 2, 0}, {5}},
        {"update: limit", {kModuleTagUpdate, 3, 1, 12, 1, 10, 0}, {1, 2, 4}},
        {"update: a node without tags gets only deletions", {kModuleTagUpdate, 100, 1, 12, 1, 0, 0}, {5}},
    };
    for (const auto& c : cases) {
        auto answer = d.query(c.cond);
        // Assert rather than expect, because the next line dereferences the answer; a tag module
        // must always give one.
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(tag_ids(*answer), c.ids) << c.name;
    }
}

// The original is destroyed before the copy is queried, so the copy must answer from its own tags
// and not from storage the original owned.
TEST(CcPeerDataSet, ACopyAnswersOnItsOwn) {
    CcPeerDataSet copy;
    {
        const CcPeerDataSet original = ten_tags();
        copy = original;
    }
    // The lambda edits nothing, yet the change still takes the next version, 13, so tag 7 joins 3
    // (v11) and 5 (v12) in the 11..13 window.
    copy.change_tag(7, [](PeerTag&) {});
    auto answer = copy.query({kModuleTagUpdate, 0, 11, 13, 1, 10, 0});
    EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{3, 5, 7}));
}

// Like tag_ids but collects versions, to check which version each answered tag carries.
std::vector<uint32_t> tag_versions(const QueryAnswer& a) {
    std::vector<uint32_t> v;
    for (const PeerTag* t : a.tags) v.push_back(tag_common(*t).version);
    return v;
}

TEST(CcPeerDataSet, ABulkEditGivesARangeOneVersionAnsweredByIdWithinIt) {
    CcPeerDataSet d = ten_tags();  // versions up to 12
    // Tags 6..9 all exist and are live, so four change and all four share the single new version
    // 13.
    EXPECT_EQ(d.change_tags_to_one_version(6, 9), 4u);
    EXPECT_EQ(d.tag_version(), 13u);
    EXPECT_EQ(d.change_tags_to_one_version(50, 60), 0u);
    EXPECT_EQ(d.tag_version(), 13u) << "nothing changed, no version taken";
    // Limit 3 over versions 12..13 gives 5 (v12) first, then 6 and 7 from version 13 taken by
    // ascending id; the limit cuts off 8 and 9.
    auto answer = d.query({kModuleTagUpdate, 3, 12, 13, 1, 10, 0});
    EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(tag_versions(*answer), (std::vector<uint32_t>{12, 13, 13}));
    answer = d.query({kModuleTagUpdate, 0, 13, 13, 1, 10, 0});
    EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{6, 7, 8, 9}));
}

TEST(CcPeerDataSet, ABulkEditTakesLiveTagsOnlyAndTheOrderInsideAVersionIsASwitch) {
    CcPeerDataSet d = ten_tags();  // tag 5 deleted at version 12
    // Of 4..7 only 4, 6 and 7 change; the deleted tag 5 keeps its version 12.
    EXPECT_EQ(d.change_tags_to_one_version(4, 7), 3u) << "the deleted tag is left as it is";
    EXPECT_EQ(tag_common(*d.find_tag(5)).version, 12u);
    // The third argument deletes the range: 8 and 9 become deleted at version 14, leaving 10 - 1 -
    // 2 = 7 live tags.
    EXPECT_EQ(d.change_tags_to_one_version(8, 9, true), 2u);
    EXPECT_EQ(d.tag_version(), 14u);
    EXPECT_EQ(tag_common(*d.find_tag(9)).is_delete, 1u);
    EXPECT_EQ(d.live_tag_count(), 7u);

    const QueryCondition changes{kModuleTagUpdate, 0, 12, 14, 1, 10, 0};
    // Ordered by version, then by id: 5 (v12); 4, 6, 7 (v13); 8, 9 (v14). Tag 3 (v11) is below the
    // window.
    EXPECT_EQ(tag_ids(*d.query(changes)), (std::vector<uint32_t>{5, 4, 6, 7, 8, 9}));
    // Reverses the id order within each version only; the versions still ascend.
    d.set_version_order_descending(true);
    EXPECT_EQ(tag_ids(*d.query(changes)), (std::vector<uint32_t>{5, 7, 6, 4, 9, 8}));
    EXPECT_EQ(tag_ids(*d.query({kModuleTagUpdate, 2, 13, 14, 1, 10, 0})), (std::vector<uint32_t>{7, 6}))
        << "the limit holds inside a version";

    const QueryCondition adds{kModuleTagAdd, 0, 4, 10, 1, 0, 0};
    EXPECT_EQ(tag_ids(*d.query(adds)), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10})) << "deleted ones by default";
    // After this, adds leave out the deleted 5, 8 and 9.
    d.set_new_tags_with_deleted(false);
    EXPECT_EQ(tag_ids(*d.query(adds)), (std::vector<uint32_t>{4, 6, 7, 10}));
}

TEST(CcPeerDataSet, StrayTagsLieOutsideEveryWindowAsked) {
    CcPeerDataSet d = ten_tags();
    // Stray tags carry id 0 or 4294967295, beyond any window; they are added to answers and never
    // stored in the data set.
    d.set_stray_tags(true);
    auto answer = d.query({kModuleTagAdd, 2, 3, 8, 1, 0, 0});
    // The id-0 stray counts against the limit of 2, so only tag 3 of the window fits beside it.
    EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{0, 3})) << "ascending, within the limit";
    answer = d.query({kModuleTagUpdate, 100, 11, 12, 1, 10, 0});
    EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{0, 3, 5, 4294967295u}));
    // The strays have versions 0 and 12, next to the real changes 3 (v11) and 5 (v12).
    EXPECT_EQ(tag_versions(*answer), (std::vector<uint32_t>{0, 11, 12, 12}));
    // Even the modules that answer without tags get a stray with the highest id.
    for (int32_t m : {kModuleAmGroup, kModuleSecurity, kModuleTagResourceGroup}) {
        answer = d.query({m, 0, 0, 100, 1, 0, 0});
        EXPECT_EQ(tag_ids(*answer), (std::vector<uint32_t>{4294967295u})) << "module " << m;
    }
    d.set_stray_tags(false);
    EXPECT_EQ(tag_ids(*d.query({kModuleTagAdd, 2, 3, 8, 1, 0, 0})), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(d.find_tag(0), nullptr) << "never part of the data set";
}

// Each module keeps its own version counter, and each change or deletion takes the next value of
// that counter only.
TEST(CcPeerDataSet, ChangesTakeTheNextVersionOfTheirModule) {
    CcPeerDataSet d = ten_tags();
    EXPECT_EQ(d.tag_version(), 12u);
    const SyncTagCommonRecord& changed = tag_common(*d.find_tag(3));
    EXPECT_EQ(changed.version, 11u);
    EXPECT_EQ(changed.tag_name, "renamed");
    EXPECT_EQ(changed.tag_id, 3u);
    EXPECT_EQ(tag_common(*d.find_tag(5)).is_delete, 1u);
    EXPECT_EQ(d.live_tag_count(), 9u);
    // An unknown id changes nothing and returns false, and no version is taken, so the tag version
    // stays 12.
    EXPECT_FALSE(d.change_tag(99, [](PeerTag&) {}));
    EXPECT_FALSE(d.delete_tag(99));
    EXPECT_EQ(d.tag_version(), 12u);

    const uint32_t security = *d.max_version(kModuleSecurity);
    d.put_user({"u9", "secret", 9});
    EXPECT_EQ(*d.max_version(kModuleSecurity), security + 1);
    EXPECT_TRUE(d.remove_user(9));
    EXPECT_FALSE(d.remove_user(9));  // nothing removed, no new version
    EXPECT_EQ(*d.max_version(kModuleSecurity), security + 2);

    const uint32_t am = *d.max_version(kModuleAmGroup);
    // Group 4 gets parent 2 in place of its generated one.
    d.put_am_group(4, 2);  // move
    EXPECT_EQ(d.am_groups().at(4), 2u);
    EXPECT_EQ(*d.max_version(kModuleAmGroup), am + 1);

    const uint32_t links = *d.max_version(kModuleTagResourceGroup);
    d.put_tag_link({50, 7, 2});
    EXPECT_EQ(*d.max_version(kModuleTagResourceGroup), links + 1);

    // The highest tag id counts deleted tags; an override replaces it.
    d.delete_tag(10);
    // Deleting tag 10 leaves it in the set, so it still counts as the highest id.
    EXPECT_EQ(d.max_tag_id(), 10u);
    d.set_max_tag_id_override(400);
    EXPECT_EQ(d.max_tag_id(), 400u);
    // The add module's version is the highest tag id, so the override shows there too.
    EXPECT_EQ(*d.max_version(kModuleTagAdd), 400u);
    // Module 7 is unknown: no version and no answer.
    EXPECT_FALSE(d.max_version(7));
    EXPECT_FALSE(d.query({7, 0, 0, 0, 1, 0, 0}));
}

// give_back restores a removed record exactly as it was, under its old id, and takes a new version
// in the record's module.
TEST(CcPeerDataSet, ARemovedRecordIsGivenBackUnchangedUnderItsIdOnce) {
    CcPeerDataSet d = ten_tags();
    d.put_user({"u9", "secret", 9});
    d.put_trust({"t3", "10.0.0.1", "10.0.0.9", 9, 3});
    d.put_tag_link({50, 7, 2});
    d.put_am_group(4, 2);
    ASSERT_TRUE(d.remove_user(9));
    ASSERT_TRUE(d.remove_trust(3));
    ASSERT_TRUE(d.remove_tag_link(50));
    ASSERT_TRUE(d.remove_am_group(4));
    const uint32_t security = *d.max_version(kModuleSecurity), am = *d.max_version(kModuleAmGroup),
                   links = *d.max_version(kModuleTagResourceGroup);

    EXPECT_TRUE(d.give_back("user", 9));
    EXPECT_TRUE(d.give_back("trust", 3));
    EXPECT_TRUE(d.give_back("link", 50));
    EXPECT_TRUE(d.give_back("amgroup", 4));
    EXPECT_EQ(d.users().at(9).pwd, "secret");
    EXPECT_EQ(d.trusts().at(3).end_ip, "10.0.0.9");
    EXPECT_EQ(d.tag_links().at(50).tagid, 7u);
    EXPECT_EQ(d.am_groups().at(4), 2u);
    // User and trust both belong to security, so two restores add 2 there and 1 each to the other
    // modules.
    EXPECT_EQ(*d.max_version(kModuleSecurity), security + 2);
    EXPECT_EQ(*d.max_version(kModuleAmGroup), am + 1);
    EXPECT_EQ(*d.max_version(kModuleTagResourceGroup), links + 1);

    // Once only, never over a record put under the id since, and never for an unknown kind.
    EXPECT_FALSE(d.give_back("user", 9));
    ASSERT_TRUE(d.remove_user(9));
    d.put_user({"u9", "newer", 9});
    EXPECT_FALSE(d.give_back("user", 9));
    EXPECT_EQ(d.users().at(9).pwd, "newer");
    EXPECT_FALSE(d.give_back("member", 1234));
    // Tags are not among the kinds give_back knows.
    EXPECT_FALSE(d.give_back("tag", 1));
    // Plus 2 from the restores, 1 from removing the user again and 1 from putting it anew; the
    // refused give_backs take nothing.
    EXPECT_EQ(*d.max_version(kModuleSecurity), security + 4);
}

TEST(CcPeerDataSet, SetsAnswerWholeAndTagLinksPageById) {
    GeneratorOptions o;
    o.tags = 50;
    o.tag_links = 5;
    const CcPeerDataSet d = generate_data_set(o);

    // AM groups and security come back whole whatever the limit or window.
    auto am = d.query({kModuleAmGroup, 0, 0, 99, 1, 0, 0});
    EXPECT_EQ(am->am_groups.size(), o.am_groups);
    EXPECT_EQ(am->am_groups.front().parent, 0u);  // the root

    auto sec = d.query({kModuleSecurity, 0, 0, 99, 1, 0, 0});
    EXPECT_EQ(sec->users.size(), o.users);
    EXPECT_EQ(sec->trusts.size(), o.trusts);
    EXPECT_EQ(sec->user_groups.size(), o.user_groups);
    EXPECT_EQ(sec->resource_groups.size(), o.resource_groups);
    EXPECT_EQ(sec->group_resource_groups.size(), o.group_resource_groups);

    auto ids = [](const QueryAnswer& a) {
        std::vector<uint32_t> v;
        for (auto* l : a.tag_links) v.push_back(l->id);
        return v;
    };
    // For links the first field is an id to start after and the limit is a page size: after 0
    // gives 1..5, then 1,2, then 3,4 after 2; after 5 nothing remains.
    EXPECT_EQ(ids(*d.query({kModuleTagResourceGroup, 1000000, 0, 1, 1, 0, 0})),
              (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(*d.query({kModuleTagResourceGroup, 2, 0, 1, 1, 0, 0})), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids(*d.query({kModuleTagResourceGroup, 2, 2, 1, 1, 0, 0})), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(d.query({kModuleTagResourceGroup, 2, 5, 1, 1, 0, 0})->tag_links.empty());
    // Every generated link names a tag that exists.
    for (const auto& [id, link] : d.tag_links()) EXPECT_NE(d.find_tag(link.tagid), nullptr) << id;
}

// With block 2 kinds cycle pt, am, st, ca, spc in pairs and restart at pt; ids run from 100 and
// version n goes to the nth tag, so id 100 has version 1 and id 110 has version 11.
TEST(CcPeerGenerator, BuildsBlocksOfOneKindDeterministically) {
    GeneratorOptions o;
    o.tags = 11;
    o.block = 2;
    o.first_tag_id = 100;
    const CcPeerDataSet d = generate_data_set(o);
    ASSERT_EQ(d.tags().size(), 11u);
    const TagKind expected[] = {TagKind::Pt, TagKind::Pt, TagKind::Am, TagKind::Am, TagKind::St,
                                TagKind::St, TagKind::Ca, TagKind::Ca, TagKind::Spc, TagKind::Spc,
                                TagKind::Pt};
    uint32_t id = 100;
    for (TagKind kind : expected) {
        const PeerTag* tag = d.find_tag(id);
        ASSERT_NE(tag, nullptr) << id;
        EXPECT_EQ(tag_kind(*tag), kind) << id;
        EXPECT_EQ(tag_common(*tag).tag_class, static_cast<int32_t>(kind));
        EXPECT_EQ(tag_common(*tag).version, id - 99);
        ++id;
    }
    EXPECT_EQ(d.tag_version(), 11u);
    EXPECT_EQ(d.max_tag_id(), 110u);
    // Derived tags point at a real pt tag.
    EXPECT_EQ(std::get<SyncAmTagRecord>(*d.find_tag(102)).ext.source_tag_id, 101u);
    EXPECT_EQ(std::get<SyncStTagRecord>(*d.find_tag(104)).ext.source_tag_name, "pt_101");
    // Every module starts with a version, so a fresh node syncs it.
    for (int32_t m = kModuleTagUpdate; m <= kModuleTagResourceGroup; ++m) EXPECT_GT(*d.max_version(m), 0u);

    // Gathers generated passwords and group ids, which depend on the seed.
    auto names = [](const CcPeerDataSet& s) {
        std::vector<std::string> v;
        for (const auto& [id, u] : s.users()) v.push_back(u.pwd);
        for (const auto& [id, m] : s.user_groups()) v.push_back(std::to_string(m.group_id));
        return v;
    };
    GeneratorOptions other = o;
    other.seed = 2;
    // The same options give the same records, and another seed gives different ones.
    EXPECT_EQ(names(generate_data_set(o)), names(d));
    EXPECT_NE(names(generate_data_set(other)), names(d));
}

}  // namespace
}  // namespace ccpeer
