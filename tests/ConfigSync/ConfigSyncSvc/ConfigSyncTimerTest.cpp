// The scheduler's passes against the config-centre test peer, a real Config.db and
// journal, and a kernel of the test's own.
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <algorithm>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/CcClient/CcServerClient.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/OtzSyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/TagWindow.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPI.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"
#include "support/FakeSyncKernel.h"
#include "support/SchedulerFixture.h"
#include "KernelStandIn/KernelStandIn.h"

namespace {

// The generated tags must carry the node the scheduler syncs, or every pass would leave them out.
constexpr uint32_t kNode = kSchedulerNode;
// Tests that poison a table expect this value from the pass whose insert failed.
constexpr uint32_t kDbError = ERR_CFG_DB_SQLITE_BASE + 1;  // SQLITE_ERROR

// Kinds follow each other in blocks of `block` ids. With the default of 50, 300 tags give pt 1-50,
// am 51-100, st 101-150, ca 151-200, spc 201-250 and pt 251-300. Read group 9 is what the
// first-sync test expects the kernel to receive.
ccpeer::CcPeerDataSet mixed_tags(uint32_t n, uint32_t block = 50) {
    ccpeer::GeneratorOptions gen;
    gen.tags = n;
    gen.block = block;
    gen.datanode_id = kNode;
    gen.read_group_id = 9;
    return ccpeer::generate_data_set(gen);
}

// The tags named by the level-4 lines of keys given up of `what` ("tag changes", "new tags").
std::set<uint32_t> given_up_ids(const std::string& what) {
    // Every line logging keys that were given up must be at error level. Only lines naming `what`
    // are read.
    std::set<uint32_t> ids;
    for (const CapturedLine& line : captured_lines_with("given up (tag@version):")) {
        EXPECT_EQ(line.level, LOG_ERROR);
        if (line.text.find("refused " + what) == std::string::npos) continue;
        // The keys follow "):" and are separated by whitespace, and each id is the part before
        // '@'. For example, "...): 303@7 315@9" gives {303, 315}.
        std::istringstream keys(line.text.substr(line.text.find("):") + 2));
        for (std::string key; keys >> key;) ids.insert(static_cast<uint32_t>(std::stoul(key.substr(0, key.find('@')))));
    }
    return ids;
}

// A failed read counts as a test failure and yields 0, so later comparisons still run.
uint32_t stored_version(int32_t module) {
    uint32_t v = 0;
    EXPECT_EQ(cfg_db_get_version_by_moduletype(module, &v), 0u);
    return v;
}

}  // namespace

// Helpers for the scheduler tests. Each drives one pass at a time and reads back the kernel, the
// store, the journal and the peer's request counts.
class Scheduler : public SchedulerFixture<FakeSyncKernel> {
protected:
    // The handler receives a value-initialised argument, the same as a wait that ended without
    // error, so the pass runs exactly as a timer expiry would run it.
    void tag_pass() { sched().handle_sync_tag_timeout({}); }
    // New tags 301-310 in one batch, whose first tag the kernel refuses in every add and
    // replay, for as many passes as the bound lets them wait.
    void new_batch_refused_for_the_bound() {
        // The first pass brings ids 1-300 in, so ids 301-310 later form a single new batch above
        // them.
        start_peer(mixed_tags(300));
        tag_pass();
        peer->centre().with([](ccpeer::CcPeerDataSet& d) {
            for (uint32_t id = 301; id <= 310; ++id) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, d));
        });
        // The kernel refuses whichever tag comes first in each add and each replay, so the whole
        // batch stays journalled on every pass.
        kernel.refuse_first_add = true;
        // Exactly the bound of passes is run, so the next pass is the first one allowed to give
        // the batch up.
        for (uint32_t pass = 1; pass <= kRefusalHoldPasses; ++pass) tag_pass();
    }
    // With the node in step (a tag pass done): the alarm-group pass, then one more of each
    // asks only for versions, calls no kernel and writes nothing.
    void expect_an_idle_pass() {
        // Running the alarm-group pass once first brings that set into step, so the passes
        // measured below have nothing left to fetch.
        sched().SyncAmGroup();
        const int kernel_calls = kernel.adds + kernel.updates + kernel.security_calls + kernel.tag_link_calls;
        // total_changes() is SQLite's running count of rows changed on this connection, so an
        // equal count afterwards means the idle passes wrote no row.
        const int64_t changes = query_int("select total_changes()");
        peer->reset_stats();

        tag_pass();
        sched().SyncAmGroup();
        const ccpeer::PeerStats stats = peer->stats();
        // Sync requests counted under 0 are the data queries; an idle pass may only ask for
        // versions.
        EXPECT_EQ(stats.sync_count(0), 0u) << "no query";
        EXPECT_EQ(stats.sync_count(4), 0u) << "no range report when L = C";
        // A pass in step sends version requests only, so a few requests at most are allowed.
        EXPECT_LE(stats.requests, 6u);
        EXPECT_EQ(kernel.adds + kernel.updates + kernel.security_calls + kernel.tag_link_calls, kernel_calls);
        EXPECT_EQ(query_int("select total_changes()"), changes);
    }
    // The table text is spliced into the query, so callers may append a condition, as in
    // rows("t_tagresourcegroup where fd_id = 987654").
    int64_t rows(const std::string& table) { return query_int("select count(*) from " + table); }
    uint32_t peer_tag_version() {
        return peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.tag_version(); });
    }
    size_t peer_live_tags() {
        return peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.live_tag_count(); });
    }
    // Restarting the service: the process-wide bookkeeping starts from zero.
    void restart_process() {
        // The store and the journal stay as they are, so the next pass must find its place from
        // what they hold rather than from these counters.
        g_nMaxTagID = 0;
        g_nMaxTagVersion = 0;
    }
    // Queries of one module since the last reset.
    size_t queries(int32_t module) {
        // Only the requests recorded since the last reset_stats count, and only those whose query
        // names the module.
        size_t n = 0;
        for (const auto& e : peer->stats().recent) n += e.query && e.query->module == module ? 1 : 0;
        return n;
    }
    // Inserts into `table` that meet `condition` fail with SQLite's error.
    void poison(const std::string& table, const std::string& condition) {
        // SQLite raises an integer-overflow error for the absolute value of the smallest 64-bit
        // integer, so each matching insert aborts with an error. The trigger's name, poison_INSERT
        // followed by the table, is the name the tests later drop. A condition of "1" poisons
        // every insert.
        exec("CREATE TRIGGER poison_INSERT" + table + " BEFORE INSERT ON " + table + " WHEN " + condition +
             " BEGIN SELECT abs(-9223372036854775807 - 1); END");
    }
    // Read on the centre's data, so tests compare the store against what the centre currently
    // lists.
    size_t kernel_trusts_at_centre() {
        return peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.trusts().size(); });
    }
    // The tests take obj 0 to mean that no batch is pending.
    SyncLogRecord journal_record() {
        SyncLogRecord r;
        EXPECT_EQ(sync_log_read(&r), 0u);
        return r;
    }
};

// The first pass of each kind: the read group, the tags, then the alarm groups. Of 250 tags, the
// st block 101-150 and the ca block 151-200 give 50 rows each to their own tables. g_nMaxTagID
// ends at the highest id added.
TEST_F(Scheduler, FirstSyncBringsEverySetIntoTheKernelAndTheStore) {
    start_peer(mixed_tags(250));
    ASSERT_EQ(sched().SyncReadGroupID(), 0u);
    EXPECT_EQ(kernel.read_group, 9u);
    tag_pass();
    ASSERT_EQ(sched().SyncAmGroup(), 0u);

    EXPECT_EQ(kernel.live_tags(), 250u);
    EXPECT_EQ(rows("T_Tag"), 250);
    EXPECT_EQ(rows("T_Stats_Tag"), 50);
    EXPECT_EQ(rows("T_Calc_Tag"), 50);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(g_nMaxTagID, 250u);
    EXPECT_EQ(sync_log_is_open(), true);
    EXPECT_EQ(journal_record().obj, 0);

    // All six counts are taken in one call on the centre's data, so they describe the same state.
    auto sizes = peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        return std::vector<size_t>{d.users().size(), d.trusts().size(), d.user_groups().size(),
                                   d.resource_groups().size(), d.tag_links().size(), d.am_groups().size()};
    });
    EXPECT_EQ(kernel.security.vecUser.size(), sizes[0]);
    EXPECT_EQ(rows("T_USER"), static_cast<int64_t>(sizes[0]));
    EXPECT_EQ(rows("T_TRUST"), static_cast<int64_t>(sizes[1]));
    EXPECT_EQ(rows("T_USER_GROUP"), static_cast<int64_t>(sizes[2]));
    EXPECT_EQ(rows("t_resourcegroup"), static_cast<int64_t>(sizes[3]));
    EXPECT_EQ(kernel.tag_links.size(), sizes[4]);
    EXPECT_EQ(rows("t_tagresourcegroup"), static_cast<int64_t>(sizes[4]));
    EXPECT_EQ(kernel.am_groups.size(), sizes[5]);
    EXPECT_EQ(rows("t_alarm_group"), static_cast<int64_t>(sizes[5]));
    for (int32_t m : {MODULE_SECURITY, MODULE_TAG_RESOURCEGROUP, MODULE_AM_GROUP}) {
        EXPECT_EQ(stored_version(m), *peer->centre().with([m](ccpeer::CcPeerDataSet& d) { return d.max_version(m); }))
            << "module " << m;
    }
    // The range report runs from what the node held before the walk (0) to the highest id it holds
    // after it (250).
    auto range = peer->stats().last_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->interval_first, 0u);
    EXPECT_EQ(range->interval_second, 250u);
}

TEST_F(Scheduler, AnIdlePassOnlyAsksForVersionsAndTouchesNothing) {
    start_peer(mixed_tags(120));
    tag_pass();
    expect_an_idle_pass();
}

// One pass after several kinds of change at the centre. A deleted am tag keeps its T_Tag row
// flagged, while a deleted st tag also loses its T_Stats_Tag row; other sets change through their
// own passes.
TEST_F(Scheduler, ChangesAndDeletionsAtTheCentreArriveAfterTheNextPass) {
    start_peer(mixed_tags(200));
    tag_pass();
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.change_tag(7, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name = "renamed"; });
        d.delete_tag(60);   // an am tag
        d.delete_tag(120);  // an st tag
        d.put_user(SyncUserRecord{"newcomer", "pw", 77});
        d.remove_trust(d.trusts().begin()->first);
        d.put_tag_link(SyncTagResourceGroupRecord{5000, 3, 1});
        d.put_am_group(900, 0);
    });
    tag_pass();
    sched().SyncAmGroup();

    EXPECT_EQ(kernel.tags.at(7).name, "renamed");
    EXPECT_TRUE(kernel.tags.at(60).deleted);
    EXPECT_TRUE(kernel.tags.at(120).deleted);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id=7"), "renamed");
    EXPECT_EQ(query_int("select fd_delete from T_Tag where fd_tag_id=60"), 1);
    EXPECT_EQ(query_int("select count(*) from T_Stats_Tag where fd_stats_tag_id=120"), 0);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(query_int("select count(*) from T_USER where fd_id=77"), 1);
    EXPECT_EQ(rows("T_TRUST"), static_cast<int64_t>(kernel.security.vecTrust.size()));
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup where fd_id=5000"), 1);
    EXPECT_EQ(query_int("select count(*) from t_alarm_group where fd_id=900"), 1);
}

// Ids 51-399 are empty windows at the centre. The walk must cross them, not stop at the first
// empty answer, to reach 400-429 and set g_nMaxTagID to 429.
TEST_F(Scheduler, AGapOfEmptyWindowsAtTheCentreIsWalkedToItsHighestId) {
    auto data = mixed_tags(50);
    for (uint32_t id = 400; id < 430; ++id) data.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, data));
    start_peer(std::move(data));
    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 80u);
    EXPECT_EQ(rows("T_Tag"), 80);
    EXPECT_EQ(g_nMaxTagID, 429u);
}

// After the restart, the range begins at the 100 tags the store holds. The centre's claim of
// higher ids adds nothing, so the report stays [100, 100].
TEST_F(Scheduler, RangeReportAfterARestartCoversTheTagsAlreadyHeld) {
    start_peer(mixed_tags(100));
    tag_pass();
    restart_process();
    // The centre claims higher ids that it does not serve: nothing is added.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) { d.set_max_tag_id_override(350); });
    tag_pass();
    auto range = peer->stats().last_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->interval_first, 100u);
    EXPECT_EQ(range->interval_second, 100u);
}

TEST_F(Scheduler, IdsAtTheTopOfTheRangeDoNotWrap) {
    ccpeer::CcPeerDataSet data;
    // The loop ends when id wraps to 0, which gives the 100 ids from 4294967196 up to 4294967295.
    for (uint32_t id = 4294967196u; id != 0; ++id) data.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, data));
    start_peer(std::move(data));
    SyncPtTagRecord held;
    // A stored row just below that range makes the walk start at 4294967196.
    held.comm.tag_id = 4294967195u;
    held.comm.tag_name = "held";
    ASSERT_EQ(cfg_db_add_pt_tags({held}), 0u);

    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 100u);
    EXPECT_EQ(g_nMaxTagID, 4294967295u);
    // Here id + 1 past 4294967295 would wrap to 0, so the walk must stop after the window that
    // reaches the top rather than start again.
    EXPECT_EQ(queries(MODULE_TAG_ADD), 1u) << "one window, then the loop ends at the top";
}

// The am run's add is refused after the pt run went in. The pass returns the kernel's code, and
// the am batch stays journalled.
TEST_F(Scheduler, AKernelAddFailureKeepsTheJournalAndReturnsItsCode) {
    start_peer(mixed_tags(100));  // pt 1-50, am 51-100
    kernel.refuse_add[1] = 117555;
    EXPECT_EQ(sched().SyncTag(), 117555u);

    EXPECT_EQ(kernel.live_tags(), 50u);
    EXPECT_EQ(journal_record().obj, SYNC_LOG_OBJ_AM);
    EXPECT_EQ(g_nMaxTagID, 50u);
    // The stored version covers the pt tags only.
    const uint32_t v = stored_version(MODULE_TAG_UPDATE);
    EXPECT_GE(v, 50u);
    EXPECT_LT(v, 100u);
    auto range = peer->stats().last_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->interval_second, 50u);

    // The next pass finishes the journal first, then adds the rest.
    kernel.refuse_add.clear();
    // The next pass first replays the journalled am batch with one attempt, then walks on to the
    // rest.
    EXPECT_EQ(sched().SyncTag(), 0u);
    EXPECT_EQ(kernel.replays, 1);
    EXPECT_EQ(kernel.restores, 0) << "a pass makes one replay attempt, never the start-up's retry loop";
    EXPECT_EQ(kernel.live_tags(), 100u);
    EXPECT_EQ(journal_record().obj, 0);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// The journal keeps no version: after a replay, one query for the batch's id window gives
// the rows the centre's versions, except for a tag changed at the centre since.
TEST_F(Scheduler, ReplayedRowsTakeTheCentresVersionsUnlessChangedSince) {
    // The batch is journalled by hand, as if a run had stopped after writing it. Tag i carries
    // version i, which makes the expected versions easy to read.
    start_peer(mixed_tags(100));  // pt 1-50, tag i at version i
    std::vector<SyncPtTagRecord> batch;
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id = 1; id <= 5; ++id) batch.push_back(std::get<SyncPtTagRecord>(d.tags().at(id)));
    });
    ASSERT_EQ(sync_log_add_pt(batch), 0u);
    const auto versions_given = [&] {
        std::string v;
        for (const auto& [id, version] : kernel.replay_versions) v += std::to_string(id) + "@" + std::to_string(version) + " ";
        return v;
    };

    // Without the centre's answer the batch is not replayed: rows stored at 0 would stay so.
    for (const bool once : {true, false}) {
        ccpeer::FaultRule fail_query;
        fail_query.proto_class = 1;
        fail_query.cmd = 0;
        fail_query.module = MODULE_TAG_ADD;
        fail_query.code = 117700;
        peer->add_fault(fail_query);
        // A fresh fault is added for each form, so each call meets a failing query.
        EXPECT_EQ(sched().ReplayJournal(once), 117700u);
        EXPECT_EQ(kernel.restore_once + kernel.restores, 0);
        SyncLogRecord left;
        ASSERT_EQ(sync_log_read(&left), 0u);
        EXPECT_EQ(left.obj, SYNC_LOG_OBJ_PT) << "the journal stays";
    }

    // A replay that fails keeps the journal; the next one is given the versions again.
    kernel.restore_result = 5;
    // The kernel's code 5 is returned, yet the versions were already handed over. The batch stays
    // journalled for another try.
    EXPECT_EQ(sched().ReplayJournal(true), 5u);
    EXPECT_EQ(versions_given(), "1@1 2@2 3@3 4@4 5@5 ");

    kernel.restore_result = 0;
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.change_tag(3, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).comp_dev += 1; });
    });
    peer->reset_stats();
    // Tag 3 changed at the centre since the batch was journalled. Its replayed row gets version 0,
    // so the changed-tag step applies the newer change; the other four keep the centre's versions.
    EXPECT_EQ(sched().ReplayJournal(true), 0u);
    EXPECT_EQ(kernel.replays, 1);
    EXPECT_EQ(peer->stats().sync_count(MODULE_TAG_ADD), 1u) << "one query for the batch's id window";
    EXPECT_EQ(versions_given(), "1@1 2@2 3@0 4@4 5@5 ") << "tag 3 is the changed-tag step's";
}

// The client is switched to charset 0 before the replay. Its one version query must still leave
// the client at 2, the charset the tag queries expect names in.
TEST_F(Scheduler, TheReplaysVersionQueryTakesNamesInTheCharsetOfEveryTagQuery) {
    start_peer(mixed_tags(10));
    std::vector<SyncPtTagRecord> batch;
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id = 1; id <= 3; ++id) batch.push_back(std::get<SyncPtTagRecord>(d.tags().at(id)));
    });
    ASSERT_EQ(sync_log_add_pt(batch), 0u);
    ASSERT_EQ(cfg_db_add_pt_tags(batch), 0u);
    client->impl()->set_charset(0);
    peer->reset_stats();
    EXPECT_EQ(sched().ReplayJournal(true), 0u);
    EXPECT_EQ(peer->stats().sync_count(MODULE_TAG_ADD), 1u);
    EXPECT_EQ(client->impl()->charset(), 2);
}

// The journal file's directory is removed after opening, so writing the batch fails. Nothing is
// stored, the kernel gets nothing and g_nMaxTagID stays 0, because the journal write comes first.
TEST_F(Scheduler, AJournalThatCannotBeWrittenStopsTheRunBeforeTheStore) {
    start_peer(mixed_tags(60));
    // The journal's directory is gone: its replacing write fails.
    std::filesystem::path jdir = dir_ + "/gone";
    std::filesystem::create_directories(jdir);
    sync_log_close();
    ASSERT_EQ(sync_log_open((jdir / "sync_log").c_str()), 0u);
    std::filesystem::remove_all(jdir);

    EXPECT_NE(sched().SyncTag(), 0u);
    EXPECT_EQ(rows("T_Tag"), 0);
    EXPECT_EQ(kernel.adds, 0);
    EXPECT_EQ(g_nMaxTagID, 0u);
}

// The ca run 151-200 fails its insert, so neither that run nor anything after it reaches the
// kernel. pt, am and st (ids 1-150) are already in, and the stored version stays behind.
TEST_F(Scheduler, AFailedRowInsertEndsTheRunBeforeTheKernelAndTheIdsComeAgain) {
    start_peer(mixed_tags(250));  // pt 1-50, am 51-100, st 101-150, ca 151-200, spc 201-250
    // The own row of ca tag 170 cannot be stored: the whole ca batch is refused.
    poison("T_Calc_Tag", "NEW.fd_calc_tag_id = 170");
    EXPECT_EQ(sched().SyncTag(), kDbError);
    EXPECT_EQ(kernel.live_tags(), 150u) << "nothing of the refused run reached the kernel";
    EXPECT_EQ(kernel.tags.count(151), 0u);
    EXPECT_EQ(rows("T_Tag"), 150);
    EXPECT_EQ(g_nMaxTagID, 150u);
    // The journal stays empty: had the batch been journalled, a replay would put tags into the
    // kernel whose rows were never stored.
    EXPECT_EQ(journal_record().obj, 0) << "a replay would fill the kernel alone";
    EXPECT_LT(stored_version(MODULE_TAG_UPDATE), peer_tag_version());

    // Once the trigger is gone, the next pass adds ids 151-250 and brings the version up to the
    // centre's.
    exec("DROP TRIGGER poison_INSERTT_Calc_Tag");
    EXPECT_EQ(sched().SyncTag(), 0u);
    EXPECT_EQ(kernel.live_tags(), 250u);
    EXPECT_EQ(rows("T_Tag"), 250);
    EXPECT_EQ(rows("T_Calc_Tag"), 50);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// Each set pass rewrites its table before it stores its version. A rewrite that fails leaves the
// version at 0, so the next pass fetches the whole set again.
TEST_F(Scheduler, AFailedTableRewriteHoldsItsModulesVersionBack) {
    start_peer(mixed_tags(20));
    ASSERT_EQ(sched().SyncTag(), 0u);
    const auto centre_version = [&](int32_t m) {
        return *peer->centre().with([m](ccpeer::CcPeerDataSet& d) { return d.max_version(m); });
    };
    // One table of each pass refuses its rows.
    for (const char* table : {"T_TRUST", "t_alarm_group", "t_tagresourcegroup"}) poison(table, "1");
    EXPECT_NE(sched().SyncSecurity(), 0u);
    EXPECT_NE(sched().SyncAmGroup(), 0u);
    EXPECT_NE(sched().SyncResourceGroupForTag(), 0u);
    for (int32_t m : {MODULE_SECURITY, MODULE_AM_GROUP, MODULE_TAG_RESOURCEGROUP})
        EXPECT_EQ(stored_version(m), 0u) << "module " << m;
    EXPECT_EQ(rows("T_TRUST"), 0);

    for (const char* table : {"T_TRUST", "t_alarm_group", "t_tagresourcegroup"})
        exec(std::string("DROP TRIGGER poison_INSERT") + table);
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_EQ(sched().SyncAmGroup(), 0u);
    EXPECT_EQ(sched().SyncResourceGroupForTag(), 0u);
    EXPECT_EQ(rows("T_TRUST"), static_cast<int64_t>(kernel.security.vecTrust.size()));
    EXPECT_EQ(rows("t_alarm_group"), static_cast<int64_t>(kernel.am_groups.size()));
    EXPECT_EQ(rows("t_tagresourcegroup"), static_cast<int64_t>(kernel.tag_links.size()));
    for (int32_t m : {MODULE_SECURITY, MODULE_AM_GROUP, MODULE_TAG_RESOURCEGROUP})
        EXPECT_EQ(stored_version(m), centre_version(m)) << "module " << m;
}

// Without a store, no pass touches the kernel, and the service never creates Config.db itself. The
// hour-long period keeps the armed timers from firing during the test, so every pass here is one
// the test runs.
TEST_F(Scheduler, WithoutAStoreNoPassTouchesTheKernelUntilItCanBeOpened) {
    start_peer(mixed_tags(30));
    ASSERT_EQ(cfg_db_release(), 0u);
    // The install root's Config.db does not exist yet.
    const std::string root = dir_ + "/root";
    std::filesystem::create_directories(root + "/config");
    ::setenv("Tezora", root.c_str(), 1);
    g_nSyncPeriod = 3600;
    sched().StartTimerSvc();
    tag_pass();
    sched().handle_sync_other_timeout({});
    tag_pass();
    EXPECT_EQ(kernel.connects + kernel.restores + kernel.restore_once, 0);
    EXPECT_EQ(kernel.read_group_calls + kernel.am_group_calls + kernel.security_calls, 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/config/Config.db")) << "the service creates no database";
    // Three passes saw the missing store, yet the message is logged only once, when the state
    // changes.
    EXPECT_EQ(captured_lines_with("Config.db missing or not writable").size(), 1u) << "once per change";

    // Once the file exists, the next passes open it, log that once and sync as usual.
    build_config_db(root + "/config/Config.db");
    tag_pass();
    sched().handle_sync_other_timeout({});
    EXPECT_EQ(kernel.live_tags(), 30u);
    EXPECT_GT(kernel.am_group_calls, 0);
    EXPECT_EQ(rows("T_Tag"), 30);
    EXPECT_EQ(captured_lines_with("Config.db open").size(), 1u);
    ::unsetenv("Tezora");
}

// Tags 10, 20 and 30 change in that order, then ten new tags arrive. The kernel refuses 20's
// update.
TEST_F(Scheduler, ARefusedChangeHoldsTheStoredVersionUntilItIsApplied) {
    start_peer(mixed_tags(300));
    tag_pass();
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id : {10u, 20u, 30u})
            d.change_tag(id, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name += "-x"; });
        ccpeer::GeneratorOptions none;
        for (uint32_t id = 301; id <= 310; ++id) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, d));
    });
    kernel.refuse_update.insert(20);
    tag_pass();
    // 10 went in, 20 was refused: the version stops just below 20's change, and the
    // tags added afterwards in the same pass do not carry it past.
    EXPECT_EQ(kernel.tags.at(10).name.substr(kernel.tags.at(10).name.size() - 2), "-x");
    EXPECT_EQ(kernel.live_tags(), 310u);
    // The stored version is before + 1, 10's change: it stops just below 20's change, and the new
    // tags added later in the pass do not move it further.
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), before + 1);

    kernel.refuse_update.clear();
    tag_pass();
    EXPECT_EQ(kernel.tags.at(20).name.substr(kernel.tags.at(20).name.size() - 2), "-x");
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// A tag deleted at the centre is kept by the kernel with a deleted flag. When the centre revives
// it, the change is given as an add of the whole tag, and the links are sent again so its link
// reaches the kernel.
TEST_F(Scheduler, ALiveChangeOfATagTheKernelRemovedAddsItWholeAndSendsItsLinksAgain) {
    start_peer(mixed_tags(300));
    tag_pass();
    const SyncTagResourceGroupRecord link =
        peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.tag_links().begin()->second; });
    const uint32_t id = link.tagid;
    const std::string row = " from T_Tag where fd_tag_id = " + std::to_string(id);
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) { d.delete_tag(id); });
    tag_pass();
    ASSERT_TRUE(kernel.tags.at(id).deleted);
    ASSERT_EQ(query_int("select fd_delete" + row), 1);

    // Brought back under its id: the kernel no longer holds it.
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.change_tag(id, [](ccpeer::PeerTag& t) {
            ccpeer::tag_common(t).is_delete = 0;
            ccpeer::tag_common(t).tag_name += "-back";
        });
    });
    const int adds = kernel.adds, link_passes = kernel.tag_link_calls;
    tag_pass();
    EXPECT_FALSE(kernel.tags.at(id).deleted);
    EXPECT_EQ(kernel.adds, adds + 1) << "one add of the whole tag";
    EXPECT_EQ(query_int("select fd_delete" + row), 0);
    EXPECT_EQ(query_text("select fd_tag_name" + row), kernel.tags.at(id).name);
    EXPECT_EQ(kernel.tags.at(id).name.substr(kernel.tags.at(id).name.size() - 5), "-back");
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    // No link changed at the centre, yet the tag-link pass ran again and stored them all.
    EXPECT_EQ(kernel.tag_link_calls, link_passes + 1);
    EXPECT_EQ(rows("t_tagresourcegroup where fd_tagid = " + std::to_string(id)), 1);
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP),
              *peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.max_version(MODULE_TAG_RESOURCEGROUP); }));
}

// Tags of one kind deleted at the centre and brought back under their ids: the kernel lacks
// them, and refuses the first of them for good (of a kind with a part of its own, that part).
struct RevivedCase {
    const char* name;
    uint32_t first;  // the first id of the kind's block in mixed_tags(300)
};

// gtest prints the case's name instead of its bytes when a test fails.
void PrintTo(const RevivedCase& c, std::ostream* os) { *os << c.name; }

class RevivedTags : public Scheduler, public ::testing::WithParamInterface<RevivedCase> {
protected:
    std::string row(const std::string& column, uint32_t id) {
        return "select " + column + " from T_Tag where fd_tag_id = " + std::to_string(id);
    }
    uint32_t centre_version_of(uint32_t id) {
        return peer->centre().with([id](ccpeer::CcPeerDataSet& d) { return ccpeer::tag_common(*d.find_tag(id)).version; });
    }
    // The kernel holds it whole and its row is live as the centre has it.
    void expect_arrived(uint32_t id) {
        EXPECT_TRUE(kernel.whole(id)) << id;
        EXPECT_EQ(query_int(row("fd_delete", id)), 0) << id;
        EXPECT_EQ(query_int(row("fd_version", id)), centre_version_of(id)) << id;
        EXPECT_EQ(query_text(row("fd_tag_name", id)), kernel.tags.at(id).name) << id;
    }
};

// Five tags of one kind are deleted, then revived. The kernel refuses only the first of them. The
// other four arrive whole in the same pass, while the refused one's row stays deleted until it is
// taken.
TEST_P(RevivedTags, OnlyTheOneTheKernelRefusesIsCountedAndTheOthersArriveAtOnce) {
    start_peer(mixed_tags(300));
    tag_pass();
    const uint32_t f = GetParam().first;
    const std::vector<uint32_t> ids = {f, f + 2, f + 4, f + 6, f + 8};
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id : ids) d.delete_tag(id);
    });
    tag_pass();
    const auto bring_back = [&](const std::string& suffix) {
        peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
            for (uint32_t id : ids)
                d.change_tag(id, [&](ccpeer::PeerTag& t) {
                    ccpeer::tag_common(t).is_delete = 0;
                    ccpeer::tag_common(t).tag_name += suffix;
                });
        });
    };
    bring_back("-back");
    kernel.refuse_add_ids = {ids[0]};
    tag_pass();
    for (size_t i = 1; i < ids.size(); ++i) expect_arrived(ids[i]);
    EXPECT_FALSE(kernel.whole(ids[0]));
    EXPECT_EQ(query_int(row("fd_delete", ids[0])), 1) << "its row waits with its change";

    // The refused tag holds the stored version below its change for the whole bound. Only the pass
    // after the bound logs it as given up and lets the version catch up.
    for (uint32_t pass = 2; pass <= kRefusalHoldPasses; ++pass) {
        tag_pass();
        ASSERT_LT(stored_version(MODULE_TAG_UPDATE), peer_tag_version()) << "pass " << pass;
    }
    EXPECT_TRUE(given_up_ids("tag changes").empty());
    tag_pass();
    EXPECT_EQ(given_up_ids("tag changes"), std::set<uint32_t>{ids[0]});
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());

    // Once the kernel takes it, its next change at the centre adds it whole.
    kernel.refuse_add_ids.clear();
    // After the kernel accepts it again, the tag's next change at the centre adds it whole.
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.change_tag(ids[0], [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name += "-again"; });
    });
    tag_pass();
    expect_arrived(ids[0]);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// The first id of each kind's block of 50 in mixed_tags(300).
INSTANTIATE_TEST_SUITE_P(Kinds, RevivedTags,
                         ::testing::Values(RevivedCase{"Pt", 1}, RevivedCase{"Am", 51}, RevivedCase{"St", 101},
                                           RevivedCase{"Ca", 151}, RevivedCase{"Spc", 201}),
                         [](const ::testing::TestParamInfo<RevivedCase>& info) { return std::string(info.param.name); });

// The kernel's link lost in more passes than the bound, on each path that gives it tags,
// then holding: nothing it was not given counts toward the bound.
struct LostLinkCase {
    const char* name;
    // Revived tags are deleted and then brought back; Changed tags are live tags edited; New tags
    // are ids above 300.
    enum class Tags { Revived, Changed, New } tags;
    bool on_update;  // the update loses the link, else the add (and the replay)
};

void PrintTo(const LostLinkCase& c, std::ostream* os) { *os << c.name; }

class LostKernelLink : public Scheduler, public ::testing::WithParamInterface<LostLinkCase> {};

// The kernel's link error is not a refusal, so no pass may count it toward the bound, however many
// passes it lasts.
TEST_P(LostKernelLink, NeverCountsTowardTheBoundAndTheTagsArriveOnceItHolds) {
    const LostLinkCase& c = GetParam();
    using Tags = LostLinkCase::Tags;
    start_peer(mixed_tags(300));
    tag_pass();
    // st tags, so that an add has a kind part to give too.
    std::vector<uint32_t> ids = {101, 103, 105};
    if (c.tags == Tags::Revived) {
        peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
            for (uint32_t id : ids) d.delete_tag(id);
        });
        tag_pass();
    }
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        if (c.tags == Tags::New) {
            ids = {301, 302, 303};
            for (uint32_t id : ids) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::St, id, id, d));
            return;
        }
        for (uint32_t id : ids)
            d.change_tag(id, [](ccpeer::PeerTag& t) {
                ccpeer::tag_common(t).is_delete = 0;
                ccpeer::tag_common(t).tag_name += "-x";
            });
    });
    (c.on_update ? kernel.update_link_error : kernel.add_link_error) = DNAPI_ERR_LINK_DOWN;
    const auto as_at_the_centre = [&](uint32_t id) {
        const uint32_t v =
            peer->centre().with([id](ccpeer::CcPeerDataSet& d) { return ccpeer::tag_common(*d.find_tag(id)).version; });
        return kernel.whole(id) && kernel.tags.at(id).version == v;
    };
    // Four passes more than the bound, so counting these passes would already have given the tags
    // up.
    constexpr uint32_t kLostPasses = kRefusalHoldPasses + 4;
    for (uint32_t pass = 1; pass <= kLostPasses; ++pass) {
        tag_pass();
        for (uint32_t id : ids) ASSERT_FALSE(as_at_the_centre(id)) << "tag " << id << ", pass " << pass;
    }
    EXPECT_TRUE(captured_lines_with("given up").empty());

    // With the link back, a single pass brings every tag in, at the centre's version, with an
    // empty journal and nothing given up.
    kernel.update_link_error = kernel.add_link_error = 0;
    tag_pass();
    EXPECT_TRUE(captured_lines_with("given up").empty());
    for (uint32_t id : ids) {
        const std::string row = " from T_Tag where fd_tag_id = " + std::to_string(id);
        EXPECT_TRUE(as_at_the_centre(id)) << id;
        EXPECT_EQ(kernel.tags.at(id).name, query_text("select fd_tag_name" + row)) << id;
        EXPECT_EQ(query_int("select fd_delete" + row), 0) << id;
    }
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(journal_record().obj, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LostKernelLink,
    ::testing::Values(LostLinkCase{"AddOfRevivedTags", LostLinkCase::Tags::Revived, false},
                      LostLinkCase{"UpdateOfRevivedTags", LostLinkCase::Tags::Revived, true},
                      LostLinkCase{"UpdateOfChangedTags", LostLinkCase::Tags::Changed, true},
                      LostLinkCase{"AddAndReplayOfNewTags", LostLinkCase::Tags::New, false}),
    [](const ::testing::TestParamInfo<LostLinkCase>& info) { return std::string(info.param.name); });

// Two changes are refused on every pass. The count runs per change, so 30 being accepted later
// does not reset 20's count.
TEST_F(Scheduler, ALastingRefusalIsCountedChangeByChangeThenGivenUpAfterTheBound) {
    start_peer(mixed_tags(300));
    tag_pass();
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id : {20u, 30u})
            d.change_tag(id, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name += "-x"; });
    });
    kernel.refuse_update = {20, 30};
    for (int pass = 1; pass <= 5; ++pass) tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), before);

    // 30 goes in; 20 keeps its count, whatever its neighbours do.
    kernel.refuse_update.erase(30);
    // A new link at the centre must wait as long as the tag version is held.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) { d.put_tag_link({987654, 40, 1}); });
    const int link_passes = kernel.tag_link_calls;
    for (uint32_t pass = 6; pass <= kRefusalHoldPasses; ++pass) {
        tag_pass();
        ASSERT_EQ(stored_version(MODULE_TAG_UPDATE), before) << "pass " << pass;
    }
    EXPECT_EQ(kernel.tags.at(30).name.substr(kernel.tags.at(30).name.size() - 2), "-x");
    EXPECT_EQ(kernel.tag_link_calls, link_passes) << "links wait while the version is held";
    EXPECT_TRUE(captured_lines_with("given up").empty());

    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    const auto given_up = captured_lines_with("given up");
    ASSERT_EQ(given_up.size(), 1u);
    EXPECT_EQ(given_up[0].level, LOG_ERROR);
    // 20's change came first after the sync, so its key is 20@before+1; 30's never appears.
    EXPECT_NE(given_up[0].text.find(": 20@" + std::to_string(before + 1)), std::string::npos) << given_up[0].text;
    EXPECT_EQ(given_up[0].text.find("30@"), std::string::npos);
    EXPECT_EQ(kernel.tag_link_calls, link_passes + 1) << "the tag-link pass runs again";
    EXPECT_EQ(rows("t_tagresourcegroup where fd_id = 987654"), 1);
    // The store kept what the kernel holds.
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 20"), kernel.tags.at(20).name);
}

// Changes of one version that fill more than a window, refused for good.
struct LastingRefusalCase {
    const char* name;
    // Changing tags 1-250 to one version gives a change set larger than one window of 100.
    uint32_t last;                   // tags 1 to last change to one version
    std::set<uint32_t> refused;      // empty: every one of them
    // The fake kernel ends its call at the first refusal, as the real kernel's call does.
    bool stops_at_refusal;           // the kernel's call ends at a refusal, as the real one's does
};

void PrintTo(const LastingRefusalCase& c, std::ostream* os) { *os << c.name; }

class LastingRefusals : public Scheduler, public ::testing::WithParamInterface<LastingRefusalCase> {};

TEST_P(LastingRefusals, AreGivenUpWithinTheBoundWhateverWindowsTheyFill) {
    const LastingRefusalCase& c = GetParam();
    start_peer(mixed_tags(300));
    tag_pass();
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.change_tags_to_one_version(1, c.last);
        d.put_tag_link({987655, 260, 1});
    });
    std::set<uint32_t> refused = c.refused;
    // An empty refused set means every tag from 1 to last is refused.
    for (uint32_t id = 1; c.refused.empty() && id <= c.last; ++id) refused.insert(id);
    kernel.refuse_update = refused;
    kernel.stop_at_refusal = c.stops_at_refusal;
    for (uint32_t pass = 1; pass <= kRefusalHoldPasses; ++pass) {
        tag_pass();
        ASSERT_EQ(stored_version(MODULE_TAG_UPDATE), before) << "pass " << pass;
        if (pass > 1) continue;
        for (uint32_t id = 1; id <= c.last; ++id)
            ASSERT_EQ(kernel.tags.at(id).version, refused.count(id) ? id : before + 1) << "tag " << id;
    }
    EXPECT_TRUE(given_up_ids("tag changes").empty());
    EXPECT_FALSE(kernel.tag_links.count({260, 1})) << "links wait while the version is held";

    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(given_up_ids("tag changes"), refused);
    EXPECT_TRUE(kernel.tag_links.count({260, 1}));
    EXPECT_EQ(rows("t_tagresourcegroup where fd_id = 987655"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LastingRefusals,
    ::testing::Values(LastingRefusalCase{"EveryChangeOf250InOneVersion", 250, {}, false},
                      LastingRefusalCase{"TwoOf250WhereTheKernelStopsAtARefusal", 250, {120, 180}, true}),
    [](const ::testing::TestParamInfo<LastingRefusalCase>& info) { return std::string(info.param.name); });

// New tags 301-310 (pt) and 311-320 (st). The kernel never takes 303 or 315, and each holds the
// walk for its own bound.
TEST_F(Scheduler, ANewTagRefusedForGoodIsGivenUpAndTheRestOfItsBatchAndTheWalkGoOn) {
    start_peer(mixed_tags(300));
    tag_pass();
    // Ten point tags, then ten st tags; one of each the kernel never takes.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id = 301; id <= 320; ++id)
            d.put_tag(ccpeer::generate_tag(id <= 310 ? ccpeer::TagKind::Pt : ccpeer::TagKind::St, id, id, d));
    });
    kernel.refuse_add_ids = {303, 315};
    const uint32_t v303 =
        peer->centre().with([](ccpeer::CcPeerDataSet& d) { return ccpeer::tag_common(*d.find_tag(303)).version; });
    // The pt batch is journalled with 303 refused, so the walk does not reach 311.
    tag_pass();
    ASSERT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT);
    ASSERT_EQ(kernel.tags.count(311), 0u);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.change_tag(5, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name = "renamed"; });
        d.put_tag_link({987656, 40, 1});
    });
    // The journal blocks everything: the rename of tag 5 and the new link wait until 303 is given
    // up.
    for (uint32_t pass = 2; pass <= kRefusalHoldPasses; ++pass) {
        tag_pass();
        ASSERT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT) << "pass " << pass;
        ASSERT_EQ(kernel.tags.count(311), 0u) << "the walk waits, pass " << pass;
    }
    EXPECT_TRUE(given_up_ids("new tags").empty());
    EXPECT_NE(kernel.tags.at(5).name, "renamed") << "changes wait behind the journal";

    // The 11th pass gives 303 up: the rest of its batch, the change and the next run go on,
    // until 315 in that run holds the walk for its own bound.
    tag_pass();
    EXPECT_EQ(given_up_ids("new tags"), std::set<uint32_t>{303});
    EXPECT_EQ(captured_lines_with(" 303@" + std::to_string(v303)).size(), 1u);
    for (uint32_t id : {301u, 302u, 304u, 310u, 311u, 314u}) EXPECT_EQ(kernel.tags.count(id), 1u) << id;
    EXPECT_EQ(kernel.tags.count(303), 0u);
    EXPECT_FALSE(kernel.whole(315));
    EXPECT_FALSE(kernel.whole(316)) << "its point part only";
    EXPECT_EQ(kernel.tags.at(5).name, "renamed");
    for (uint32_t pass = 2; pass <= kRefusalHoldPasses; ++pass) tag_pass();
    EXPECT_FALSE(kernel.whole(316));
    EXPECT_FALSE(kernel.tag_links.count({40, 1}));

    tag_pass();
    EXPECT_EQ(given_up_ids("new tags"), (std::set<uint32_t>{303, 315}));
    for (uint32_t id = 316; id <= 320; ++id) EXPECT_TRUE(kernel.whole(id)) << id;
    // Of 320 tags, 303 and 315 are missing, which gives 318 live.
    EXPECT_EQ(kernel.live_tags(), 318u);
    EXPECT_FALSE(kernel.whole(315)) << "its point part only";
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_TRUE(kernel.tag_links.count({40, 1})) << "the tag-link pass runs again";
    // The rows of the tags given up say what the centre holds, so only their next change
    // is applied again.
    EXPECT_EQ(query_int("select fd_version from T_Tag where fd_delete = 0 and fd_tag_id = 303"), v303);
    EXPECT_TRUE(journal_record().obj == 0);

    // Their next changes add them whole: 303 the kernel lacks, 315 lacks its st part.
    kernel.refuse_add_ids.clear();
    // Now that the kernel accepts them, their next changes add 303 whole and give 315 its missing
    // st part.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id : {303u, 315u})
            d.change_tag(id, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name = "taken"; });
    });
    tag_pass();
    for (uint32_t id : {303u, 315u}) {
        ASSERT_TRUE(kernel.whole(id)) << id;
        EXPECT_EQ(kernel.tags.at(id).name, "taken");
        EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = " + std::to_string(id)), "taken");
    }
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// A kernel that refuses whichever tag comes first in an add: once the first is given up,
// what it still refuses of the batch goes with it, so the batch waits the bound only once.
TEST_F(Scheduler, ABatchWhoseFirstTagIsRefusedEveryTimeWaitsTheBoundOnce) {
    // The helper has already run the full bound of passes on batch 301-310.
    ASSERT_NO_FATAL_FAILURE(new_batch_refused_for_the_bound());
    EXPECT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.change_tag(5, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name = "renamed"; });
    });
    tag_pass();
    // Once the first tag is given up, everything the kernel still refuses in the batch goes with
    // it, so all ten are given up in this single pass.
    EXPECT_EQ(given_up_ids("new tags"), (std::set<uint32_t>{301, 302, 303, 304, 305, 306, 307, 308, 309, 310}));
    EXPECT_EQ(journal_record().obj, 0);
    EXPECT_EQ(kernel.tags.at(5).name, "renamed");
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// A journal that cannot be read is not taken as empty: the pass waits, and neither the
// batch nor the count of its refusals is lost.
TEST_F(Scheduler, AJournalThatCannotBeReadHoldsTheTagPassAndKeepsItsRefusalCounts) {
    // The batch has already waited out the bound.
    ASSERT_NO_FATAL_FAILURE(new_batch_refused_for_the_bound());
    ASSERT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT);

    // Its descriptor write-only for one pass: it is sized, but not read.
    const int write_only = ::open(journal_.c_str(), O_WRONLY);
    ASSERT_GE(write_only, 0);
    const int readable = ::dup(g_sync_log_fd);
    ASSERT_GE(readable, 0);
    ASSERT_GE(::dup2(write_only, g_sync_log_fd), 0);
    const int replays = kernel.restore_once;
    peer->reset_stats();
    // An unreadable journal is not taken as empty: the pass fails without a replay and without
    // querying versions for a batch it could not read.
    EXPECT_NE(sched().SyncTag(), 0u);
    ASSERT_GE(::dup2(readable, g_sync_log_fd), 0);
    ::close(readable);
    ::close(write_only);
    EXPECT_EQ(kernel.restore_once, replays);
    EXPECT_EQ(peer->stats().sync_count(MODULE_TAG_ADD), 0u) << "versions asked for a batch not read";
    EXPECT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT);

    // With the descriptor readable again, the next pass gives the whole batch up.
    tag_pass();
    EXPECT_EQ(given_up_ids("new tags"), (std::set<uint32_t>{301, 302, 303, 304, 305, 306, 307, 308, 309, 310}))
        << "the refusals were counted afresh";
    EXPECT_EQ(journal_record().obj, 0);
}

// Resetting the stored version to 0 makes the pass walk every changed-tag window. Each tag is
// already in step, so the kernel gets no update, yet the version still reaches the centre's.
TEST_F(Scheduler, WindowsWhoseTagsAreInStepMoveTheVersionOn) {
    start_peer(mixed_tags(300));
    tag_pass();
    // A lost version row: every tag is in step, only the version is behind.
    ASSERT_EQ(cfg_db_modify_version_by_moduletype(MODULE_TAG_UPDATE, 0), 0u);
    const int updates = kernel.updates;
    EXPECT_EQ(sched().SyncTag(), 0u);
    EXPECT_EQ(kernel.updates, updates);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// When the stored versions equal the centre's, the security and alarm-group passes send no query
// and make no kernel call.
TEST_F(Scheduler, EqualSecurityAndAlarmGroupVersionsAskNothingMore) {
    start_peer(mixed_tags(10));
    tag_pass();
    sched().SyncAmGroup();
    peer->reset_stats();
    const int calls = kernel.security_calls + kernel.am_group_calls;
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_EQ(sched().SyncAmGroup(), 0u);
    EXPECT_EQ(peer->stats().sync_count(0), 0u);
    EXPECT_EQ(kernel.security_calls + kernel.am_group_calls, calls);
}

// When the kernel refuses a set, the tables and the version stay empty, so the next pass starts
// that set from scratch.
TEST_F(Scheduler, KernelRefusalsLeaveTablesAndVersionsForTheNextPass) {
    start_peer(mixed_tags(10));
    kernel.am_group_result = 117001;
    kernel.security_result = 117002;
    sched().SyncAmGroup();
    EXPECT_EQ(sched().SyncSecurity(), 117002u);
    EXPECT_EQ(rows("t_alarm_group"), 0);
    EXPECT_EQ(rows("T_USER"), 0);
    EXPECT_EQ(stored_version(MODULE_AM_GROUP), 0u);
    EXPECT_EQ(stored_version(MODULE_SECURITY), 0u);

    kernel.am_group_result = 0;
    kernel.security_result = 0;
    sched().SyncAmGroup();
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_GT(rows("t_alarm_group"), 0);
    EXPECT_GT(rows("T_USER"), 0);
}

// The tag-link pass waits until the tag version is in step. After the tags arrive, the kernel's
// 119686 is treated as success, so the rows and the version are stored.
TEST_F(Scheduler, TagLinksWaitForTheTagVersionAndTreat119686AsDone) {
    start_peer(mixed_tags(100));
    EXPECT_EQ(sched().SyncResourceGroupForTag(), 0u);
    EXPECT_EQ(kernel.tag_link_calls, 0) << "tags not in step yet";
    EXPECT_FALSE(captured_lines_with("Waiting for the tag to be updated").empty());

    ASSERT_EQ(sched().SyncTag(), 0u);
    kernel.tag_link_result = 119686;
    EXPECT_EQ(sched().SyncResourceGroupForTag(), 0u);
    EXPECT_EQ(rows("t_tagresourcegroup"), 10);
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP),
              *peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.max_version(MODULE_TAG_RESOURCEGROUP); }));
}

TEST_F(Scheduler, TagLinksWaitForATagPassThatAddedEveryNewTag) {
    start_peer(mixed_tags(100));
    tag_pass();
    // New tags with a link to one of them, then an old tag changed last: the changed-tag
    // step brings the stored version to the centre's before any new tag is added.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        // The changed tag comes last, so the changed-tag step can bring the stored version up to
        // the centre's before any new tag is added.
        for (uint32_t id = 101; id <= 250; ++id) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, d));
        d.put_tag_link({5001, 240, 1});
        d.change_tag(5, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name += "-x"; });
    });
    // The second new-tag query fails once: the pass ends with tag 240 still to come.
    ccpeer::FaultRule fail_walk;
    fail_walk.proto_class = 1;
    fail_walk.cmd = 0;
    fail_walk.module = MODULE_TAG_ADD;
    // The first new-tag query passes and the second fails, so tags above the first window, 240
    // among them, do not arrive in this pass.
    fail_walk.skip = 1;
    fail_walk.code = 117700;
    peer->add_fault(fail_walk);
    tag_pass();
    ASSERT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    ASSERT_EQ(kernel.tags.count(240), 0u);
    const uint32_t links_before = stored_version(MODULE_TAG_RESOURCEGROUP);
    // The tag version is in step, but a new tag is still to come, so the link to 240 is neither
    // sent nor given up.
    EXPECT_FALSE(kernel.tag_links.count({240, 1}));

    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 250u);
    EXPECT_TRUE(kernel.tag_links.count({240, 1})) << "the link was not given up";
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup where fd_id=5001"), 1);
    EXPECT_NE(stored_version(MODULE_TAG_RESOURCEGROUP), links_before);
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP),
              *peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.max_version(MODULE_TAG_RESOURCEGROUP); }));
}

// A link to a deleted tag is final and stored at once. A link to id 100000, beyond every id
// served, may yet see its tag arrive, so it is left out for TagLinkHolds::kPasses passes before it
// is given up and stored.
TEST_F(Scheduler, ALinkToATagThatMayStillComeIsHeldForABoundedNumberOfPasses) {
    start_peer(mixed_tags(100));
    tag_pass();
    ASSERT_EQ(kernel.live_tags(), 100u);
    const uint32_t before = stored_version(MODULE_TAG_RESOURCEGROUP);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.delete_tag(40);
        d.put_tag_link({5001, 40, 1});    // to a tag deleted at the centre: final
        d.put_tag_link({5002, 100000, 1});  // past every id the centre has served
    });
    const auto link_row = [&](uint32_t id) {
        return query_int("select count(*) from t_tagresourcegroup where fd_id=" + std::to_string(id));
    };
    for (uint32_t pass = 1; pass <= TagLinkHolds::kPasses; ++pass) {
        tag_pass();
        ASSERT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP), before) << "pass " << pass;
        ASSERT_EQ(link_row(5002), 0) << "left out, so that the next pass sends it again";
        ASSERT_EQ(link_row(5001), 1);
    }
    EXPECT_TRUE(captured_lines_with("given up").empty());
    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP),
              *peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.max_version(MODULE_TAG_RESOURCEGROUP); }));
    EXPECT_EQ(link_row(5002), 1);
    const auto given_up = captured_lines_with("given up");
    ASSERT_EQ(given_up.size(), 1u);
    EXPECT_EQ(given_up[0].level, LOG_ERROR);
    EXPECT_NE(given_up[0].text.find("id 5002, tag 100000, group 1"), std::string::npos) << given_up[0].text;

    const int calls = kernel.tag_link_calls;
    tag_pass();
    // Once the link is given up the link version is in step, so the next pass has nothing to send.
    EXPECT_EQ(kernel.tag_link_calls, calls) << "given up, the version is in step";
}

// Pointing Tezora at a missing directory makes the tag-link pass unable to write its pending
// record. The tags still arrive, but the kernel is not given links that could not be recorded.
TEST_F(Scheduler, ATagLinkPassThatCannotRecordWhatItSendsLeavesTheKernelAlone) {
    start_peer(mixed_tags(50));
    ::setenv("Tezora", (dir_ + "/missing").c_str(), 1);
    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 50u);
    EXPECT_EQ(kernel.tag_link_calls, 0);
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP), 0u);

    ::setenv("Tezora", dir_.c_str(), 1);
    tag_pass();
    EXPECT_EQ(kernel.tag_link_calls, 1);
    EXPECT_EQ(rows("t_tagresourcegroup"), static_cast<int64_t>(kernel.tag_links.size()));
    // The pending record is removed when the link version is stored.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/sync_set_tag_links")) << "cleared with the version";
}

// A kernel connect failure ends the link pass with the kernel's code and stores nothing.
TEST_F(Scheduler, AKernelLinkFailureInTheTagLinkPassIsReturned) {
    start_peer(mixed_tags(20));
    ASSERT_EQ(sched().SyncTag(), 0u);
    kernel.connect_result = 117100;
    EXPECT_EQ(sched().SyncResourceGroupForTag(), 117100u);
    EXPECT_EQ(rows("t_tagresourcegroup"), 0);
}

TEST_F(Scheduler, ReadGroupRetriesOnlyWhileTheCentreRefuses) {
    start_peer(mixed_tags(10));
    // The centre refuses, so the first read-group sync at start-up fails and the start-up journal
    // restore still runs once.
    peer->add_fault({ccpeer::FaultKind::Refuse, 1, 5, 117700});
    g_nSyncPeriod = 3600;
    sched().StartTimerSvc();
    EXPECT_EQ(kernel.read_group_calls, 0);
    EXPECT_EQ(kernel.restores, 1);
    // The retry comes 3 s later and succeeds; nothing re-arms it.
    io.run_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(kernel.read_group_calls, 1);
    EXPECT_EQ(kernel.read_group, 9u);
    sched().StopTimerSvc();
    // The io context must be restarted after running out of work before it can run again.
    io.restart();
    const auto t0 = std::chrono::steady_clock::now();
    io.run_for(std::chrono::seconds(10));
    // With every wait cancelled there is no work left, so run_for returns long before 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "every wait cancelled";
    EXPECT_TRUE(captured_lines_with("handle_sync_tag_timeout").empty()) << "a cancelled wait is no failure";
    EXPECT_TRUE(captured_lines_with("handle_read_group_timeout").empty());
}

// Ids and versions are unsigned 32-bit values: one above 2^31 is logged as it stands.
TEST_F(Scheduler, AReadGroupIdAbove2To31IsLoggedUnsigned) {
    // 3000000000 exceeds 2^31, so a signed print would show -1294967296; the log must show the id
    // as it stands.
    auto data = mixed_tags(10);
    data.set_read_group_id(3000000000u);
    start_peer(std::move(data));
    ASSERT_EQ(sched().SyncReadGroupID(), 0u);
    EXPECT_EQ(kernel.read_group, 3000000000u);
    EXPECT_EQ(1u, captured_lines_with("Get groupID=3000000000").size());
    EXPECT_TRUE(captured_lines_with("Get groupID=-").empty());
}

TEST_F(Scheduler, APassThatThrowsIsLoggedAndItsTimerRearmed) {
    start_peer(mixed_tags(10));
    kernel.throw_on_connect = true;
    // A period of 0 makes the re-armed timer expire at once, so run_one_for runs exactly that
    // pass.
    g_nSyncPeriod = 0;
    tag_pass();
    EXPECT_FALSE(captured_lines_with("threw").empty());
    kernel.throw_on_connect = false;
    io.run_one_for(std::chrono::seconds(5));  // the re-armed pass
    EXPECT_EQ(kernel.live_tags(), 10u);
}

// Tags come in windows of 100. Setting the stop flag after the first add lets that batch finish,
// journal included, and the walk ends before the next window's query.
TEST_F(Scheduler, AStopDuringACatchUpEndsAtTheNextWindow) {
    start_peer(mixed_tags(1000, 100));
    kernel.after_add = [] { g_nStopFlag = 1; };
    EXPECT_EQ(sched().SyncTag(), 0u);
    EXPECT_EQ(kernel.live_tags(), 100u);
    EXPECT_EQ(journal_record().obj, 0) << "the batch that ran was finished";
    EXPECT_EQ(queries(MODULE_TAG_ADD), 1u);
}

// Changes at the centre after a first sync of 400 tags: `before` distinct ones (one
// version each) from id `before_from`, then a bulk edit of `shared` tags from id
// `shared_from` to one version, then `after` distinct ones following those.
struct SharedVersionCase {
    const char* name;
    // Counts of changes made before, inside and after the shared version, with the ids where they
    // begin.
    uint32_t before_from, before, shared_from, shared, after;
    // The number of changed-tag queries the pass should send.
    size_t queries;
    bool descending = false;  // the centre lists the changes of one version by descending id
};

void PrintTo(const SharedVersionCase& c, std::ostream* os) { *os << c.name; }

class SharedVersions : public Scheduler, public ::testing::WithParamInterface<SharedVersionCase> {};

// Every tag must reach the centre's version through the fewest windows. Distinct versions cost a
// window of 100 each; for example, 250 distinct changes need queries of 100, 100 and 50.
TEST_P(SharedVersions, EveryChangeArrivesAndDistinctOnesCostAWindowOfHundredEach) {
    const SharedVersionCase& c = GetParam();
    start_peer(mixed_tags(400));
    tag_pass();
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.set_version_order_descending(c.descending);
        for (uint32_t id = c.before_from; id < c.before_from + c.before; ++id) d.change_tag(id, [](ccpeer::PeerTag&) {});
        if (c.shared != 0) d.change_tags_to_one_version(c.shared_from, c.shared_from + c.shared - 1);
        const uint32_t next = c.shared_from + c.shared;
        for (uint32_t id = next; id < next + c.after; ++id) d.change_tag(id, [](ccpeer::PeerTag&) {});
    });
    peer->reset_stats();
    tag_pass();
    EXPECT_EQ(queries(MODULE_TAG_UPDATE), c.queries);
    for (uint32_t t = 1; t <= 400; ++t) {
        const uint32_t want =
            peer->centre().with([t](ccpeer::CcPeerDataSet& d) { return ccpeer::tag_common(*d.find_tag(t)).version; });
        ASSERT_EQ(kernel.tags.at(t).version, want) << "tag " << t;
        ASSERT_EQ(query_int("select fd_version from T_Tag where fd_tag_id=" + std::to_string(t)), want) << "tag " << t;
    }
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SharedVersions,
    ::testing::Values(SharedVersionCase{"OneVersionThenThatVersionAlone", 1, 0, 1, 250, 0, 2},
                      SharedVersionCase{"OneVersionAmongDistinctOnes", 1, 50, 51, 250, 50, 4},
                      SharedVersionCase{"Distinct250", 1, 250, 1, 0, 0, 3},
                      SharedVersionCase{"Distinct5", 1, 5, 1, 0, 0, 1},
                      SharedVersionCase{"AFullWindowEndingOnASharedVersion", 1, 99, 100, 3, 0, 2},
                      SharedVersionCase{"LowerIdsAfterAHigherOne", 390, 1, 1, 250, 0, 3},
                      SharedVersionCase{"OneVersionByDescendingId", 1, 0, 1, 250, 0, 2, true},
                      SharedVersionCase{"OneVersionAmongDistinctOnesByDescendingId", 1, 50, 51, 250, 50, 4, true},
                      SharedVersionCase{"AFullWindowEndingOnASharedVersionByDescendingId", 1, 99, 100, 3, 0, 2, true}),
    [](const ::testing::TestParamInfo<SharedVersionCase>& info) { return std::string(info.param.name); });

// A bulk edit of more tags than one version is read for: the node's tags are read again by
// id through the new-tag query, whose answer carries deleted tags too, as a real centre's does.
struct BulkCase {
    const char* name;
    bool descending;
    bool deleting;
};

void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.name; }

class BulkVersions : public Scheduler, public ::testing::WithParamInterface<BulkCase> {
protected:
    // Tags come in blocks of 500 per kind, so ids 1501-2000 are ca tags.
    static constexpr uint32_t kTags = 2600;  // more than kOneVersionLimit
    void SetUp() override {
        Scheduler::SetUp();
        start_peer(mixed_tags(kTags, 500));
        peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
            d.set_version_order_descending(GetParam().descending);
            // The new-tag answers carry deleted tags, so reading the node's tags by id also
            // returns deletions.
            d.set_new_tags_with_deleted(true);
        });
        tag_pass();
        ASSERT_EQ(kernel.live_tags(), kTags);
    }
    // Kernel and store hold every tag at the centre's version, deleted where it is.
    void expect_in_step() {
        for (uint32_t t = 1; t <= kTags; ++t) {
            const auto [version, deleted] = peer->centre().with([t](ccpeer::CcPeerDataSet& d) {
                const auto& c = ccpeer::tag_common(*d.find_tag(t));
                return std::make_pair(c.version, c.is_delete == 1);
            });
            ASSERT_EQ(kernel.tags.at(t).version, version) << "tag " << t;
            ASSERT_EQ(kernel.tags.at(t).deleted, deleted) << "tag " << t;
            ASSERT_EQ(query_int("select fd_version from T_Tag where fd_tag_id=" + std::to_string(t)), version)
                << "tag " << t;
        }
        EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    }
};

// Ids 1-2500 go to one version and 2600 to a later one. The update queries are a full window, that
// version up to the limit, and the next version. The limit is exceeded, so all 2600 tags are read
// again by id, 100 per query, which makes 26.
TEST_P(BulkVersions, EveryTagOfAVersionBeyondTheLimitArrivesReadById) {
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.change_tags_to_one_version(1, kTags - 100, GetParam().deleting);
        d.change_tag(kTags, [](ccpeer::PeerTag&) {});  // and a change of its own version after it
    });
    peer->reset_stats();
    tag_pass();
    EXPECT_EQ(queries(MODULE_TAG_UPDATE), 3u) << "a full window, that version up to the limit, the next version";
    EXPECT_EQ(queries(MODULE_TAG_ADD), kTags / 100) << "the node's tags by id, 100 a query";
    expect_in_step();

    peer->reset_stats();
    tag_pass();
    EXPECT_EQ(queries(MODULE_TAG_UPDATE) + queries(MODULE_TAG_ADD), 0u) << "nothing left to ask";
}

// Refusing 1550 during the read by id holds the stored version below that bulk version. 1549 went
// in at before + 1, while 1550 keeps its generated version, equal to its id.
TEST_P(BulkVersions, ARefusalWhileReadingByIdHoldsTheStoredVersionBelowIt) {
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) { d.change_tags_to_one_version(1, kTags, GetParam().deleting); });
    kernel.refuse_update.insert(1550);
    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), before);
    EXPECT_EQ(kernel.tags.at(1549).version, before + 1) << "the tags before it went in";
    EXPECT_EQ(kernel.tags.at(1550).version, 1550u);

    kernel.refuse_update.clear();
    tag_pass();
    expect_in_step();
}

// Refusals in three different windows of the read by id. The read goes on past each refusal, the
// version stays held for the bound, and after it exactly these three are given up at their old
// versions.
TEST_P(BulkVersions, LastingRefusalsInSeveralWindowsOfTheReadByIdAreGivenUpWithinTheBound) {
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) { d.change_tags_to_one_version(1, kTags, GetParam().deleting); });
    const std::set<uint32_t> refused = {150, 1550, 2550};
    kernel.refuse_update = refused;
    for (uint32_t pass = 1; pass <= kRefusalHoldPasses; ++pass) {
        tag_pass();
        ASSERT_EQ(stored_version(MODULE_TAG_UPDATE), before) << "pass " << pass;
    }
    EXPECT_EQ(kernel.tags.at(kTags).version, peer_tag_version()) << "the read by id goes on past a refusal";
    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(given_up_ids("tag changes"), refused);
    for (uint32_t id : refused) EXPECT_EQ(kernel.tags.at(id).version, id);
}

INSTANTIATE_TEST_SUITE_P(Windows, BulkVersions,
                         ::testing::Values(BulkCase{"Edit", false, false}, BulkCase{"EditByDescendingId", true, false},
                                           BulkCase{"Deletion", false, true}),
                         [](const ::testing::TestParamInfo<BulkCase>& info) { return std::string(info.param.name); });

// A read by id that meets tags the kernel lacks whole, while the kernel's link is lost
// in more passes than the bound: the whole adds it could not give count for nothing.
class BulkVersionsLostLink : public BulkVersions {};

// The kernel lacks tag 150 and the ca part of 1550, so the read by id must add them whole. With
// the add link down, those adds count for nothing, however many passes pass.
TEST_P(BulkVersionsLostLink, TheAddsOfTagsTheKernelLacksAreNeverGivenUp) {
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    kernel.tags.erase(150);             // lost by the kernel, live in the store
    kernel.tags.at(1550).part = false;  // a ca tag that lost its ca part
    peer->centre().with([&](ccpeer::CcPeerDataSet& d) { d.change_tags_to_one_version(1, kTags); });
    kernel.add_link_error = DNAPI_ERR_LINK_DOWN;
    for (uint32_t pass = 1; pass <= kRefusalHoldPasses + 4; ++pass) {
        tag_pass();
        ASSERT_EQ(stored_version(MODULE_TAG_UPDATE), before) << "pass " << pass;
    }
    EXPECT_EQ(kernel.tags.count(150), 0u);
    EXPECT_TRUE(captured_lines_with("given up").empty());

    kernel.add_link_error = 0;
    tag_pass();
    EXPECT_TRUE(captured_lines_with("given up").empty());
    EXPECT_TRUE(kernel.whole(150));
    EXPECT_TRUE(kernel.whole(1550));
    expect_in_step();
}

INSTANTIATE_TEST_SUITE_P(Windows, BulkVersionsLostLink, ::testing::Values(BulkCase{"Edit", false, false}),
                         [](const ::testing::TestParamInfo<BulkCase>& info) { return std::string(info.param.name); });

// 250 tags at one version are read in that version's own window, and 180 lies past the first 100.
// Its refusal holds the stored version below the shared version, while the other tags go in.
TEST_F(Scheduler, ARefusalInsideASharedVersionHoldsTheStoredVersionBelowIt) {
    start_peer(mixed_tags(300));
    tag_pass();
    const uint32_t before = stored_version(MODULE_TAG_UPDATE);
    peer->centre().with([](ccpeer::CcPeerDataSet& d) { d.change_tags_to_one_version(1, 250); });
    kernel.refuse_update.insert(180);  // read in the version's own window, past the first 100
    tag_pass();
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), before);
    EXPECT_EQ(kernel.tags.at(250).version, before + 1) << "the others went in";

    kernel.refuse_update.clear();
    tag_pass();
    // Once 180 is accepted, that version is complete and stored.
    EXPECT_EQ(kernel.tags.at(180).version, before + 1);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), before + 1);
}

// The centre claims ids up to 1005030 but serves only 1-50 and 5001-5030. The walk crosses the gap
// within the data, then covers the rest of the claimed range in part, so it needs 3 queries, not
// thousands.
TEST_F(Scheduler, AHighestIdFarAboveTheLastTagCostsAtMostTwoIdQueries) {
    auto data = mixed_tags(50);
    for (uint32_t id = 5001; id <= 5030; ++id) data.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, data));
    data.set_max_tag_id_override(1005030);
    start_peer(std::move(data));
    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 80u) << "the gap of thousands inside the data is crossed";
    EXPECT_EQ(g_nMaxTagID, 5030u);
    EXPECT_EQ(queries(MODULE_TAG_ADD), 3u) << "50 tags, an empty window, the rest of the range in part";

    peer->reset_stats();
    tag_pass();
    EXPECT_LE(queries(MODULE_TAG_ADD), 2u);
    auto range = peer->stats().last_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->interval_second, 5030u);

    // Tags issued later above the gap still arrive.
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        for (uint32_t id = 900001; id <= 900010; ++id) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, d));
    });
    peer->reset_stats();
    tag_pass();
    EXPECT_EQ(kernel.live_tags(), 90u);
    // Ids 900001-900010 above the gap still arrive, with two id queries.
    EXPECT_EQ(queries(MODULE_TAG_ADD), 2u);
}

// Stray items carry ids 0 and 4294967295 or belong to another module. They are logged at warn
// level and never applied, and the version and g_nMaxTagID still move as if they were absent.
TEST_F(Scheduler, ItemsOutsideTheWindowOrOfAnotherKindAreLoggedAndNotApplied) {
    start_peer(mixed_tags(120));
    peer->centre().with([](ccpeer::CcPeerDataSet& d) { d.set_stray_tags(true); });
    tag_pass();
    ASSERT_EQ(sched().SyncAmGroup(), 0u);
    EXPECT_EQ(kernel.live_tags(), 120u);
    EXPECT_EQ(kernel.tags.count(0), 0u);
    EXPECT_EQ(kernel.tags.count(4294967295u), 0u);
    EXPECT_EQ(rows("T_Tag"), 120);
    EXPECT_EQ(g_nMaxTagID, 120u);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_FALSE(captured_lines_with("new tag 4294967295 outside the window").empty());
    EXPECT_FALSE(captured_lines_with("new tag 0 outside the window").empty());
    EXPECT_FALSE(captured_lines_with("module 3 reply carries tag 4294967295").empty());
    EXPECT_FALSE(captured_lines_with("module 2 reply carries tag 4294967295").empty());
    EXPECT_FALSE(captured_lines_with("module 4 reply carries tag 4294967295").empty());
    for (const auto& line : captured_lines_with("outside the window")) EXPECT_EQ(line.level, LOG_WARN);

    // Clearing the captured log makes the checks that follow see only the changed-tag pass's
    // lines.
    clear_captured_log();
    peer->centre().with([](ccpeer::CcPeerDataSet& d) {
        d.change_tag(7, [](ccpeer::PeerTag& t) { ccpeer::tag_common(t).tag_name = "renamed"; });
        for (uint32_t id = 121; id <= 130; ++id) d.put_tag(ccpeer::generate_tag(ccpeer::TagKind::Pt, id, id, d));
    });
    tag_pass();
    EXPECT_EQ(kernel.tags.at(7).name, "renamed");
    EXPECT_EQ(kernel.live_tags(), 130u);
    EXPECT_EQ(kernel.tags.count(0), 0u);
    EXPECT_EQ(kernel.tags.count(4294967295u), 0u);
    EXPECT_FALSE(captured_lines_with("changed tag 4294967295").empty());
    EXPECT_FALSE(captured_lines_with("changed tag 0 version 0").empty());
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

// Tags deleted at the centre before the node's first sync: the new-tag answers carry them,
// as a real centre's do.
struct DeletedFirstCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> deleted;  // id ranges
};

void PrintTo(const DeletedFirstCase& c, std::ostream* os) { *os << c.name; }

class DeletedBeforeFirstSync : public Scheduler, public ::testing::WithParamInterface<DeletedFirstCase> {};

TEST_P(DeletedBeforeFirstSync, NoneReachesTheKernelTheirRowsAreStoredDeletedAndThePassFinishes) {
    // Each id range is deleted at the centre before the node first syncs.
    auto data = mixed_tags(300);  // pt, am, st, ca, spc, pt in blocks of 50
    std::set<uint32_t> gone;
    for (auto [first, last] : GetParam().deleted)
        for (uint32_t id = first; id <= last; ++id) {
            data.delete_tag(id);
            gone.insert(id);
        }
    // The deleted ids within one block, such as st 101-150 or ca 151-200, whose kind tables get no
    // row.
    auto gone_in = [&](uint32_t first, uint32_t last) {
        return static_cast<int64_t>(std::count_if(gone.begin(), gone.end(), [&](uint32_t id) {
            return id >= first && id <= last;
        }));
    };
    start_peer(std::move(data));
    tag_pass();

    // No deleted tag reaches the kernel, yet all 300 rows are stored, flagged deleted where
    // needed. The walk still costs one query per 100 ids.
    EXPECT_EQ(kernel.live_tags(), peer_live_tags());
    for (uint32_t id : gone) EXPECT_TRUE(kernel.tags.count(id) == 0 || kernel.tags.at(id).deleted) << "tag " << id;
    EXPECT_EQ(rows("T_Tag"), 300);
    EXPECT_EQ(query_int("select count(*) from T_Tag where fd_delete=1"), static_cast<int64_t>(gone.size()));
    EXPECT_EQ(rows("T_Stats_Tag"), 50 - gone_in(101, 150));
    EXPECT_EQ(rows("T_Calc_Tag"), 50 - gone_in(151, 200));
    EXPECT_EQ(g_nMaxTagID, 300u);
    EXPECT_EQ(queries(MODULE_TAG_ADD), 3u) << "a window of 100 ids a query, deleted or not";
    auto range = peer->stats().last_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->interval_second, 300u);
    EXPECT_EQ(journal_record().obj, 0);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
    EXPECT_EQ(stored_version(MODULE_TAG_RESOURCEGROUP),
              *peer->centre().with([](ccpeer::CcPeerDataSet& d) { return d.max_version(MODULE_TAG_RESOURCEGROUP); }))
        << "the tag-link pass ran";
    expect_an_idle_pass();
}

INSTANTIATE_TEST_SUITE_P(
    Tags, DeletedBeforeFirstSync,
    ::testing::Values(DeletedFirstCase{"LiveDeletedLiveInOneClass", {{20, 20}}},
                      DeletedFirstCase{"RunsEndingOnDeletedTags", {{46, 50}, {98, 100}, {148, 150}}},
                      DeletedFirstCase{"AWholeWindowOfHundred", {{101, 200}}},
                      DeletedFirstCase{"TheHighestIds", {{291, 300}}},
                      DeletedFirstCase{"EveryTag", {{1, 300}}}),
    [](const ::testing::TestParamInfo<DeletedFirstCase>& info) { return std::string(info.param.name); });

// A deletion above the ids the node holds must not move where the next walk starts.
TEST_F(Scheduler, ADeletionAboveTheWalkLeavesTheIdsBelowItToCome) {
    auto data = mixed_tags(300);
    data.delete_tag(250);
    start_peer(std::move(data));
    // The second id query fails, so the first pass stores ids 1-100 only.
    ccpeer::FaultRule fail_walk;  // the walk ends after its first window
    fail_walk.proto_class = 1;
    fail_walk.cmd = 0;
    fail_walk.module = MODULE_TAG_ADD;
    fail_walk.skip = 1;
    fail_walk.code = 117700;
    peer->add_fault(fail_walk);
    tag_pass();
    ASSERT_EQ(rows("T_Tag"), 100);

    restart_process();
    // After the restart the walk starts above the 100 stored tags, not above the deleted 250, so
    // ids 101-300 all arrive.
    tag_pass();
    EXPECT_EQ(rows("T_Tag"), 300);
    EXPECT_EQ(kernel.live_tags(), peer_live_tags());
    EXPECT_EQ(query_int("select fd_delete from T_Tag where fd_tag_id=250"), 1);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}

template <typename Record>
SyncItem new_tag_item(HeapBox<Record> SyncTagItem::*part, uint32_t id, uint32_t version, bool deleted) {
    Record r;
    r.comm.tag_id = id;
    r.comm.tag_name = "t" + std::to_string(id);
    r.comm.version = version;
    r.comm.is_delete = deleted ? 1 : 0;
    SyncItem item;
    (item.tag.emplace().*part).emplace(r);
    return item;
}

// Here nothing stored the deletions before the new-tag step (a changed-tag step held back
// below them does not read them): the step stores them itself.
TEST_F(Scheduler, DeletedNewTagsAreStoredDeletedJournalledWithTheirBatchAndNeverGivenToTheKernel) {
    // Items are built by hand: pt 1, deleted pt 2 at version 9, pt 3, st 4 and deleted st 5. The
    // kernel refuses the st run.
    start_peer(ccpeer::CcPeerDataSet{});
    std::vector<SyncItem> items;
    items.push_back(new_tag_item(&SyncTagItem::pt, 1, 5, false));
    items.push_back(new_tag_item(&SyncTagItem::pt, 2, 9, true));
    items.push_back(new_tag_item(&SyncTagItem::pt, 3, 6, false));
    items.push_back(new_tag_item(&SyncTagItem::st, 4, 7, false));
    items.push_back(new_tag_item(&SyncTagItem::st, 5, 12, true));
    kernel.refuse_add[2] = 117555;  // the st run stops after its rows, as a kill there would

    EXPECT_EQ(sched().ProcessSyncAddedTags(items, 10, 1, 100), 117555u);
    EXPECT_EQ(kernel.tags.count(1), 1u);
    EXPECT_EQ(kernel.tags.count(3), 1u);
    EXPECT_EQ(kernel.tags.count(2), 0u);
    EXPECT_EQ(kernel.tags.count(4), 0u);
    // All five rows are stored with their delete flags before the kernel add, and only the live st
    // tag 4 gets a T_Stats_Tag row.
    EXPECT_EQ(query_text("select group_concat(fd_tag_id || ':' || fd_delete, ' ') from T_Tag"), "1:0 2:1 3:0 4:0 5:1");
    EXPECT_EQ(query_int("select count(*) from T_Stats_Tag where fd_stats_tag_id=4"), 1);
    EXPECT_EQ(query_int("select count(*) from T_Stats_Tag where fd_stats_tag_id=5"), 0);
    // The whole st run, its deleted tag flagged, so that a replay stores that row too.
    const SyncLogRecord pending = journal_record();
    EXPECT_EQ(pending.obj, SYNC_LOG_OBJ_ST);
    // The journal holds the whole st run as two KernelStTag records, the deleted one flagged, so a
    // replay also stores its row.
    ASSERT_EQ(pending.len, static_cast<int32_t>(2 * sizeof(KernelStTag)));
    KernelStTag journalled[2];
    std::memcpy(journalled, pending.data.data(), sizeof journalled);
    EXPECT_EQ(journalled[0].tag_id, 4u);
    EXPECT_EQ(journalled[0].is_delete, 0);
    EXPECT_EQ(journalled[1].tag_id, 5u);
    EXPECT_EQ(journalled[1].is_delete, 1);
    // The pt run finished, so g_nMaxTagID is 3, and its highest version is 9, the deleted tag 2's.
    EXPECT_EQ(g_nMaxTagID, 3u);
    EXPECT_EQ(g_nMaxTagVersion, 9u) << "the pt run's versions, deleted tag included";

    kernel.refuse_add.clear();
    // The replay gives the kernel live tag 4 only; deleted tag 5 never reaches it.
    ASSERT_EQ(kernel.Restore({}), 0u);
    EXPECT_EQ(kernel.tags.count(4), 1u);
    EXPECT_EQ(kernel.tags.count(5), 0u);

    // A run of deleted tags only: stored, the walk moves past them, the journal cleared.
    const int adds = kernel.adds;
    items.clear();
    items.push_back(new_tag_item(&SyncTagItem::ca, 6, 8, true));
    items.push_back(new_tag_item(&SyncTagItem::ca, 7, 8, true));
    g_nMaxTagID = 5;
    // A run of deleted tags only makes no kernel add, yet the walk moves to id 7 and the journal
    // is cleared.
    EXPECT_EQ(sched().ProcessSyncAddedTags(items, 10, 6, 105), 0u);
    EXPECT_EQ(kernel.adds, adds);
    EXPECT_EQ(g_nMaxTagID, 7u);
    EXPECT_EQ(query_int("select count(*) from T_Tag where fd_tag_id in (6, 7) and fd_delete=1"), 2);
    EXPECT_EQ(rows("T_Calc_Tag"), 0);
    EXPECT_EQ(journal_record().obj, 0);
}

// The item count is set apart from the records listed, so a case can claim a full window while
// listing few or none of its items.
ChangeReply reply_of(size_t items, std::vector<std::pair<uint32_t, uint32_t>> version_id) {
    ChangeReply r;
    r.items = items;
    for (auto [version, id] : version_id) {
        SyncTagCommonRecord c;
        c.version = version;
        c.tag_id = id;
        r.add(c);
    }
    return r;
}

// Each case takes a window {first, last, max_id, limit} and a reply. A full reply is complete only
// through the version before its last, and the next window starts at that version with 100 plus
// the changes already seen at it. In the ends_shared case, three changes at 108 give complete
// through 107 and next {108, V, 900, 103}.
TEST(TagWindow, TheNextChangedTagWindowNeverSkipsAChange) {
    struct Case {
        const char* name;
        ChangeWindow asked;
        ChangeReply reply;
        bool done;
        uint32_t complete_through;
        ChangeWindow next;
        uint32_t by_id;
    };
    const uint32_t V = 500;
    const uint32_t K = kOneVersionLimit;
    std::vector<std::pair<uint32_t, uint32_t>> distinct, one_version, ends_shared;
    for (uint32_t i = 0; i < 100; ++i) distinct.push_back({11 + i, 1 + i});
    for (uint32_t i = 0; i < 100; ++i) one_version.push_back({40, 1 + i});
    for (uint32_t i = 0; i < 100; ++i) ends_shared.push_back({i < 97 ? 11 + i : 108, 1 + i});
    // A version that fills a window is read alone up to kOneVersionLimit. If it fills even that
    // limit, by_id names it, and its tags are read by id.
    const Case cases[] = {
        {"short reply: read to the end", {11, V, 900, 100}, reply_of(3, {{11, 1}, {12, 2}, {30, 3}}), true, 30, {}, 0},
        {"empty reply", {11, V, 900, 100}, reply_of(0, {}), true, 10, {}, 0},
        {"distinct, full: again from the last version with room for it", {11, V, 900, 100},
         reply_of(100, distinct), false, 109, {110, V, 900, 101}, 0},
        {"a shared last version", {11, V, 900, 100}, reply_of(100, ends_shared), false, 107, {108, V, 900, 103}, 0},
        {"the last version's changes in any id order", {11, V, 900, 100},
         reply_of(100, {{11, 800}, {12, 9}, {12, 5}}), false, 11, {12, V, 900, 102}, 0},
        {"one version fills the window: that version alone, up to the limit", {40, V, 900, 100},
         reply_of(100, one_version), false, 39, {40, 40, 900, K}, 0},
        {"a window of one version only fills", {40, 40, 900, 100}, reply_of(100, one_version), false, 39,
         {40, 40, 900, K}, 0},
        {"that version read: on from the next", {40, 40, 900, K}, reply_of(250, one_version), false, 40,
         {41, V, 900, 100}, 0},
        {"that version was the centre's", {V, V, 900, K}, reply_of(250, {{V, 9}}), true, V, {}, 0},
        {"that version fills the limit too: by id, then on from the next", {40, 40, 900, K},
         reply_of(K, one_version), false, 39, {41, V, 900, 100}, 40},
        {"the centre's version fills the limit: by id, then done", {V, V, 900, K}, reply_of(K, {{V, 9}}), true,
         V - 1, {}, V},
        {"full of items outside the window", {11, V, 900, 100}, reply_of(100, {}), true, 10, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChangeStep step = next_change_window(c.asked, c.reply, V);
        EXPECT_EQ(step.done, c.done);
        EXPECT_EQ(step.complete_through, c.complete_through);
        EXPECT_EQ(step.by_id, c.by_id);
        if (c.done) continue;
        EXPECT_EQ(step.next.first, c.next.first);
        EXPECT_EQ(step.next.last, c.next.last);
        EXPECT_EQ(step.next.max_id, c.next.max_id);
        EXPECT_EQ(step.next.limit, c.next.limit);
    }
}

TEST(TagWindow, ChangesInsideTheWindowAreKnownAndOnesBeyondItAreNot) {
    // Versions run 40-60 and ids up to 100; limit 103 does not affect these checks.
    const ChangeWindow w{40, 60, 100, 103};
    auto comm = [](uint32_t version, uint32_t id, uint32_t deleted = 0) {
        SyncTagCommonRecord c;
        c.version = version;
        c.tag_id = id;
        c.is_delete = deleted;
        return c;
    };
    EXPECT_TRUE(change_in_window(w, comm(40, 7)));
    EXPECT_TRUE(change_in_window(w, comm(60, 1)));
    EXPECT_FALSE(change_in_window(w, comm(39, 7)));
    EXPECT_FALSE(change_in_window(w, comm(61, 7)));
    EXPECT_FALSE(change_in_window(w, comm(50, 101)));
    // A deletion counts even when its id is past max_id.
    EXPECT_TRUE(change_in_window(w, comm(50, 101, 1))) << "a deletion comes whatever its id";

    SyncItem group;
    group.am_group = SyncAmGroupRecord{5, 0};
    EXPECT_FALSE(new_tag_in_window(group, 1, 100));
    EXPECT_TRUE(item_of_module(group, MODULE_AM_GROUP));
    SyncItem tag;
    tag.tag.emplace().pt.emplace().comm.tag_id = 100;
    EXPECT_TRUE(new_tag_in_window(tag, 1, 100));
    EXPECT_FALSE(new_tag_in_window(tag, 1, 99));
    EXPECT_FALSE(item_of_module(tag, MODULE_SECURITY));
    EXPECT_FALSE(item_of_module(SyncItem{}, MODULE_TAG_ADD)) << "an empty item brings nothing";
}

// 3600 s is 3,600,000,000 µs, above 2,147,483,647, so the product must be computed in 64 bits.
// Negative periods are scaled the same way.
TEST(SchedulerPeriod, MicrosecondsDoNotOverflowForLongPeriods) {
    EXPECT_EQ(sync_period_us(30), 30000000);
    EXPECT_EQ(sync_period_us(3600), 3600000000LL);
    EXPECT_EQ(sync_period_us(-5), -5000000);
}

// The user rows fail, but the other security tables are still rewritten. The version stays at 0,
// and the record of what reached the kernel stays until every table is whole.
TEST_F(Scheduler, ARefusedUserRowLeavesTheOtherSecurityTablesRewrittenAndHoldsTheVersion) {
    start_peer(mixed_tags(10));
    ASSERT_GT(kernel_trusts_at_centre(), 0u);
    poison("T_USER", "1");
    EXPECT_NE(sched().SyncSecurity(), 0u);
    EXPECT_EQ(rows("T_USER where fd_id>0"), 0);
    EXPECT_EQ(rows("T_TRUST"), static_cast<int64_t>(kernel_trusts_at_centre()));
    EXPECT_GT(rows("t_resourcegroup"), 0);
    EXPECT_GT(rows("t_groupresourcegroup"), 0);
    EXPECT_GT(rows("T_USER_GROUP"), 0);
    EXPECT_EQ(stored_version(MODULE_SECURITY), 0u);
    // What reached the kernel stays recorded until the tables are whole.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/config/sync_set_security"));

    exec("DROP TRIGGER poison_INSERTT_USER");
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_EQ(rows("T_USER where fd_id>0"), static_cast<int64_t>(kernel.security.vecUser.size()));
    EXPECT_NE(stored_version(MODULE_SECURITY), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/sync_set_security"));
}

// With the config directory gone, the pending record cannot be written, so neither set pass calls
// the kernel or stores its version.
TEST_F(Scheduler, APendingRecordThatCannotBeWrittenKeepsTheSetPassesFromTheKernel) {
    start_peer(mixed_tags(10));
    std::filesystem::remove_all(dir_ + "/config");
    const uint32_t calls = kernel.security_calls + kernel.am_group_calls;
    EXPECT_NE(sched().SyncSecurity(), 0u);
    EXPECT_NE(sched().SyncAmGroup(), 0u);
    EXPECT_EQ(kernel.security_calls + kernel.am_group_calls, calls);
    EXPECT_EQ(stored_version(MODULE_SECURITY), 0u);
    EXPECT_EQ(stored_version(MODULE_AM_GROUP), 0u);

    std::filesystem::create_directories(dir_ + "/config");
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_EQ(sched().SyncAmGroup(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/sync_set_security"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/sync_set_am_group"));
}

// A directory under the record's name opens but cannot be read. The pass keeps away from the
// kernel, leaves the entry in place and creates no .bad file for it.
TEST_F(Scheduler, APendingRecordThatCannotBeReadKeepsTheSetPassesFromTheKernelUntilItReads) {
    start_peer(mixed_tags(10));
    // Names taken by directories: opened, but not read.
    for (const char* name : {"sync_set_security", "sync_set_am_group"})
        ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/config/" + name));
    const uint32_t calls = kernel.security_calls + kernel.am_group_calls;
    EXPECT_NE(sched().SyncSecurity(), 0u);
    EXPECT_NE(sched().SyncAmGroup(), 0u);
    EXPECT_EQ(kernel.security_calls + kernel.am_group_calls, calls);
    EXPECT_EQ(stored_version(MODULE_SECURITY), 0u);
    EXPECT_EQ(stored_version(MODULE_AM_GROUP), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/config/sync_set_security"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/sync_set_am_group.bad"));

    for (const char* name : {"sync_set_security", "sync_set_am_group"})
        std::filesystem::remove(dir_ + "/config/" + name);
    EXPECT_EQ(sched().SyncSecurity(), 0u);
    EXPECT_EQ(sched().SyncAmGroup(), 0u);
    EXPECT_NE(stored_version(MODULE_SECURITY), 0u);
    EXPECT_NE(stored_version(MODULE_AM_GROUP), 0u);
}

// Holds a single record listing every alarm group the kernel was given, for the table that could
// not be rewritten.
TEST_F(Scheduler, AnAlarmGroupTableNotRewrittenKeepsItsGroupsPending) {
    start_peer(mixed_tags(10));
    poison("t_alarm_group", "1");
    EXPECT_NE(sched().SyncAmGroup(), 0u);
    PendingRecord pending;
    ASSERT_EQ(set_pending_read(SET_PENDING_AM_GROUP, pending), 0u);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].size(), kernel.am_groups.size());
    EXPECT_FALSE(pending[0].empty());
}

// ---- The journal replay over the stand-in kernel ----

class SchedulerOverTheStandIn : public Scheduler {
protected:
    void SetUp() override {
        Scheduler::SetUp();
        ASSERT_TRUE(standin.start());
        g_nNetMgrPort = standin.port();
    }
    void TearDown() override {
        service_timer.reset();
        service_kernel->Disconnect();
        standin.stop();
        Scheduler::TearDown();
    }
    ConfigSyncTimer& service_sched() {
        // Built on first use, over the service's own kernel rather than the fake.
        if (!service_timer) service_timer = std::make_unique<ConfigSyncTimer>(io, *service_kernel);
        return *service_timer;
    }
    static ccpeer::CcPeerDataSet point_tags(uint32_t n) {
        ccpeer::GeneratorOptions gen;
        gen.tags = n;
        gen.kinds = {ccpeer::TagKind::Pt};
        gen.datanode_id = kNode;
        return ccpeer::generate_data_set(gen);
    }

    KernelStandIn standin;
    std::unique_ptr<SyncKernel> service_kernel = make_service_kernel();
    std::unique_ptr<ConfigSyncTimer> service_timer;
};

// A journalled batch whose rows the store does not take: the start-up replay returns, and
// the passes keep the batch, past the refusal bound and uncounted, with the kernel given
// nothing of it; once the store takes the rows, they carry the centre's versions.
TEST_F(SchedulerOverTheStandIn, ABatchWhoseRowsAreNotStoredWaitsUncountedThenLands) {
    // A second data set with the same generation gives the batch the centre's records without
    // reading the peer.
    const ccpeer::CcPeerDataSet centre = point_tags(20);
    std::vector<SyncPtTagRecord> batch;
    for (uint32_t id = 1; id <= 10; ++id) batch.push_back(std::get<SyncPtTagRecord>(centre.tags().at(id)));
    start_peer(point_tags(20));
    ASSERT_EQ(sync_log_add_pt(batch), 0u);
    poison("T_Tag", "1");

    // The journalled rows fail to store, so the start-up replay returns the store's error.
    EXPECT_EQ(service_sched().ReplayJournal(false), kDbError);
    // Passes run beyond the bound all fail the same way: the batch neither reaches the kernel nor
    // counts toward the bound.
    for (uint32_t pass = 0; pass <= kRefusalHoldPasses + 1; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(service_sched().SyncTag(), kDbError);
    }
    EXPECT_EQ(journal_record().obj, SYNC_LOG_OBJ_PT);
    EXPECT_TRUE(standin.calls_of(DnOp::PtAddTags).empty());
    EXPECT_TRUE(given_up_ids("new tags").empty());
    EXPECT_EQ(rows("T_Tag"), 0);

    exec("DROP TRIGGER poison_INSERTT_Tag");
    // Once the rows can be stored, one pass replays the batch, walks the rest and stores every row
    // at the centre's version.
    EXPECT_EQ(service_sched().SyncTag(), 0u);
    EXPECT_EQ(journal_record().obj, 0);
    EXPECT_EQ(standin.state().tags.size(), 20u);
    std::string versions;
    for (const auto& [id, tag] : centre.tags())
        versions += (versions.empty() ? "" : ",") + std::to_string(id) + ":" +
                    std::to_string(ccpeer::tag_common(tag).version);
    EXPECT_EQ(query_text("select group_concat(fd_tag_id || ':' || fd_version, ',') from "
                         "(select fd_tag_id, fd_version from T_Tag order by fd_tag_id)"),
              versions);
    EXPECT_EQ(stored_version(MODULE_TAG_UPDATE), peer_tag_version());
}
