// The kernel library against the stand-in kernel: links, time-outs, and each call's answers.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "KernelStandIn/KernelStandIn.h"
#include "Platform/tzDNAPI/tzDNAPI.h"
#include "Platform/tzDNAPI/tzDNAPIFields.h"

namespace {

// strncpy copies at most size - 1 bytes into the zeroed tag, so a name that is too long still ends
// with a terminating zero.
KernelPtTag pt_tag(uint32_t id, const char* name) {
    KernelPtTag t{};
    std::strncpy(t.tag_name, name, sizeof t.tag_name - 1);
    t.tag_id = id;
    t.archiving = 1;
    t.scan = 1;
    t.span = 100;
    t.tag_type = 3;
    return t;
}

class Dnapi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kernel_.start());
        ASSERT_EQ(0u, nt_connect("127.0.0.1", kernel_.port(), 0, 0, &h_, 10));
    }
    // Also runs after a test that already disconnected h_ itself, as DisconnectEndsACallInProgress
    // does.
    void TearDown() override { nt_disconnect(h_); }

    // Sends one mask and one reserved slot per tag; results are pre-filled with -1 so any entry
    // the call leaves untouched stays visible. Returns the code for the whole batch.
    uint32_t add_pt(std::vector<KernelPtTag> tags, std::vector<int32_t>* results, uint64_t mask = 0x7FF7) {
        std::vector<uint64_t> masks(tags.size(), mask);
        std::vector<int32_t> reserved(tags.size(), 0);
        results->assign(tags.size(), -1);
        return pt_add_tags(h_, tags.data(), masks.data(), static_cast<uint32_t>(tags.size()), reserved.data(),
                           results->data());
    }

    KernelStandIn kernel_;
    nt_handle_t h_ = 0;
};

TEST(DnapiLink, NothingListeningIsAConnectFailureAndAnUnknownHandleTestsDown) {
    uint16_t port = 0;
    {
        KernelStandIn k;
        ASSERT_TRUE(k.start());
        port = k.port();
    }  // stopped: nothing listens at that port any more
    nt_handle_t h = 0;
    EXPECT_EQ(DNAPI_ERR_CONNECT, nt_connect("127.0.0.1", port, 0, 0, &h, 2));
    // A failed connect leaves the handle at 0.
    EXPECT_EQ(0u, h);
    int32_t state = 0;
    // Handle 0 is unknown, so the test call fails and reports state 1.
    EXPECT_NE(0u, nt_test_connection(0, &state, 1));
    EXPECT_EQ(1, state);
    // An unparsable address gives BAD_ARGUMENT rather than a connect failure.
    EXPECT_EQ(DNAPI_ERR_BAD_ARGUMENT, nt_connect("not an address", port, 0, 0, &h, 2));
}

TEST_F(Dnapi, TestConnectionSeesTheKernelGoAway) {
    // 5 is a sentinel that shows the call really writes 0 for a live link.
    int32_t state = 5;
    EXPECT_EQ(0u, nt_test_connection(h_, &state, 2));
    EXPECT_EQ(0, state);
    kernel_.stop();
    EXPECT_NE(0u, nt_test_connection(h_, &state, 2));
    EXPECT_EQ(1, state);
    // Once the link is seen as gone, a call reports LINK_DOWN.
    EXPECT_EQ(DNAPI_ERR_LINK_DOWN, pt_delete_tag(h_, 1));
}

TEST_F(Dnapi, TimeOutBoundsACallAndDropsTheLink) {
    ASSERT_EQ(0u, ut_set_timeout(h_, 1));
    kernel_.hold(DnOp::AmAddGroup);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DNAPI_ERR_TIMEOUT, am_add_group(h_, 1, 0));
    // The 5 s bound shows the call stopped at the time-out and did not wait for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int32_t state = 0;
    EXPECT_NE(0u, nt_test_connection(h_, &state, 1));
    EXPECT_EQ(1, state);
    kernel_.release(DnOp::AmAddGroup);
}

TEST_F(Dnapi, DisconnectEndsACallInProgress) {
    kernel_.hold(DnOp::AmAddGroup);
    // The call runs on another thread, so this thread can disconnect while the call is still
    // waiting for its answer.
    auto pending = std::async(std::launch::async, [&] { return am_add_group(h_, 1, 0); });
    ASSERT_TRUE(kernel_.wait_held(DnOp::AmAddGroup, 5000));
    EXPECT_EQ(0u, nt_disconnect(h_));
    EXPECT_EQ(DNAPI_ERR_LINK_DOWN, pending.get());
    kernel_.release(DnOp::AmAddGroup);
    // After disconnect h_ is no longer known, so a new call gives BAD_HANDLE rather than
    // LINK_DOWN.
    EXPECT_EQ(DNAPI_ERR_BAD_HANDLE, am_add_group(h_, 1, 0));
}

TEST_F(Dnapi, PointTagBatchAnswersPerTag) {
    std::vector<int32_t> results;
    EXPECT_EQ(0u, add_pt({pt_tag(1, "a"), pt_tag(2, "b")}, &results));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), results);
    // The index 1 makes the refusal land on the second tag of the next batch, tag 3; tag 2 fails
    // on its own as a duplicate, and tag 4 is added.
    kernel_.refuse(DnOp::PtAddTags, 5, 1);
    EXPECT_EQ(0u, add_pt({pt_tag(2, "b"), pt_tag(3, "c"), pt_tag(4, "d")}, &results));
    EXPECT_EQ((std::vector<int32_t>{int32_t(KERNEL_ERR_ALREADY_EXISTS), 5, 0}), results);
    // Without an index the whole batch is refused: the call returns 9, and every tag carries 9.
    kernel_.refuse(DnOp::PtAddTags, 9);
    EXPECT_EQ(9u, add_pt({pt_tag(5, "e"), pt_tag(6, "f")}, &results));
    EXPECT_EQ((std::vector<int32_t>{9, 9}), results);
    auto s = kernel_.state();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), [&] {
        std::vector<uint32_t> ids;
        for (auto& [id, t] : s.tags) ids.push_back(id);
        return ids;
    }());
}

TEST_F(Dnapi, ABatchCutOffBeforeTheAnswerMarksEveryTagFailed) {
    ASSERT_EQ(0u, ut_set_timeout(h_, 1));
    kernel_.hold(DnOp::PtAddTags);
    std::vector<int32_t> results;
    EXPECT_EQ(DNAPI_ERR_TIMEOUT, add_pt({pt_tag(1, "a"), pt_tag(2, "b")}, &results));
    // A time-out before the answer marks each tag with the time-out code, so no tag is left at -1.
    EXPECT_EQ((std::vector<int32_t>{int32_t(DNAPI_ERR_TIMEOUT), int32_t(DNAPI_ERR_TIMEOUT)}), results);
    kernel_.release(DnOp::PtAddTags);
}

TEST_F(Dnapi, AddAndModifyApplyOnlyTheMaskedFields) {
    std::vector<int32_t> results;
    KernelPtTag t = pt_tag(7, "seven");
    // is_delete is set in the input, but 0x7FF7 has bit 3 clear, so it is not applied.
    t.is_delete = 1;
    t.rec_group_own = 4;
    ASSERT_EQ(0u, add_pt({t}, &results, 0x7FF7));
    KernelPtTag got = kernel_.state().tags.at(7).pt;
    EXPECT_EQ(0, got.is_delete);  // bit 3: never set
    EXPECT_EQ(4u, got.rec_group_own);
    EXPECT_STREQ("seven", got.tag_name);

    KernelPtTag m = t;
    std::strcpy(m.tag_name, "renamed");
    m.span = 5;
    m.rec_group_own = 99;
    m.tag_type = 9;
    // 0xFF6 sets bits 1, 2 and 4 to 11 only, so the name and span change while rec_group_own and
    // tag_type keep their stored values.
    ASSERT_EQ(0u, pt_modify_tag_prop(h_, 7, &m, 0xFF6));
    got = kernel_.state().tags.at(7).pt;
    EXPECT_STREQ("renamed", got.tag_name);
    EXPECT_EQ(5.0f, got.span);
    EXPECT_EQ(4u, got.rec_group_own);  // bit 0 not in the modify mask
    EXPECT_EQ(3, got.tag_type);        // bit 13 not in the modify mask

    KernelAmTag am{};
    // Only the common part is copied from the point tag; the am part starts zeroed from am{}.
    std::memcpy(&am, &t, KERNEL_TAG_COMMON_SIZE);
    std::strcpy(am.test1, "HI");
    am.alarm_group_id = 3;
    am.auto_ack = 1;
    // alarm_group_id is given as 3 but stays 0 below, so of the am fields only test1 is applied by
    // this mask.
    ASSERT_EQ(0u, am_add_tag(h_, &am, 0xFF6 | (1ull << 16)));  // test1 only of the am part
    const auto tag = kernel_.state().tags.at(7);
    ASSERT_EQ(StandInKind::Am, tag.kind);
    const auto* stored = reinterpret_cast<const KernelAmTag*>(tag.ext.data());
    EXPECT_STREQ("HI", stored->test1);
    EXPECT_EQ(0u, stored->alarm_group_id);
    // A second am part on tag 7 is refused, and modifying an absent id is refused as well.
    EXPECT_EQ(KERNEL_ERR_KIND_PART_EXISTS, am_add_tag(h_, &am, 0xFF6));
    EXPECT_EQ(KERNEL_ERR_TAG_NOT_EXIST, pt_modify_tag_prop(h_, 8, &m, 0xFF6));
}

TEST_F(Dnapi, DeletingAbsentTagsAnswersEachKindsCode) {
    EXPECT_EQ(KERNEL_ERR_PT_NOT_EXIST, pt_delete_tag(h_, 1));
    // Each kind answers its own code for an absent tag; the literals pin values that this test
    // names by no constant.
    EXPECT_EQ(115560u, spc_delete_tag(h_, 1));
    EXPECT_EQ(115560u, am_delete_tag(h_, 1));
    EXPECT_EQ(116301u, st_delete_tag(h_, 1));
    EXPECT_EQ(116617u, ca_delete_tag(h_, 1));
    KernelStTag st{};
    st.tag_id = 1;
    // All mask bits are set, yet with no tag of id 1 at all the add is refused.
    EXPECT_EQ(KERNEL_ERR_TAG_NOT_EXIST, st_add_tag_v2(h_, &st, ~0ull, 0));
}

TEST_F(Dnapi, TagLinksToAbsentTagsAreRefusedPerPair) {
    std::vector<int32_t> results;
    ASSERT_EQ(0u, add_pt({pt_tag(1, "a")}, &results));
    // The arrays are read pairwise: (5, 1), (5, 2) and (6, 1); only tag 2 is absent.
    const uint32_t rg[] = {5, 5, 6};
    const uint32_t tags[] = {1, 2, 1};
    int32_t out[3] = {-1, -1, -1};
    EXPECT_EQ(0u, sc_add_resource_groups_to_tags(h_, 3, rg, tags, out));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(int32_t(KERNEL_ERR_TAG_NOT_EXIST), out[1]);
    EXPECT_EQ(0, out[2]);
    // A count of 1 resends only the pair (5, 1), which is already linked, so the links stay at 2.
    EXPECT_EQ(0u, sc_add_resource_groups_to_tags(h_, 1, rg, tags, out));
    EXPECT_EQ(int32_t(KERNEL_ERR_ALREADY_EXISTS), out[0]);
    EXPECT_EQ(2u, kernel_.state().tag_links.size());
}

TEST_F(Dnapi, SecurityObjectsAndTheReadGroup) {
    EXPECT_EQ(0u, sc_add_user(h_, "ann", "s3cret-pw", 2));
    EXPECT_EQ(KERNEL_ERR_ALREADY_EXISTS, sc_add_user(h_, "ann", "s3cret-pw", 2));
    EXPECT_EQ(0u, sc_reset_password(h_, 2, "other-pw"));
    // Checked through password_is because the dump never shows passwords.
    EXPECT_TRUE(kernel_.password_is(2, "other-pw"));
    EXPECT_EQ(KERNEL_ERR_USER_NOT_EXIST, sc_reset_password(h_, 3, "x"));
    EXPECT_EQ(0u, sc_add_user_to_group(h_, 2, 10));
    EXPECT_EQ(KERNEL_ERR_ALREADY_EXISTS, sc_add_user_to_group(h_, 2, 10));
    KernelTrust t{};
    t.id = 4;
    std::strcpy(t.start_ip, "10.0.0.1");
    EXPECT_EQ(0u, sc_add_trust(h_, &t));
    EXPECT_EQ(KERNEL_ERR_TRUST_NOT_EXIST, sc_delete_trust(h_, 5));
    KernelResourceGroup g{};
    g.id = 6;
    g.accesstype = 1;
    EXPECT_EQ(0u, sc_add_resource_group(h_, &g));
    EXPECT_EQ(0u, sc_modify_resource_group(h_, 6, 3));
    EXPECT_EQ(0u, sc_add_resourcegroup_to_group(h_, 6, 10));
    EXPECT_EQ(0u, sc_update_read_group_id(h_, 77));

    const auto s = kernel_.state();
    EXPECT_EQ(3u, s.resource_groups.at(6).accesstype);
    EXPECT_EQ(1u, s.group_links.count({6, 10}));
    EXPECT_EQ(77u, s.read_group_id);
    const std::string dump = kernel_.dump();
    // The counter in set(...) reads 2 after the add and one reset.
    EXPECT_NE(std::string::npos, dump.find("user 2 name=\"ann\" pwd=set(2)"));
    EXPECT_NE(std::string::npos, dump.find("trust 4"));
    EXPECT_EQ(std::string::npos, dump.find("s3cret-pw"));
    EXPECT_EQ(std::string::npos, dump.find("other-pw"));
    // Recorded call names must not contain "pw" either.
    for (const auto& c : kernel_.calls()) EXPECT_EQ(std::string::npos, c.name.find("pw"));
}

TEST_F(Dnapi, RefusingTheNthSingleCall) {
    kernel_.refuse(DnOp::AmAddGroup, 5, 1);  // the second call from now
    EXPECT_EQ(0u, am_add_group(h_, 1, 0));
    EXPECT_EQ(5u, am_add_group(h_, 2, 1));
    EXPECT_EQ(0u, am_add_group(h_, 3, 1));
    // Only groups 1 and 3 exist, since the second call was refused.
    EXPECT_EQ(2u, kernel_.state().am_groups.size());
}

}  // namespace
