// The alarm-group tree and the journal replay, with Config.db, the journal and the
// stand-in kernel; and a replay after a process was killed in the middle of a kernel add.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ConfigSync/ConfigSyncSvc/OtzSyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_known.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "support/KernelFixture.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

// Declared for `posix_spawn`, which hands the test process's environment to the child.
extern char** environ;

namespace {

// Each test gets a running kernel, an open journal and a connected manager. The kernel must start
// before its port is copied into `g_nNetMgrPort`, and the journal is opened before `ConnectOTz`.
// The globals are shared by all tests, so they are reset here; a test that sets `g_nStopFlag`
// would otherwise stop the next one.
class KernelStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(kernel_.start());
        g_nNetMgrPort = kernel_.port();
        g_nSyncPeriod = 5;
        g_nStopFlag = 0;
        journal_ = dir_ + "/sync_log";
        ASSERT_EQ(0u, sync_log_open(journal_.c_str()));
        ASSERT_EQ(0u, mgr_.ConnectOTz(g_nNetMgrPort));
    }
    // Undoes `SetUp` in reverse: the stop flag is cleared, then the manager disconnects before the
    // journal is closed and the kernel stopped.
    void TearDown() override {
        g_nStopFlag = 0;
        mgr_.Disconnect();
        sync_log_close();
        kernel_.stop();
        StoreTest::TearDown();
    }
    // Reads the journal's pending record. The tests take an `obj` of 0 as an empty journal.
    int32_t pending_obj() {
        SyncLogRecord r;
        EXPECT_EQ(0u, sync_log_read(&r));
        return r.obj;
    }
    // BETWEEN is inclusive, so `rows(1, 3)` counts ids 1, 2 and 3.
    int64_t rows(uint32_t first, uint32_t last) {
        return query_int("select count(*) from T_Tag where fd_tag_id between " + std::to_string(first) + " and " +
                         std::to_string(last));
    }

    KernelStandIn kernel_;
    COtzConfigManager mgr_;
    std::string journal_;
};

// ---- Alarm groups ----

using AlarmTree = KernelStoreTest;

// Maps each id to its parent, so trees compare without regard to order. A repeated id keeps the
// parent of its last record.
std::map<uint32_t, uint32_t> as_map(const std::vector<SyncAmGroupRecord>& v) {
    std::map<uint32_t, uint32_t> m;
    for (const auto& g : v) m[g.id] = g.parent;
    return m;
}

// The first tree is given and stored as a successful pass would store it. The recorded calls are
// then cleared, so only the second sync's calls are checked.
TEST_F(AlarmTree, GroupsAddedMovedAndRemovedAtTheCentre) {
    const std::vector<SyncAmGroupRecord> before = {{1, 0}, {2, 1}, {3, 1}, {5, 1}};
    ASSERT_EQ(0u, mgr_.Syncam_group(before));
    ASSERT_EQ(0u, cfg_db_update_am_group(before));  // what the pass stores on success
    kernel_.clear_calls();

    const std::vector<SyncAmGroupRecord> after = {{1, 0}, {3, 1}, {2, 3}, {4, 1}};
    EXPECT_EQ(0u, mgr_.Syncam_group(after));
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{1, 0}, {2, 3}, {3, 1}, {4, 1}}), kernel_.state().am_groups);
    EXPECT_EQ(as_map(after), as_map(mgr_.known_am_groups()));
    std::vector<std::pair<DnOp, uint32_t>> calls;
    for (const auto& c : kernel_.calls()) calls.emplace_back(c.op, c.args.at(0));
    // Group 4 is new and added first. Group 2 changed parent from 1 to 3, so it is deleted and
    // added again. Group 5 is gone and deleted last. Groups 1 and 3 are unchanged and get no call.
    EXPECT_EQ((std::vector<std::pair<DnOp, uint32_t>>{{DnOp::AmAddGroup, 4},
                                                     {DnOp::AmDeleteGroup, 2},
                                                     {DnOp::AmAddGroup, 2},
                                                     {DnOp::AmDeleteGroup, 5}}),
              calls);
}

TEST_F(AlarmTree, FirstPassAddsInTheOrderReceivedAndStopsAtARefusal) {
    ASSERT_EQ(0u, mgr_.Syncam_group({{3, 0}, {1, 0}, {2, 1}}));
    std::vector<uint32_t> order;
    for (const auto& c : kernel_.calls_of(DnOp::AmAddGroup)) order.push_back(c.args.at(0));
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 2}), order);

    // The kernel is reset and the alarm-group table emptied, so this sync is again a first pass.
    kernel_.reset();
    exec("delete from t_alarm_group");
    kernel_.edit([](KernelStateData& d) { d.am_groups[7] = 0; });  // present: 117801 counts as added
    // The third add call (item 2, that of group 9) is refused with code 5. Group 10 is then never
    // tried, and only 7 and 8 become known.
    kernel_.refuse(DnOp::AmAddGroup, 5, 2);
    EXPECT_EQ(5u, mgr_.Syncam_group({{7, 0}, {8, 7}, {9, 7}, {10, 7}}));
    EXPECT_EQ(3u, kernel_.calls_of(DnOp::AmAddGroup).size());
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{7, 0}, {8, 7}}), as_map(mgr_.known_am_groups()));
}

// Group 6 is added before the removal of 2 is tried. When that removal is refused, 6 stays in the
// kernel, 2 is not removed, and the refusal's code 12 is returned.
TEST_F(AlarmTree, ARefusedRemovalIsTheResult) {
    const std::vector<SyncAmGroupRecord> before = {{1, 0}, {2, 1}};
    ASSERT_EQ(0u, mgr_.Syncam_group(before));
    ASSERT_EQ(0u, cfg_db_update_am_group(before));
    kernel_.refuse(DnOp::AmDeleteGroup, 12);
    EXPECT_EQ(12u, mgr_.Syncam_group({{1, 0}, {6, 1}}));
    EXPECT_EQ(1u, kernel_.state().am_groups.count(6));
    EXPECT_EQ(1u, kernel_.state().am_groups.count(2));
}

// The kernel may take a group's subtree with the group: after a move or a removal, the
// groups under it that the centre holds are given again, where the centre has them, so
// that a kernel of either kind ends with the centre's tree. A kernel that kept them answers
// 117801, which counts as done.
TEST_F(AlarmTree, GroupsUnderAMovedOrRemovedGroupEndWhereTheCentreHasThem) {
    struct Case {
        const char* what;
        std::vector<SyncAmGroupRecord> before, after;
    };
    const Case cases[] = {
        {"a group with children and grandchildren moves",
         {{1, 0}, {2, 0}, {10, 1}, {11, 10}, {12, 11}, {13, 10}},
         {{1, 0}, {2, 0}, {10, 2}, {11, 10}, {12, 11}, {13, 10}}},
        {"a group goes, its children move to another parent, a grandchild stays under its own",
         {{1, 0}, {20, 1}, {21, 20}, {22, 21}, {23, 20}},
         {{1, 0}, {21, 1}, {22, 21}, {23, 1}}},
        {"a group and its child go, a grandchild moves up",
         {{1, 0}, {30, 1}, {31, 30}, {32, 31}, {33, 32}},
         {{1, 0}, {32, 1}, {33, 32}}},
        {"a moved group's subtree turned upside down",
         {{1, 0}, {40, 0}, {41, 40}, {42, 41}, {43, 42}},
         {{1, 0}, {40, 1}, {43, 40}, {42, 43}, {41, 42}}},
        {"a group moves under a moved group, a new one is added below them",
         {{1, 0}, {2, 0}, {50, 1}, {51, 50}, {52, 51}},
         {{1, 0}, {2, 0}, {50, 2}, {51, 1}, {52, 51}, {53, 52}}},
    };
    // Every case runs against both removal behaviours. The kernel is reset, and the store
    // rewritten with that case's starting tree, each time.
    for (const AmGroupRemoval removal : {AmGroupRemoval::Alone, AmGroupRemoval::Subtree}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (removal == AmGroupRemoval::Alone ? ", alone" : ", subtree"));
            kernel_.reset();
            kernel_.set_am_group_removal(removal);
            // The starting tree is given with an empty second argument, as in a first pass.
            ASSERT_EQ(0u, mgr_.Syncam_group(c.before, {}));
            ASSERT_EQ(0u, cfg_db_update_am_group(c.before));
            EXPECT_EQ(0u, mgr_.Syncam_group(c.after));
            EXPECT_EQ(as_map(c.after), kernel_.state().am_groups);
            EXPECT_EQ(as_map(c.after), as_map(mgr_.known_am_groups()));
        }
    }
}

// Given again, a subtree goes in parents first by the centre's tree (not in the order the
// centre lists it), each under the parent the centre gives it.
TEST_F(AlarmTree, ASubtreeGivenAgainGoesInParentsFirst) {
    // With Subtree removal, moving 40 under 1 takes 41 to 43 with it, so all four must be added
    // again.
    kernel_.set_am_group_removal(AmGroupRemoval::Subtree);
    const std::vector<SyncAmGroupRecord> before = {{1, 0}, {40, 0}, {41, 40}, {42, 41}, {43, 42}};
    ASSERT_EQ(0u, mgr_.Syncam_group(before, {}));
    ASSERT_EQ(0u, cfg_db_update_am_group(before));
    kernel_.clear_calls();
    ASSERT_EQ(0u, mgr_.Syncam_group({{1, 0}, {40, 1}, {41, 42}, {42, 43}, {43, 40}}));
    std::vector<std::pair<uint32_t, uint32_t>> added;
    for (const auto& c : kernel_.calls_of(DnOp::AmAddGroup)) added.emplace_back(c.args.at(0), c.args.at(1));
    // Adds follow the parent chain 40, 43, 42, 41 even though the centre listed 41, 42, 43.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{40, 1}, {43, 40}, {42, 43}, {41, 42}}), added);
}

// A refusal while the subtree is given again is the pass's result, so that its version
// stays; the next pass, from the pending record as the scheduler builds it, finishes.
TEST_F(AlarmTree, ARefusalOfAGroupGivenAgainIsTheResultAndTheNextPassFinishes) {
    // Group 10 moves from 1 to 2. The refused add (item 1) is that of 11, after 10 has been added
    // under 2.
    const std::vector<SyncAmGroupRecord> before = {{1, 0}, {2, 0}, {10, 1}, {11, 10}, {12, 11}};
    const std::vector<SyncAmGroupRecord> after = {{1, 0}, {2, 0}, {10, 2}, {11, 10}, {12, 11}};
    for (const AmGroupRemoval removal : {AmGroupRemoval::Alone, AmGroupRemoval::Subtree}) {
        SCOPED_TRACE(removal == AmGroupRemoval::Alone ? "alone" : "subtree");
        kernel_.reset();
        kernel_.set_am_group_removal(removal);
        ASSERT_EQ(0u, mgr_.Syncam_group(before, {}));
        ASSERT_EQ(0u, cfg_db_update_am_group(before));
        // The pending keys are computed before the failing pass. They are then used to build the
        // known groups for the next pass, as the scheduler would.
        const std::vector<PendingKey> pending = am_group_pending(before, after, {});
        kernel_.refuse(DnOp::AmAddGroup, 4242, 1);  // 11, the first group given again
        EXPECT_EQ(4242u, mgr_.Syncam_group(after, before));
        EXPECT_EQ(2u, kernel_.state().am_groups.at(10));

        EXPECT_EQ(0u, mgr_.Syncam_group(after, am_group_known(before, pending)));
        EXPECT_EQ(as_map(after), kernel_.state().am_groups);
    }
}

// ---- Replay ----

using Replay = KernelStoreTest;

// Builds a journalled point-tag add by copying the raw bytes of one filled `KernelPtTag` per id.
// `extra_bytes` appends 0xAB padding after the last structure. `len` always equals the data size:
// three ids give 516, that is 172 bytes each.
SyncLogRecord pt_record(std::vector<uint32_t> ids, size_t extra_bytes = 0) {
    SyncLogRecord r;
    r.obj = SYNC_LOG_OBJ_PT;
    r.type = SYNC_LOG_TYPE_ADD;
    for (uint32_t id : ids) {
        KernelPtTag k{};
        fill_kernel_pt_tag(sample_pt(id, 33), &k);
        const auto* p = reinterpret_cast<const unsigned char*>(&k);
        r.data.insert(r.data.end(), p, p + sizeof k);
    }
    r.data.resize(r.data.size() + extra_bytes, 0xAB);
    r.len = static_cast<int32_t>(r.data.size());
    return r;
}

// An empty journal leads to no kernel call and no log line.
TEST_F(Replay, NothingPendingCallsNothing) {
    clear_captured_log();
    EXPECT_EQ(0u, mgr_.Restore());
    EXPECT_TRUE(kernel_.calls().empty());
    EXPECT_TRUE(captured_log().empty());
}

// One `PtAddTags` call carries all three tags, each with `PT_MASK_RESTORE`. Their rows are stored
// with version 0, and the journal is left empty.
TEST_F(Replay, PointTagsGoBackWithTheReplayMaskAndVersionZero) {
    ASSERT_EQ(0u, sync_log_write(pt_record({1, 2, 3})));  // len 516
    EXPECT_EQ(0u, mgr_.Restore());
    const auto calls = kernel_.calls_of(DnOp::PtAddTags);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<uint64_t>{PT_MASK_RESTORE, PT_MASK_RESTORE, PT_MASK_RESTORE}), calls[0].masks);
    EXPECT_EQ(3, rows(1, 3));
    EXPECT_EQ(0, query_int("select count(*) from T_Tag where fd_version != 0 and fd_tag_id between 1 and 3"));
    EXPECT_EQ(0, pending_obj());
    EXPECT_EQ(1u, captured_lines_with("restore done").size());
}

// 200 bytes hold one 172-byte structure plus 28 padding bytes, so the call carries a count of 1.
TEST_F(Replay, BytesAfterTheLastWholeStructureAreIgnored) {
    EXPECT_EQ(0u, mgr_.RestoreAddPt(pt_record({4}, 28)));  // len 200
    EXPECT_EQ(1u, kernel_.calls_of(DnOp::PtAddTags).at(0).args.at(0));
    EXPECT_EQ(1u, kernel_.state().tags.count(4));
}

// Items 1 and 3 are refused with codes 8 and 9. The result is 9, the code of the later refused
// item.
TEST_F(Replay, TheLastRefusedPointTagIsTheCodeAndTheJournalStays) {
    kernel_.refuse(DnOp::PtAddTags, 8, 1);
    kernel_.refuse(DnOp::PtAddTags, 9, 3);
    EXPECT_EQ(9u, mgr_.RestoreAddPt(pt_record({1, 2, 3, 4})));
}

// A record of `obj` 6, and one of `type` 2, are each dropped. `Restore` returns 0, the journal
// empties and the kernel sees no call.
TEST_F(Replay, UnknownRecordsAreDropped) {
    for (auto [obj, type] : {std::pair{6, 1}, std::pair{1, 2}}) {
        auto r = pt_record({1});
        r.obj = obj;
        r.type = type;
        ASSERT_EQ(0u, sync_log_write(r));
        EXPECT_EQ(0u, mgr_.Restore());
        EXPECT_EQ(0, pending_obj());
    }
    EXPECT_TRUE(kernel_.calls().empty());
}

// With the stop flag set before `Restore`, no call is made and the record remains pending, yet the
// result is 0.
TEST_F(Replay, AStopBeforeTheFirstAttemptKeepsTheJournal) {
    ASSERT_EQ(0u, sync_log_write(pt_record({1})));
    g_nStopFlag = 1;
    EXPECT_EQ(0u, mgr_.Restore());
    EXPECT_TRUE(kernel_.calls().empty());
    EXPECT_EQ(SYNC_LOG_OBJ_PT, pending_obj());
}

// The kernel is stopped, so every attempt fails and `Restore` keeps retrying. Another thread sets
// the stop flag after 300 ms; the wait must then end well under 2500 ms, with the record still
// pending.
TEST_F(Replay, RetriesWhileTheKernelIsDownAndAStopEndsTheWaitAtOnce) {
    ASSERT_EQ(0u, sync_log_write(pt_record({1})));
    kernel_.stop();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_nStopFlag = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    mgr_.Restore();
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(SYNC_LOG_OBJ_PT, pending_obj());
}

TEST_F(Replay, AKernelRefusalIsReturnedAtOnceWithTheJournalKeptForThePasses) {
    const std::vector<SyncAmTagRecord> tags = {sample_am(1), sample_am(2)};
    ASSERT_EQ(0u, sync_log_add_am(tags));
    // After the refusal, the later `RestoreOnce` is expected to succeed. So the refusal set here
    // does not apply to that attempt.
    kernel_.refuse(DnOp::AmAddTag, 14, 1);  // the second tag's am part
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(14u, mgr_.Restore());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "no wait on a refusal";
    EXPECT_EQ(1u, captured_lines_with("restore failed obj 4 type 1 log len 2432").size());
    EXPECT_EQ(SYNC_LOG_OBJ_AM, pending_obj());

    // A pass's attempt finds the kernel willing and finishes the batch.
    std::vector<uint32_t> refused;
    EXPECT_EQ(0u, mgr_.RestoreOnce({}, refused));
    EXPECT_TRUE(refused.empty());
    const auto s = kernel_.state();
    EXPECT_EQ(StandInKind::Am, s.tags.at(1).kind);
    EXPECT_EQ(StandInKind::Am, s.tags.at(2).kind);
    EXPECT_EQ(0, pending_obj());
}

// Tags of a batch the kernel refuses, in either part, are named; those after a refused one
// are still given; the ones left out reach the store only.
TEST_F(Replay, EveryRefusedTagIsNamedAndTheTagsLeftOutReachOnlyTheStore) {
    // `refusals` lists the kernel call and the item within it to refuse. `left_out` is passed to
    // `RestoreOnce` as ids to keep from the kernel. In "point tags, one left out", tag 1 is left
    // out, so item 1 of the call is tag 3, which is the one named refused.
    struct Case {
        const char* what;
        int32_t obj;
        std::vector<std::pair<DnOp, int64_t>> refusals;  // call, item
        std::set<uint32_t> left_out;
        std::vector<uint32_t> refused;
        std::vector<uint32_t> in_kernel;
    };
    const Case cases[] = {
        {"point tags refused in the batch call", SYNC_LOG_OBJ_PT, {{DnOp::PtAddTags, 0}, {DnOp::PtAddTags, 2}}, {},
         {1, 3}, {2, 4}},
        {"point tags, one left out", SYNC_LOG_OBJ_PT, {{DnOp::PtAddTags, 1}}, {1}, {3}, {2, 4}},
        {"st parts refused", SYNC_LOG_OBJ_ST, {{DnOp::StAddTagV2, 0}, {DnOp::StAddTagV2, 2}}, {}, {1, 3}, {2, 4}},
        {"an st point part refused", SYNC_LOG_OBJ_ST, {{DnOp::PtAddTags, 1}}, {}, {2}, {1, 3, 4}},
        {"st, the refused one left out", SYNC_LOG_OBJ_ST, {}, {2}, {}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        exec("delete from T_Tag; delete from T_Stats_Tag");
        if (c.obj == SYNC_LOG_OBJ_PT) {
            ASSERT_EQ(0u, sync_log_write(pt_record({1, 2, 3, 4})));
        } else {
            ASSERT_EQ(0u, sync_log_add_st({sample_st(1), sample_st(2), sample_st(3), sample_st(4)}));
        }
        // Every refusal uses the same nonzero code, which `RestoreOnce` is expected to return
        // whenever a tag is refused.
        for (const auto& [op, item] : c.refusals) kernel_.refuse(op, 117000, item);
        std::vector<uint32_t> refused;
        EXPECT_EQ(c.refused.empty() ? 0u : 117000u, mgr_.RestoreOnce(c.left_out, refused));
        EXPECT_EQ(c.refused, refused);
        std::vector<uint32_t> whole;  // point part and, for st, the kind's part
        for (const auto& [id, t] : kernel_.state().tags)
            if (t.has_pt && (c.obj == SYNC_LOG_OBJ_PT || t.kind == StandInKind::St)) whole.push_back(id);
        EXPECT_EQ(c.in_kernel, whole);
        EXPECT_EQ(4, rows(1, 4)) << "every row is stored";
        // The batch stays pending only when some tag was refused. `sync_log_clear` below empties
        // it so that the next case starts alone.
        EXPECT_EQ(c.refused.empty() ? 0 : c.obj, pending_obj());
        sync_log_clear();
    }
}

// A journalled batch replayed gives the kernel what the add of the same batch gives it,
// field for field, whatever the kind.
TEST_F(Replay, AReplayedBatchEqualsTheAddOfItInEveryKind) {
    // For each kind, the kernel is reset and the batch added directly, and the kernel's dump is
    // kept. The kernel is then reset again, the same batch is journalled and replayed, and the two
    // dumps must be identical.
    struct Case {
        const char* kind;
        std::function<void()> journal;
        std::function<uint32_t()> add;
    };
    std::vector<SyncPtTagRecord> pt = {sample_pt(1), sample_pt(2)};
    std::vector<SyncStTagRecord> st = {sample_st(3), sample_st(4)};
    std::vector<SyncCaTagRecord> ca = {sample_ca(5)};
    std::vector<SyncAmTagRecord> am = {sample_am(6), sample_am(7)};
    std::vector<SyncSpcTagRecord> spc = {sample_spc(8)};
    uint32_t last = 0;
    const Case cases[] = {
        {"pt", [&] { ASSERT_EQ(0u, sync_log_add_pt(pt)); },
         [&] { std::vector<SyncPtTagRecord> o; return mgr_.Add_Pt_Tags(pt, o, last); }},
        {"st", [&] { ASSERT_EQ(0u, sync_log_add_st(st)); },
         [&] { std::vector<SyncStTagRecord> o; return mgr_.Add_St_Tags(st, o, last); }},
        {"ca", [&] { ASSERT_EQ(0u, sync_log_add_ca(ca)); },
         [&] { std::vector<SyncCaTagRecord> o; return mgr_.Add_Ca_Tags(ca, o, last); }},
        {"am", [&] { ASSERT_EQ(0u, sync_log_add_am(am)); },
         [&] { std::vector<SyncAmTagRecord> o; return mgr_.Add_Am_Tags(am, o, last); }},
        {"spc", [&] { ASSERT_EQ(0u, sync_log_add_spc(spc)); },
         [&] { std::vector<SyncSpcTagRecord> o; return mgr_.Add_Spc_Am_Tags(spc, o, last); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kernel_.reset();
        ASSERT_EQ(0u, c.add());
        const std::string added = kernel_.dump();
        kernel_.reset();
        c.journal();
        ASSERT_EQ(0u, mgr_.Restore());
        EXPECT_EQ(added, kernel_.dump());
        EXPECT_EQ(0, pending_obj());
    }
}

// The journal keeps no version: the rows take those the caller asked the centre for, in
// the same write, and 0 for a tag it gives none.
TEST_F(Replay, TheRowsOfABatchTakeTheVersionsGivenInEveryKind) {
    // Each kind journals two tags with versions 40 and 41. `RestoreOnce` is given a version only
    // for the first, so the second row gets 0 despite the 41 in its record. Ids advance by two per
    // kind: 1 and 2, then 3 and 4, up to 9 and 10.
    const std::function<void()> journals[] = {
        [] { ASSERT_EQ(0u, sync_log_add_pt({sample_pt(1, 40), sample_pt(2, 41)})); },
        [] { ASSERT_EQ(0u, sync_log_add_st({sample_st(3, 40), sample_st(4, 41)})); },
        [] { ASSERT_EQ(0u, sync_log_add_ca({sample_ca(5, 40), sample_ca(6, 41)})); },
        [] { ASSERT_EQ(0u, sync_log_add_am({sample_am(7, 40), sample_am(8, 41)})); },
        [] { ASSERT_EQ(0u, sync_log_add_spc({sample_spc(9, 40), sample_spc(10, 41)})); },
    };
    uint32_t first = 1;
    for (const auto& journal : journals) {
        SCOPED_TRACE(first);
        journal();
        std::vector<uint32_t> refused;
        ASSERT_EQ(0u, mgr_.RestoreOnce({}, refused, {{first, 40}}));
        EXPECT_EQ(0, pending_obj());
        const std::string version = "select fd_version from T_Tag where fd_tag_id=";
        EXPECT_EQ(40, query_int(version + std::to_string(first)));
        EXPECT_EQ(0, query_int(version + std::to_string(first + 1))) << "no version given";
        first += 2;
    }
}

// A batch journalled with its deleted tags: they are stored deleted, and the kernel gets
// the live ones only (its add would hold a deleted one live).
TEST_F(Replay, DeletedTagsOfAJournalAreStoredDeletedAndKeptFromTheKernel) {
    // Returns a copy of the record with `comm.is_delete` set.
    auto deleted = [](auto rec) {
        rec.comm.is_delete = 1;
        return rec;
    };
    const struct {
        const char* kind;
        std::function<uint32_t()> journal;
        std::vector<uint32_t> live, gone;
    } cases[] = {
        {"pt", [&] { return sync_log_add_pt({sample_pt(1), deleted(sample_pt(2)), sample_pt(3)}); }, {1, 3}, {2}},
        {"st", [&] { return sync_log_add_st({sample_st(4), deleted(sample_st(5))}); }, {4}, {5}},
        {"spc, every one deleted", [&] { return sync_log_add_spc({deleted(sample_spc(6))}); }, {}, {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(0u, c.journal());
        EXPECT_EQ(0u, mgr_.Restore());
        const auto s = kernel_.state();
        for (uint32_t id : c.live) EXPECT_EQ(1u, s.tags.count(id)) << id;
        for (uint32_t id : c.gone) {
            EXPECT_EQ(0u, s.tags.count(id)) << id;
            EXPECT_EQ(1, query_int("select fd_delete from T_Tag where fd_tag_id=" + std::to_string(id))) << id;
        }
        EXPECT_EQ(0, pending_obj());
    }
    // Deleted stats tag 5 gets no `T_Stats_Tag` row, while the live tag 4 does.
    EXPECT_EQ(0, query_int("select count(*) from T_Stats_Tag where fd_stats_tag_id=5"));
    EXPECT_EQ(1, query_int("select count(*) from T_Stats_Tag where fd_stats_tag_id=4"));
}

// Journal contents of every shape: replayed as far as they hold whole elements, dropped
// when of no known kind or operation, set aside when unreadable; the journal ends empty
// either way, through the start-up replay and through a pass's single attempt.
TEST_F(Replay, EveryJournalContentIsReplayedOrDroppedAndTheJournalEmptied) {
    // Writes a raw journal file. The first four int32 of the zeroed header are `reserved`, `obj`,
    // `type` and `len`, followed by the record's data. `len` may disagree with the data, which is
    // what the cases vary.
    const auto bytes_of = [](const SyncLogRecord& r, int32_t reserved, int32_t len) {
        std::vector<unsigned char> b(SYNC_LOG_HEADER_SIZE, 0);
        const int32_t head[] = {reserved, r.obj, r.type, len};
        std::memcpy(b.data(), head, sizeof head);
        b.insert(b.end(), r.data.begin(), r.data.end());
        return b;
    };
    const SyncLogRecord three = pt_record({1, 2, 3});
    const SyncLogRecord one_and_28 = pt_record({4}, 28);
    SyncLogRecord kind6 = pt_record({5});
    kind6.obj = 6;
    SyncLogRecord type2 = pt_record({5});
    type2.type = 2;
    struct Case {
        const char* what;
        std::vector<unsigned char> content;
        std::vector<uint32_t> replayed;  // tags the kernel then holds
        size_t batch_calls;
        bool set_aside;
    };
    // Length 200 covers one whole structure plus padding. Length 171 is one byte short of a
    // structure: one kernel call is expected, yet no tag is held. Lengths of -516 and 517 (past a
    // 516-byte payload) cannot be read, and the file is moved to `.bad`.
    const Case cases[] = {
        {"unknown kind", bytes_of(kind6, 0, 172), {}, 0, false},
        {"operation 2", bytes_of(type2, 0, 172), {}, 0, false},
        {"length 200", bytes_of(one_and_28, 0, 200), {4}, 1, false},
        {"length 171", bytes_of(one_and_28, 0, 171), {}, 1, false},
        {"reserved word set", bytes_of(three, 0x55, 516), {1, 2, 3}, 1, false},
        {"negative length", bytes_of(three, 0, -516), {}, 0, true},
        {"length past the end", bytes_of(three, 0, 517), {}, 0, true},
    };
    const std::string bad = journal_ + ".bad";
    // The cases run once through the manager's start-up `Restore`, and once through `RestoreOnce`
    // on a second kernel connection.
    for (const bool once : {false, true}) {
        auto service_kernel = make_service_kernel();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (once ? ", a pass's attempt" : ", start-up replay"));
            // Any earlier `.bad` file is removed. The journal is then closed, overwritten with the
            // case's bytes and reopened, so the reader sees only that content.
            kernel_.reset();
            ::unlink(bad.c_str());
            sync_log_close();
            {
                std::ofstream out(journal_, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
            }
            ASSERT_EQ(0u, sync_log_open(journal_.c_str()));
            clear_captured_log();
            std::vector<uint32_t> refused;
            EXPECT_EQ(0u, once ? service_kernel->RestoreOnce({}, refused, {}) : mgr_.Restore());
            EXPECT_TRUE(refused.empty());
            std::vector<uint32_t> held;
            for (const auto& [id, t] : kernel_.state().tags) held.push_back(id);
            EXPECT_EQ(c.replayed, held);
            EXPECT_EQ(c.batch_calls, kernel_.calls().size());
            // Whatever the content, the journal file ends empty.
            EXPECT_EQ(0u, std::filesystem::file_size(journal_));
            EXPECT_EQ(c.set_aside, std::filesystem::exists(bad));
            EXPECT_EQ(c.set_aside ? 1u : 0u, captured_lines_with("cannot be read").size());
            // The next pass finds nothing.
            kernel_.clear_calls();
            EXPECT_EQ(0u, once ? service_kernel->RestoreOnce({}, refused, {}) : mgr_.Restore());
            EXPECT_TRUE(kernel_.calls().empty());
        }
        service_kernel->Disconnect();
    }
}

// Another connection on Config.db that holds its write lock while it lives.
class WriteLock {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once. Writes from the manager's connection then
    // fail as busy until the destructor commits. Copying is deleted so the lock is released
    // exactly once.
    explicit WriteLock(const std::string& path) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    }
    ~WriteLock() {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

// Rows that Config.db does not take keep the journal: the store's code is the result, the
// kernel gets nothing of the batch and no tag is named refused, at start-up as in a pass;
// once the store takes the rows, the batch is finished.
TEST_F(Replay, ABatchWhoseRowsAreNotStoredKeepsItsJournalAndNamesNoTagRefused) {
    constexpr const char* kFails = "SELECT abs(-9223372036854775807 - 1)";  // SQLite's error
    struct Case {
        const char* what;
        std::function<uint32_t()> journal;
        const char* table;  // whose inserts fail; null: another connection holds the write lock
        uint32_t code;
        int32_t obj;
    };
    // Store failures come back as `ERR_CFG_DB_SQLITE_BASE` plus SQLite's code: an error for a
    // failing trigger, busy for the held lock.
    const uint32_t kError = ERR_CFG_DB_SQLITE_BASE + SQLITE_ERROR, kBusy = ERR_CFG_DB_SQLITE_BASE + SQLITE_BUSY;
    const Case cases[] = {
        {"pt", [] { return sync_log_add_pt({sample_pt(1), sample_pt(2)}); }, "T_Tag", kError, SYNC_LOG_OBJ_PT},
        {"pt, the store locked", [] { return sync_log_add_pt({sample_pt(1), sample_pt(2)}); }, nullptr, kBusy,
         SYNC_LOG_OBJ_PT},
        {"st, its own rows", [] { return sync_log_add_st({sample_st(1), sample_st(2)}); }, "T_Stats_Tag", kError,
         SYNC_LOG_OBJ_ST},
        {"ca, its own rows", [] { return sync_log_add_ca({sample_ca(1)}); }, "T_Calc_Tag", kError, SYNC_LOG_OBJ_CA},
        {"am", [] { return sync_log_add_am({sample_am(1), sample_am(2)}); }, "T_Tag", kError, SYNC_LOG_OBJ_AM},
        {"spc", [] { return sync_log_add_spc({sample_spc(1)}); }, "T_Tag", kError, SYNC_LOG_OBJ_SPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.reset();
        exec("delete from T_Tag; delete from T_Stats_Tag; delete from T_Calc_Tag");
        ASSERT_EQ(0u, c.journal());
        {
            // The trigger makes every insert into the case's table fail. Otherwise the lock is
            // held until the end of this block, which must come before the recovery attempt below.
            std::unique_ptr<WriteLock> lock;
            if (c.table != nullptr)
                exec(std::string("CREATE TRIGGER fails BEFORE INSERT ON ") + c.table + " BEGIN " + kFails + "; END");
            else
                lock = std::make_unique<WriteLock>(db_path_);
            // Both the start-up replay and a pass's attempt return the store's code. Neither makes
            // a kernel call, and the batch stays pending.
            EXPECT_EQ(c.code, mgr_.Restore()) << "the start-up replay leaves the batch to the passes";
            std::vector<uint32_t> refused;
            EXPECT_EQ(c.code, mgr_.RestoreOnce({}, refused));
            EXPECT_TRUE(refused.empty());
            EXPECT_TRUE(kernel_.calls().empty());
            EXPECT_EQ(c.obj, pending_obj());
            if (c.table != nullptr) exec("DROP TRIGGER fails");
        }
        EXPECT_EQ(0, rows(1, 2)) << "a failed batch stores nothing";
        std::vector<uint32_t> refused;
        // With the store working again, the same pending batch finishes. The kernel then holds one
        // tag for each `T_Tag` row.
        EXPECT_EQ(0u, mgr_.RestoreOnce({}, refused));
        EXPECT_TRUE(refused.empty());
        EXPECT_EQ(0, pending_obj());
        EXPECT_EQ(query_int("select count(*) from T_Tag"), static_cast<int64_t>(kernel_.state().tags.size()));
        EXPECT_NE(0u, kernel_.state().tags.size());
    }
}

// ---- A process killed while the kernel holds its add ----

struct KillCase {
    // `kind` is passed to the child. `held` is the kernel call that is held. `expect_kind` is the
    // kind each tag must end with. `apply_after_release` decides whether the held call takes
    // effect once released, or is dropped.
    const char* kind;
    DnOp held;
    StandInKind expect_kind;
    bool apply_after_release;
};

// Lets gtest print a case by its kind and release choice.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.kind << (c.apply_after_release ? " applied" : " dropped"); }

class KilledMidAdd : public KernelStoreTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledMidAdd, TheReplayLeavesKernelStoreAndJournalConsistent) {
    const KillCase& c = GetParam();
    constexpr uint32_t kCount = 5;
    // The kernel holds `c.held` unanswered. The child adds `kCount` tags of `c.kind` through the
    // same store, journal and port.
    kernel_.hold(c.held);
    const std::string port = std::to_string(kernel_.port());
    const std::string count = std::to_string(kCount);
    const char* argv[] = {OTZ_ADD_BATCH_CHILD, db_path_.c_str(), journal_.c_str(), port.c_str(), c.kind,
                          count.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ));
    // The child is killed and reaped before any assertion. An ASSERT that failed first would
    // return and leave the child running.
    const bool held = kernel_.wait_held(c.held, 20000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(held) << "the child never reached the kernel";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The held call is now applied or dropped, so the kernel is left either complete or short.
    kernel_.release(c.held, c.apply_after_release);

    // Killed mid-batch: the journal holds the batch, the rows are in, the kernel is short.
    // The child replaced the journal file: open it afresh, as the next start would.
    sync_log_close();
    ASSERT_EQ(0u, sync_log_open(journal_.c_str()));
    // The batch is still journalled, and its five rows, ids 100 to 104, are in the store.
    ASSERT_NE(0, pending_obj());
    EXPECT_EQ(int64_t{kCount}, rows(100, 100 + kCount - 1));

    // After replay, each of the five ids is in the kernel once, with its point part, expected kind
    // and name "tag.<id>". The total of five shows that a held call that was applied and then
    // replayed leaves no extra tag.
    ASSERT_EQ(0u, mgr_.Restore());
    const auto s = kernel_.state();
    for (uint32_t id = 100; id < 100 + kCount; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(1u, s.tags.count(id));
        EXPECT_TRUE(s.tags.at(id).has_pt);
        EXPECT_EQ(c.expect_kind, s.tags.at(id).kind);
        EXPECT_EQ("tag." + std::to_string(id), std::string(s.tags.at(id).pt.tag_name));
    }
    EXPECT_EQ(kCount, s.tags.size());
    EXPECT_EQ(int64_t{kCount}, rows(100, 100 + kCount - 1));
    EXPECT_EQ(0, pending_obj());
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, KilledMidAdd,
    ::testing::Values(KillCase{"pt", DnOp::PtAddTags, StandInKind::None, false},
                      KillCase{"pt", DnOp::PtAddTags, StandInKind::None, true},
                      KillCase{"st", DnOp::StAddTagV2, StandInKind::St, false},
                      KillCase{"ca", DnOp::CaAddTag, StandInKind::Ca, true},
                      KillCase{"am", DnOp::AmAddTag, StandInKind::Am, false},
                      KillCase{"spc", DnOp::SpcAddTag, StandInKind::Spc, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
        // Gives names such as "pt_applied" and "pt_dropped". The suffix keeps the two pt cases
        // apart.
        return std::string(info.param.kind) + (info.param.apply_after_release ? "_applied" : "_dropped");
    });

}  // namespace
