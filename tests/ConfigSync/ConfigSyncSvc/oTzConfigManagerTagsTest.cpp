// Tag operations of every kind against the stand-in kernel: what reaches the kernel, with
// which masks, what the caller is told, and how partial failures are reported.
#include <cstring>

#include <gtest/gtest.h>

#include "support/KernelFixture.h"
#include "support/LogCapture.h"

namespace {

// Drives COtzConfigManager's tag adds, modifies, deletes and updates against the fixture's kernel
// and checks three things per call: the operations and masks the kernel recorded, the records
// handed back in the done vector along with the id or version written to the caller's counter, and
// the returned code. Adds send the point parts in a PtAddTags batch and the kind parts one call
// per tag, so a point refusal can end a batch before any kind call. Updates run the list's deletes
// before its changes, and a failed side holds the reported version at the record before the first
// refusal. kAll is the all-ones mask that the spc calls carry.
constexpr uint64_t kAll = ~0ull;

// Collects comm.tag_id of each record in list order, so a done or set-aside vector can be compared
// with a plain id list; it works for any record kind that has a comm member.
template <class R>
std::vector<uint32_t> ids_of(const std::vector<R>& v) {
    std::vector<uint32_t> out;
    for (const auto& r : v) out.push_back(r.comm.tag_id);
    return out;
}

// Lists the ids in the kernel's tag container in the container's own iteration order, which the
// expected lists below follow.
std::vector<uint32_t> kernel_ids(const KernelStateData& s) {
    std::vector<uint32_t> out;
    for (const auto& [id, t] : s.tags) out.push_back(id);
    return out;
}

// ---- Link ----

TEST(ConnectOTz, ReconnectsWhenTheKernelComesBack) {
    KernelStandIn kernel;
    ASSERT_TRUE(kernel.start());
    const uint16_t port = kernel.port();
    g_nSyncPeriod = 5;
    COtzConfigManager mgr;
    ASSERT_EQ(0u, mgr.ConnectOTz(port));
    EXPECT_EQ(2, ut_get_charset());
    // The handle is kept so later checks can show that a connect while the link is up reuses it,
    // and that a connect after the kernel comes back opens a new one.
    const nt_handle_t first = mgr.handle();
    ASSERT_EQ(0u, mgr.ConnectOTz(port));  // up: the same link
    EXPECT_EQ(first, mgr.handle());

    kernel.stop();  // kernel down
    // With the kernel stopped, connect reports DNAPI_ERR_CONNECT, and the add that follows fails
    // with a nonzero code and leaves done empty.
    EXPECT_EQ(DNAPI_ERR_CONNECT, mgr.ConnectOTz(port));
    std::vector<SyncPtTagRecord> done;
    uint32_t last = 0;
    EXPECT_NE(0u, mgr.Add_Pt_Tags({sample_pt(1)}, done, last));
    EXPECT_TRUE(done.empty());

    // A new kernel object bound to the old port plays the restarted kernel; the next ConnectOTz
    // must relink, and the add must land in this object's state.
    KernelStandIn again;
    ASSERT_TRUE(again.start(port));  // and up again
    ASSERT_EQ(0u, mgr.ConnectOTz(port));
    EXPECT_NE(first, mgr.handle());
    EXPECT_EQ(0u, mgr.Add_Pt_Tags({sample_pt(1)}, done, last));
    EXPECT_EQ(1u, again.state().tags.count(1));
    mgr.Disconnect();
}

// ---- Adds ----

using Adds = KernelTest;

TEST_F(Adds, EachKindReachesTheKernelWithTheAddMasks) {
    // last receives the id of the last record added, not a version: after the pt batch of 1 and 2
    // it reads 2, and each later call overwrites it, ending at 6.
    uint32_t last = 0;
    std::vector<SyncPtTagRecord> pt_done;
    std::vector<SyncStTagRecord> st_done;
    std::vector<SyncCaTagRecord> ca_done;
    std::vector<SyncAmTagRecord> am_done;
    std::vector<SyncSpcTagRecord> spc_done;
    EXPECT_EQ(0u, mgr_.Add_Pt_Tags({sample_pt(1), sample_pt(2)}, pt_done, last));
    EXPECT_EQ(2u, last);
    EXPECT_EQ(0u, mgr_.Add_St_Tags({sample_st(3)}, st_done, last));
    EXPECT_EQ(0u, mgr_.Add_Ca_Tags({sample_ca(4)}, ca_done, last));
    EXPECT_EQ(0u, mgr_.Add_Am_Tags({sample_am(5)}, am_done, last));
    EXPECT_EQ(0u, mgr_.Add_Spc_Am_Tags({sample_spc(6)}, spc_done, last));
    EXPECT_EQ(6u, last);
    EXPECT_EQ(2u, pt_done.size());
    EXPECT_EQ(1u, st_done.size());
    EXPECT_EQ(1u, ca_done.size());
    EXPECT_EQ(1u, am_done.size());
    EXPECT_EQ(1u, spc_done.size());

    // Every PtAddTags call in this test carries PT_MASK_ADD on each of its structs, including the
    // point parts sent for the st, ca, am and spc batches.
    for (const auto& c : kernel_.calls_of(DnOp::PtAddTags))
        for (uint64_t m : c.masks) EXPECT_EQ(PT_MASK_ADD, m);
    // Each kind call carries the add mask joined with that kind's extension mask, except spc,
    // which sends every bit set.
    EXPECT_EQ(PT_MASK_ADD | ST_EXT_MASK, kernel_.calls_of(DnOp::StAddTagV2).at(0).masks.at(0));
    EXPECT_EQ(PT_MASK_ADD | CA_EXT_MASK, kernel_.calls_of(DnOp::CaAddTag).at(0).masks.at(0));
    EXPECT_EQ(PT_MASK_ADD | AM_EXT_MASK, kernel_.calls_of(DnOp::AmAddTag).at(0).masks.at(0));
    EXPECT_EQ(kAll, kernel_.calls_of(DnOp::SpcAddTag).at(0).masks.at(0));

    // The kernel's copy shows that both parts landed: point fields are read from pt, and kind
    // fields are read by viewing the ext bytes as the kernel's kind structure.
    const auto s = kernel_.state();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), kernel_ids(s));
    EXPECT_EQ(StandInKind::St, s.tags.at(3).kind);
    EXPECT_EQ(StandInKind::Ca, s.tags.at(4).kind);
    EXPECT_EQ(StandInKind::Am, s.tags.at(5).kind);
    EXPECT_EQ(StandInKind::Spc, s.tags.at(6).kind);
    EXPECT_STREQ("tag.3", s.tags.at(3).pt.tag_name);
    EXPECT_STREQ("x > 1", reinterpret_cast<const KernelStTag*>(s.tags.at(3).ext.data())->filter_expr);
    EXPECT_EQ(5u, reinterpret_cast<const KernelAmTag*>(s.tags.at(5).ext.data())->alarm_group_id);
}

TEST_F(Adds, AnEmptyListCallsNothingAndLeavesTheOutputs) {
    // An empty list returns 0 without calling the kernel, and the outputs are neither cleared nor
    // reset: the preloaded record and the 41 both survive.
    std::vector<SyncPtTagRecord> done = {sample_pt(9)};
    uint32_t last = 41;
    EXPECT_EQ(0u, mgr_.Add_Pt_Tags({}, done, last));
    std::vector<SyncAmTagRecord> am_done;
    EXPECT_EQ(0u, mgr_.Add_Am_Tags({}, am_done, last));
    EXPECT_EQ(1u, done.size());
    EXPECT_EQ(41u, last);
    EXPECT_TRUE(kernel_.calls().empty());
}

TEST_F(Adds, TagsAlreadyPresentCountAsAdded) {
    std::vector<SyncCaTagRecord> done;
    uint32_t last = 0;
    ASSERT_EQ(0u, mgr_.Add_Ca_Tags({sample_ca(4)}, done, last));
    // done is cleared so that the second call's output shows only its own records. Tag 4 is
    // already in the kernel, yet it is reported as added alongside the new tag 5, and last ends at
    // 5.
    done.clear();
    EXPECT_EQ(0u, mgr_.Add_Ca_Tags({sample_ca(4), sample_ca(5)}, done, last));  // 117801, then 110757
    EXPECT_EQ((std::vector<uint32_t>{4, 5}), ids_of(done));
    EXPECT_EQ(5u, last);
}

TEST_F(Adds, APartialPointBatchReturnsTheFirstRefusal) {
    // refuse(op, code, item) makes the kernel answer code for the item at that 0-based position.
    // Here that is the third tag, so tags 1 and 2 are done, last moves from 100 to 2 and the call
    // returns 5.
    kernel_.refuse(DnOp::PtAddTags, 5, 2);
    std::vector<SyncPtTagRecord> done;
    uint32_t last = 100;
    EXPECT_EQ(5u, mgr_.Add_Pt_Tags({sample_pt(1), sample_pt(2), sample_pt(3), sample_pt(4)}, done, last));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), ids_of(done));
    EXPECT_EQ(2u, last);

    // Refusing position 0 of a one-tag batch leaves done empty and last at its incoming 100,
    // because last is written only for a tag that is added.
    kernel_.refuse(DnOp::PtAddTags, 7, 0);
    done.clear();
    last = 100;
    EXPECT_EQ(7u, mgr_.Add_Pt_Tags({sample_pt(10)}, done, last));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(100u, last);
}

TEST_F(Adds, AKindBatchStopsAtTheFirstRefusalOfEitherPart) {
    std::vector<SyncAmTagRecord> done;
    uint32_t last = 0;
    kernel_.refuse(DnOp::AmAddTag, 8, 1);  // the second am part
    // Each am part goes out in its own AmAddTag call. The refusal of tag 2's part returns 8, with
    // only tag 1 done and last at 1.
    EXPECT_EQ(8u, mgr_.Add_Am_Tags({sample_am(1), sample_am(2), sample_am(3)}, done, last));
    EXPECT_EQ((std::vector<uint32_t>{1}), ids_of(done));
    EXPECT_EQ(1u, last);
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::AmAddTag).size());  // the third is not tried

    // A point part refused while the batch call itself succeeded is still a failure.
    kernel_.refuse(DnOp::PtAddTags, 6, 0);
    std::vector<SyncSpcTagRecord> spc_done;
    // last keeps the 1 from the earlier call, so a batch that adds nothing leaves it unchanged.
    EXPECT_EQ(6u, mgr_.Add_Spc_Am_Tags({sample_spc(20), sample_spc(21)}, spc_done, last));
    EXPECT_TRUE(spc_done.empty());
    EXPECT_EQ(1u, last);
    EXPECT_TRUE(kernel_.calls_of(DnOp::SpcAddTag).empty());
}

TEST_F(Adds, ADeletedRecordGetsItsPointPartButNoKindPart) {
    std::vector<SyncSpcTagRecord> done;
    uint32_t last = 0;
    // deleted() flags the record. Its point part still goes to the kernel, and it counts in done
    // and in last, but its spc part is skipped: two SpcAddTag calls for three records.
    EXPECT_EQ(0u, mgr_.Add_Spc_Am_Tags({sample_spc(1), deleted(sample_spc(2)), sample_spc(3)}, done, last));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ids_of(done));
    EXPECT_EQ(3u, last);
    EXPECT_EQ(2u, kernel_.calls_of(DnOp::SpcAddTag).size());
    EXPECT_EQ(StandInKind::None, kernel_.state().tags.at(2).kind);
}

// ---- Modifies and deletes ----

using Changes = KernelTest;

TEST_F(Changes, ModifyAppliesTheModifyMasksOnly) {
    uint32_t v = 0;
    std::vector<SyncStTagRecord> st_done;
    std::vector<SyncSpcTagRecord> spc_done;
    ASSERT_EQ(0u, mgr_.Add_St_Tags({sample_st(3)}, st_done, v));
    ASSERT_EQ(0u, mgr_.Add_Spc_Am_Tags({sample_spc(6)}, spc_done, v));
    // Calls are cleared so the mask checks below see only the modify pass.
    kernel_.clear_calls();

    auto st = sample_st(3, 40);
    st.comm.tag_name = "renamed";
    st.comm.tag_type = 9;        // kept for life
    st.comm.rec_group_own = 99;  // kept for life
    st.ext.filter_expr = "y < 2";
    auto spc = sample_spc(6, 41);
    spc.ext.sample_size = 50;
    std::vector<SyncStTagRecord> st_out;
    std::vector<SyncSpcTagRecord> spc_out;
    uint32_t version = 0;
    // The version written is the modified record's own version: 40 after the st modify, then 41
    // after the spc one.
    EXPECT_EQ(0u, mgr_.ModifyStTag({st}, st_out, version));
    EXPECT_EQ(40u, version);
    EXPECT_EQ(0u, mgr_.ModifySpcAmTag({spc}, spc_out, version));
    EXPECT_EQ(41u, version);

    for (const auto& c : kernel_.calls_of(DnOp::PtModifyTagProp)) EXPECT_EQ(PT_MASK_MODIFY, c.masks.at(0));
    EXPECT_EQ(PT_MASK_MODIFY | ST_EXT_MASK, kernel_.calls_of(DnOp::StModifyTagPropV2).at(0).masks.at(0));
    EXPECT_EQ(kAll, kernel_.calls_of(DnOp::SpcModifyTagProp).at(0).masks.at(0));

    // The modify sent tag_type 9 and rec_group_own 99, yet the kernel keeps the values the add
    // gave, 4 and 11, while the name and the st filter change.
    const auto s = kernel_.state();
    const auto& t = s.tags.at(3);
    EXPECT_STREQ("renamed", t.pt.tag_name);
    EXPECT_EQ(4, t.pt.tag_type);
    EXPECT_EQ(11u, t.pt.rec_group_own);
    EXPECT_STREQ("y < 2", reinterpret_cast<const KernelStTag*>(t.ext.data())->filter_expr);
    EXPECT_EQ(50, reinterpret_cast<const KernelSpcTag*>(s.tags.at(6).ext.data())->sample_size);
}

TEST_F(Changes, ModifyStopsAtTheFirstRefusal) {
    uint32_t v = 0;
    std::vector<SyncCaTagRecord> done;
    ASSERT_EQ(0u, mgr_.Add_Ca_Tags({sample_ca(1), sample_ca(2), sample_ca(3)}, done, v));
    kernel_.refuse(DnOp::CaModifyTagProp, 13, 1);
    std::vector<SyncCaTagRecord> out;
    uint32_t version = 3;
    // The second modify is refused with 13. Tag 1 is done and version moves from 3 to tag 1's
    // version 7; tag 3's change is not reported done.
    EXPECT_EQ(13u, mgr_.ModifyCaTag({sample_ca(1, 7), sample_ca(2, 8), sample_ca(3, 9)}, out, version));
    EXPECT_EQ((std::vector<uint32_t>{1}), ids_of(out));
    EXPECT_EQ(7u, version);
}

TEST_F(Changes, DeleteRemovesBothPartsAndAbsentTagsCountAsDeleted) {
    uint32_t v = 0;
    std::vector<SyncStTagRecord> st_done;
    std::vector<SyncAmTagRecord> am_done;
    std::vector<SyncPtTagRecord> pt_done;
    ASSERT_EQ(0u, mgr_.Add_St_Tags({sample_st(1)}, st_done, v));
    ASSERT_EQ(0u, mgr_.Add_Am_Tags({sample_am(2)}, am_done, v));
    ASSERT_EQ(0u, mgr_.Add_Pt_Tags({sample_pt(3)}, pt_done, v));

    std::vector<SyncStTagRecord> st_out;
    uint32_t version = 0;
    // 99 was never added: the kernel's "absent" codes of both parts count as deleted.
    EXPECT_EQ(0u, mgr_.DeleteStTags({sample_st(1, 9), sample_st(99, 7)}, st_out, version));
    EXPECT_EQ(7u, version);  // the last removed, not the highest
    EXPECT_EQ(2u, st_out.size());
    std::vector<SyncAmTagRecord> am_out;
    EXPECT_EQ(0u, mgr_.DeleteAmTags({sample_am(2, 4)}, am_out, version));
    std::vector<SyncPtTagRecord> pt_out;
    EXPECT_EQ(0u, mgr_.DeletePtTags({sample_pt(3, 5)}, pt_out, version));
    EXPECT_EQ(5u, version);
    // Each delete takes away both parts, so the am tag 2 and the pt tag 3 leave the kernel empty,
    // and version follows the last removal, 5.
    EXPECT_TRUE(kernel_.state().tags.empty());

    ASSERT_EQ(0u, mgr_.Add_Pt_Tags({sample_pt(4)}, pt_done, v));
    // refuse with no item position. The list then returns 21 with nothing reported done, and
    // version stays at 5.
    kernel_.refuse(DnOp::PtDeleteTag, 21);
    EXPECT_EQ(21u, mgr_.DeletePtTags({sample_pt(4, 6), sample_pt(5, 7)}, pt_out, version));
    EXPECT_TRUE(pt_out.empty());
    EXPECT_EQ(5u, version);
}

// ---- Updates ----

using Updates = KernelTest;

TEST_F(Updates, DeletesThenModifiesAndReportsTheHigherVersion) {
    uint32_t v = 0;
    std::vector<SyncPtTagRecord> done;
    ASSERT_EQ(0u, mgr_.Add_Pt_Tags({sample_pt(1), sample_pt(2), sample_pt(3)}, done, v));
    std::vector<SyncPtTagRecord> out;
    uint32_t version = 0;
    auto changed = sample_pt(2, 8);
    changed.comm.span = 1;
    // The deletes of 1 (v7) and 3 (v9) run before the change of 2 (v8), so out lists 1, 3, 2.
    // Version is the higher of the two sides' last versions: 9, not the modify's 8.
    EXPECT_EQ(0u, mgr_.Update_pt_Tags({deleted(sample_pt(1, 7)), changed, deleted(sample_pt(3, 9))}, out, version));
    EXPECT_EQ(9u, version);
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 2}), ids_of(out));  // removed ones first
    const auto s = kernel_.state();
    EXPECT_EQ((std::vector<uint32_t>{2}), kernel_ids(s));
    // The modify carries span through to the kernel as 1.0.
    EXPECT_EQ(1.0f, s.tags.at(2).pt.span);
}

TEST_F(Updates, AnIsDeleteOtherThanOneIsAChange) {
    uint32_t v = 0;
    std::vector<SyncAmTagRecord> done;
    ASSERT_EQ(0u, mgr_.Add_Am_Tags({sample_am(1)}, done, v));
    auto r = sample_am(1, 3);
    // is_delete 2 is not a delete: the record takes the modify path.
    r.comm.is_delete = 2;
    std::vector<SyncAmTagRecord> out;
    uint32_t version = 0;
    EXPECT_EQ(0u, mgr_.Update_am_Tags({r}, out, version));
    EXPECT_EQ(1u, kernel_.calls_of(DnOp::AmModifyTagProp).size());
    EXPECT_TRUE(kernel_.calls_of(DnOp::AmDeleteTag).empty());
    // Position 169 is the last of the 170 common bytes, the one the byte-layout test reads as 0 in
    // every add.
    EXPECT_EQ(1, kernel_.calls_of(DnOp::AmModifyTagProp)[0].structs[0][169]);  // is_delete 1 on the wire
}

TEST_F(Updates, AFailedSideIsReportedAndHoldsTheVersionBeforeIt) {
    struct Case {
        const char* what;
        DnOp refused;
        int64_t item;
        uint32_t expect_version;
        std::vector<uint32_t> expect_done;
    };
    // The list, in order: delete 1 (v10), modify 2 (v11), delete 3 (v12), modify 4 (v13).
    const Case cases[] = {
        {"modify of 4 refused", DnOp::PtModifyTagProp, 1, 12, {1, 3, 2}},
        {"modify of 2 refused", DnOp::PtModifyTagProp, 0, 10, {1, 3}},
        {"delete of 1 refused", DnOp::PtDeleteTag, 0, 5, {2, 4}},
        {"delete of 3 refused", DnOp::PtDeleteTag, 1, 11, {1, 2, 4}},
    };
    // Worked case "modify of 2 refused": deletes 1 and 3 succeed, but the refusal at v11 holds
    // version at 10, the record just before it in list order, although delete 3's v12 was done. In
    // "delete of 1 refused" the modifies still run and version keeps the incoming 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // reset empties the kernel between cases before tags 1 to 4 are added again.
        kernel_.reset();
        uint32_t v = 0;
        std::vector<SyncPtTagRecord> done;
        ASSERT_EQ(0u, mgr_.Add_Pt_Tags({sample_pt(1), sample_pt(2), sample_pt(3), sample_pt(4)}, done, v));
        kernel_.refuse(c.refused, 31, c.item);
        std::vector<SyncPtTagRecord> out;
        uint32_t version = 5;
        EXPECT_EQ(31u, mgr_.Update_pt_Tags({deleted(sample_pt(1, 10)), sample_pt(2, 11), deleted(sample_pt(3, 12)),
                                            sample_pt(4, 13)},
                                           out, version));
        EXPECT_EQ(c.expect_version, version);
        EXPECT_EQ(c.expect_done, ids_of(out));
    }
}

TEST_F(Updates, OnlyALiveChangeOfATagTheKernelLacksIsSetAsideForAnAdd) {
    struct Case {
        const char* what;
        int32_t is_delete;      // of the change to tag 2
        bool pt_part_held;      // the kernel holds tag 2's point part
        bool collect;           // the caller takes set-aside records
        uint32_t expect_result;
        std::vector<uint32_t> expect_done, expect_absent;
        uint32_t expect_version;
    };
    // The list, in order: modify 1 (v11), modify 2 (v12), modify 3 (v13); tags are st.
    const Case cases[] = {
        {"live, not held", 0, false, true, 0, {1, 3}, {2}, 11},
        {"live, not held, caller takes none", 0, false, false, KERNEL_ERR_TAG_NOT_EXIST, {1}, {}, 11},
        {"is_delete 2 is no live record", 2, false, true, KERNEL_ERR_TAG_NOT_EXIST, {1}, {}, 11},
        {"point part held, kind part missing", 0, true, true, 0, {1, 3}, {2}, 11},
        {"point part held, kind part missing, caller takes none", 0, true, false, KERNEL_ERR_ST_NOT_EXIST, {1}, {},
         11},
    };
    // Worked case "live, not held": tag 2 is gone, so its change is set aside into absent while
    // tags 1 and 3 are done, and version stays at 11 although tag 3 (v13) succeeded. Without a
    // collector, the same change ends the list after tag 1. An is_delete of 2 is never set aside,
    // even when a collector is given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        uint32_t v = 0;
        std::vector<SyncStTagRecord> done;
        ASSERT_EQ(0u, mgr_.Add_St_Tags({sample_st(1), sample_st(2), sample_st(3)}, done, v));
        // The edit either strips tag 2's st part and keeps its point part, or erases the tag
        // outright.
        kernel_.edit([&](KernelStateData& d) {
            if (c.pt_part_held) {
                d.tags.at(2).kind = StandInKind::None;
                d.tags.at(2).ext.clear();
            } else {
                d.tags.erase(2);
            }
        });
        auto second = sample_st(2, 12);
        second.comm.is_delete = c.is_delete;
        std::vector<SyncStTagRecord> out, absent;
        uint32_t version = 5;
        // The fourth argument is the set-aside collector; nullptr tells the manager that the
        // caller takes none.
        EXPECT_EQ(c.expect_result, mgr_.Update_st_Tags({sample_st(1, 11), second, sample_st(3, 13)}, out, version,
                                                       c.collect ? &absent : nullptr));
        EXPECT_EQ(c.expect_done, ids_of(out));
        EXPECT_EQ(c.expect_absent, ids_of(absent));
        EXPECT_EQ(c.expect_version, version) << "not past the tag set aside";
        if (!c.pt_part_held) {
            EXPECT_EQ(0u, kernel_.state().tags.count(2)) << "the caller adds it whole";
        }
    }
}

// The four kinds with a part of their own, for the tests that run over each.
template <class R>
struct KindCalls;
// Each specialization binds one record type to its kernel kind, to the code an update returns when
// the kind part is absent, to a sample builder, and to the manager's update and add entry points.
// Arguments are forwarded so that the vectors and the nullable collector pass through unchanged.
template <>
struct KindCalls<SyncStTagRecord> {
    static constexpr StandInKind kind = StandInKind::St;
    static constexpr uint32_t absent = KERNEL_ERR_ST_NOT_EXIST;
    static SyncStTagRecord sample(uint32_t id, uint32_t v) { return sample_st(id, v); }
    template <class... A>
    static uint32_t update(COtzConfigManager& m, A&&... a) { return m.Update_st_Tags(std::forward<A>(a)...); }
    template <class... A>
    static uint32_t add(COtzConfigManager& m, A&&... a) { return m.Add_St_Tags(std::forward<A>(a)...); }
};
template <>
struct KindCalls<SyncAmTagRecord> {
    static constexpr StandInKind kind = StandInKind::Am;
    static constexpr uint32_t absent = KERNEL_ERR_AM_NOT_EXIST;
    static SyncAmTagRecord sample(uint32_t id, uint32_t v) { return sample_am(id, v); }
    template <class... A>
    static uint32_t update(COtzConfigManager& m, A&&... a) { return m.Update_am_Tags(std::forward<A>(a)...); }
    template <class... A>
    static uint32_t add(COtzConfigManager& m, A&&... a) { return m.Add_Am_Tags(std::forward<A>(a)...); }
};
template <>
struct KindCalls<SyncCaTagRecord> {
    static constexpr StandInKind kind = StandInKind::Ca;
    static constexpr uint32_t absent = KERNEL_ERR_CA_NOT_EXIST;
    static SyncCaTagRecord sample(uint32_t id, uint32_t v) { return sample_ca(id, v); }
    template <class... A>
    static uint32_t update(COtzConfigManager& m, A&&... a) { return m.Update_ca_Tags(std::forward<A>(a)...); }
    template <class... A>
    static uint32_t add(COtzConfigManager& m, A&&... a) { return m.Add_Ca_Tags(std::forward<A>(a)...); }
};
template <>
struct KindCalls<SyncSpcTagRecord> {
    static constexpr StandInKind kind = StandInKind::Spc;
    static constexpr uint32_t absent = KERNEL_ERR_SPC_NOT_EXIST;
    static SyncSpcTagRecord sample(uint32_t id, uint32_t v) { return sample_spc(id, v); }
    template <class... A>
    static uint32_t update(COtzConfigManager& m, A&&... a) { return m.Update_spc_am_Tags(std::forward<A>(a)...); }
    template <class... A>
    static uint32_t add(COtzConfigManager& m, A&&... a) { return m.Add_Spc_Am_Tags(std::forward<A>(a)...); }
};

// An empty fixture subclass, so the typed suite runs one copy of the test for each record type in
// KindRecords.
template <class R>
class KindPartMissing : public KernelTest {};
using KindRecords = ::testing::Types<SyncStTagRecord, SyncAmTagRecord, SyncCaTagRecord, SyncSpcTagRecord>;
TYPED_TEST_SUITE(KindPartMissing, KindRecords);

// A point part left without its kind part (an add cut short at the kind part): a live
// change of it is set aside as a tag the kernel lacks, and the add of the whole tag that
// follows meets "already" for the point part and gives the kind part.
TYPED_TEST(KindPartMissing, ALiveChangeIsSetAsideAndTheAddOfTheWholeTagCompletesIt) {
    using R = TypeParam;
    using K = KindCalls<R>;
    COtzConfigManager& mgr = this->mgr_;
    KernelStandIn& kernel = this->kernel_;
    uint32_t v = 0;
    std::vector<R> done;
    ASSERT_EQ(0u, K::add(mgr, std::vector<R>{K::sample(1, 0), K::sample(2, 0), K::sample(3, 0)}, done, v));
    kernel.edit([](KernelStateData& d) {
        d.tags.at(2).kind = StandInKind::None;
        d.tags.at(2).ext.clear();
    });
    R second = K::sample(2, 12);
    second.comm.tag_name = "back";
    const std::vector<R> changes = {K::sample(1, 11), second, K::sample(3, 13)};

    std::vector<R> out;
    uint32_t version = 5;
    // Without a collector the update stops at tag 2 and returns the kind's own not-exist code
    // rather than the generic tag code.
    EXPECT_EQ(K::absent, K::update(mgr, changes, out, version, nullptr)) << "a caller that takes none is told";
    EXPECT_EQ((std::vector<uint32_t>{1}), ids_of(out));

    std::vector<R> absent;
    out.clear();
    version = 5;
    // With a collector, the change of 2 is set aside and 3 still runs. The kernel's tag 2 still
    // has no kind part afterwards, so the update does not write it.
    EXPECT_EQ(0u, K::update(mgr, changes, out, version, &absent));
    EXPECT_EQ((std::vector<uint32_t>{1, 3}), ids_of(out));
    EXPECT_EQ((std::vector<uint32_t>{2}), ids_of(absent));
    EXPECT_EQ(11u, version) << "not past the tag set aside";
    EXPECT_EQ(StandInKind::None, kernel.state().tags.at(2).kind);

    kernel.clear_calls();
    std::vector<R> added;
    uint32_t last = 0;
    EXPECT_EQ(0u, K::add(mgr, absent, added, last)) << "117801 for the point part counts as done";
    EXPECT_EQ((std::vector<uint32_t>{2}), ids_of(added));
    // Here last is the added tag's id, 2, not its version 12.
    EXPECT_EQ(2u, last);
    EXPECT_EQ(1u, kernel.calls_of(DnOp::PtAddTags).size());
    // After the add, tag 2 is whole: it has the kind part and carries the new name from the
    // set-aside record.
    const StandInTag completed = kernel.state().tags.at(2);
    EXPECT_EQ(K::kind, completed.kind);
    EXPECT_STREQ("back", completed.pt.tag_name);

    // Both parts as a fresh add of the change gives them.
    kernel.reset();
    added.clear();
    ASSERT_EQ(0u, K::add(mgr, std::vector<R>{second}, added, last));
    const StandInTag fresh = kernel.state().tags.at(2);
    // The completed tag matches, byte for byte in both parts, a fresh add of the same record into
    // a reset kernel.
    EXPECT_EQ(0, std::memcmp(&fresh.pt, &completed.pt, sizeof fresh.pt));
    EXPECT_EQ(fresh.ext, completed.ext);
}

TEST_F(Updates, StUpdateLogsEachSide) {
    clear_captured_log();
    uint32_t v = 0;
    std::vector<SyncStTagRecord> done;
    ASSERT_EQ(0u, mgr_.Add_St_Tags({sample_st(1), sample_st(2)}, done, v));
    std::vector<SyncStTagRecord> out;
    uint32_t version = 0;
    EXPECT_EQ(0u, mgr_.Update_st_Tags({deleted(sample_st(1, 3)), sample_st(2, 4)}, out, version));
    // Log lines are matched by substring: there is one line for each side. The closing line
    // reports 4, the modify's version and the last success, and is attributed to Update_st_Tags.
    EXPECT_EQ(1u, captured_lines_with("Start update to kernel, delete st tag").size());
    EXPECT_EQ(1u, captured_lines_with("modify st tag error code: 0.").size());
    const auto end = captured_lines_with("update st tags from server, last success tag version is 4.");
    ASSERT_EQ(1u, end.size());
    EXPECT_EQ("COtzConfigManager::Update_st_Tags", end[0].function);
}

}  // namespace
