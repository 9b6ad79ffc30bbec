// The journal replay with the service binary, the test centre and the stand-in kernel: a
// point-tag batch cut short by a dropped kernel call or by a kill -9, and journals left in
// odd shapes before a start. Afterwards every kernel tag equals what an add of the
// centre's tag would have made of it, and every row of Config.db carries the centre's version.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

#include "CcPeer/CcPeerGenerator.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "E2eFixture.h"
#include "KernelStandIn/KernelState.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTags = 250;

// The centre as the peer started with "--tags 250 --kinds pt" holds it.
ccpeer::CcPeerDataSet centre_data() {
    ccpeer::GeneratorOptions o;
    o.tags = kTags;
    o.kinds = {ccpeer::TagKind::Pt};
    return ccpeer::generate_data_set(o);
}

const SyncPtTagRecord& centre_pt(const ccpeer::CcPeerDataSet& d, uint32_t id) {
    return std::get<SyncPtTagRecord>(d.tags().at(id));
}

// The kernel's dump lines of the centre's tags, each as the add of it leaves it.
std::vector<std::string> centre_as_added() {
    const ccpeer::CcPeerDataSet d = centre_data();
    KernelState kernel;
    for (const auto& [id, tag] : d.tags()) {
        KernelPtTag s;
        fill_kernel_pt_tag(std::get<SyncPtTagRecord>(tag), &s);
        StandInTag& t = kernel.data().tags[id];
        t.has_pt = true;
        apply_kernel_fields(kernel_field_table(KERNEL_PT_FIELDS), &t.pt, &s, PT_MASK_ADD);
        t.pt.tag_id = id;
    }
    std::vector<std::string> out;
    std::istringstream in(kernel.dump());
    for (std::string l; std::getline(in, l);)
        if (l.rfind("tag ", 0) == 0) out.push_back(l);
    return out;
}

std::vector<unsigned char> journal_bytes(int32_t reserved, int32_t obj, int32_t type, int32_t len,
                                         const std::vector<unsigned char>& body) {
    std::vector<unsigned char> b(SYNC_LOG_HEADER_SIZE, 0);
    const int32_t head[] = {reserved, obj, type, len};
    std::memcpy(b.data(), head, sizeof head);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

class ReplayEndToEnd : public e2e::Fixture {
protected:
    void SetUp() override { start({"--tags", std::to_string(kTags), "--kinds", "pt"}); }
    // Every tag in Config.db and the kernel, the journal empty, the kernel's tags the centre's.
    void expect_in_step_with_the_centre() {
        ASSERT_TRUE(e2e::eventually(
            [&] {
                return db.number("select count(*) from T_Tag where fd_delete=0") == kTags &&
                       kernel->dump_lines("tag ").size() == kTags && std::filesystem::file_size(journal()) == 0;
            },
            30s))
            << peer->control("summary");
        const std::vector<std::string> got = kernel->dump_lines("tag "), want = centre_as_added();
        ASSERT_EQ(got.size(), want.size());
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            if (++wrong <= 3) ADD_FAILURE() << "kernel: " << got[i] << "\ncentre: " << want[i];
        }
        EXPECT_EQ(wrong, 0u) << "kernel tags that differ from the centre's";
        // Replayed rows too carry the centre's versions.
        std::string versions;
        const ccpeer::CcPeerDataSet centre = centre_data();
        for (const auto& [id, tag] : centre.tags())
            versions += (versions.empty() ? "" : ",") + std::to_string(id) + ":" +
                        std::to_string(ccpeer::tag_common(tag).version);
        EXPECT_EQ(db.text("select group_concat(fd_tag_id || ':' || fd_version, ',') from "
                          "(select fd_tag_id, fd_version from T_Tag order by fd_tag_id)"),
                  versions);
    }
    void quit() {
        service->type("q");
        EXPECT_EQ(service->wait_exit(10s), 0);
    }
    std::string journal() const { return dir / "install/config/sync_log"; }
    // A node in step takes two windows of new tags, 251-350 and 351-450 (less the tags of
    // `deleted`, deleted at the centre before the node sees them); a kill meets the second
    // one journalled, its rows waiting on a write lock held elsewhere. `while_locked` runs
    // after the kill, before the lock ends.
    void kill_with_the_second_window_journalled(const std::function<void()>& while_locked = {},
                                                const std::vector<uint32_t>& deleted = {}) {
        service = std::make_unique<e2e::Service>(dir, "first");
        ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 30s)) << peer->control("summary");
        ASSERT_NE(kernel->control("hold pt_add_tags").find("ok"), std::string::npos);
        ASSERT_EQ(peer->control("tags-add 200 pt"), "ok first=251 last=450");
        for (uint32_t id : deleted) ASSERT_EQ(peer->control("tag-delete " + std::to_string(id)), "ok");
        ASSERT_NE(kernel->control("wait pt_add_tags 20000").find("held"), std::string::npos);
        e2e::WriteLock lock(dir / "install/config/Config.db");
        kernel->control("release pt_add_tags");
        ASSERT_TRUE(e2e::eventually([&] { return journalled_first_id() == 351; }, 20s));
        service->kill_hard();
        ASSERT_EQ(journalled_first_id(), 351u) << "the kill came after the batch was given up";
        if (while_locked) while_locked();
    }
    // The id of the journal's first tag; 0 while it holds no record.
    uint32_t journalled_first_id() const {
        const std::vector<unsigned char> bytes = read_bytes(journal());
        if (bytes.size() < SYNC_LOG_HEADER_SIZE + sizeof(KernelPtTag)) return 0;
        uint32_t id = 0;
        std::memcpy(&id, bytes.data() + SYNC_LOG_HEADER_SIZE + offsetof(KernelPtTag, tag_id), sizeof id);
        return id;
    }
};

TEST_F(ReplayEndToEnd, ABatchWhoseKernelCallWasDroppedIsReplayedWhole) {
    ASSERT_NE(kernel->control("hold pt_add_tags").find("ok"), std::string::npos);
    service = std::make_unique<e2e::Service>(dir);
    ASSERT_NE(kernel->control("wait pt_add_tags 20000").find("held"), std::string::npos);
    ASSERT_GT(std::filesystem::file_size(journal()), 32u);
    kernel->control("drop pt_add_tags");  // the link closes under the call; the service lives on

    expect_in_step_with_the_centre();
    quit();
}

TEST_F(ReplayEndToEnd, ABatchCutShortByAKillIsReplayedWholeAtTheNextStart) {
    ASSERT_NE(kernel->control("hold pt_add_tags").find("ok"), std::string::npos);
    service = std::make_unique<e2e::Service>(dir, "first");
    ASSERT_NE(kernel->control("wait pt_add_tags 20000").find("held"), std::string::npos);
    service->kill_hard();
    kernel->control("drop pt_add_tags");
    ASSERT_TRUE(kernel->dump_lines("tag ").empty());

    service = std::make_unique<e2e::Service>(dir);
    expect_in_step_with_the_centre();
    quit();
}

// A journal left before the start: a record of tag 1 whose length is not whole elements
// and whose reserved word is set is replayed; one that cannot be read is set aside.
TEST_F(ReplayEndToEnd, AJournalFoundAtStartIsReplayedOrSetAsideThenEmpty) {
    KernelPtTag first;
    fill_kernel_pt_tag(centre_pt(centre_data(), 1), &first);
    std::vector<unsigned char> body(sizeof first + 28, 0xEE);
    std::memcpy(body.data(), &first, sizeof first);
    struct Case {
        const char* what;
        std::vector<unsigned char> journal;
        bool set_aside;
    };
    const Case cases[] = {
        {"length 200, reserved word set", journal_bytes(0x11, SYNC_LOG_OBJ_PT, 1, 200, body), false},
        {"length past the end", journal_bytes(0, SYNC_LOG_OBJ_PT, 1, 4000, body), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(journal(), std::ios::binary).write(reinterpret_cast<const char*>(c.journal.data()),
                                                          static_cast<std::streamsize>(c.journal.size()));
        service = std::make_unique<e2e::Service>(dir);
        expect_in_step_with_the_centre();
        std::this_thread::sleep_for(1500ms);  // another pass or so
        quit();
        const std::string bad = dir / "install/config/sync_log.bad";
        EXPECT_EQ(c.set_aside, std::filesystem::exists(bad));
        if (c.set_aside) {
            EXPECT_EQ(read_bytes(bad), c.journal);
        }
        EXPECT_EQ(c.set_aside ? 1u : 0u, e2e::count_lines_with(dir / "svc.out", "cannot be read"));
        EXPECT_EQ(std::filesystem::file_size(journal()), 0u);

        // Start the next case from nothing.
        service.reset();
        kernel->control("reset");
        std::filesystem::remove(dir / "svc.out");
        std::filesystem::remove_all(dir / "install");
        e2e::lay_out_install_root(dir, peer->port(), 0, kernel->port());
    }
}

// A kill after a batch was journalled and before its rows: another process holds Config.db's
// write lock, so the row insert waits on it. The batch holds tags deleted at the centre
// whose deletions the changed-tag step left to the walk (above the node's highest id) while
// the tag version moved past them: after the replay the walk starts past the batch, so
// their rows must come from the replay.
TEST_F(ReplayEndToEnd, AKillBeforeTheRowsOfABatchWithDeletedTagsLosesNoRow) {
    // The second window holds the deleted tags.
    ASSERT_NO_FATAL_FAILURE(kill_with_the_second_window_journalled({}, {360, 400, 449}));
    ASSERT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>350"), 0) << "the rows waited on the lock";

    service = std::make_unique<e2e::Service>(dir);
    ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 30s)) << peer->control("summary");
    quit();
    expect_equal_to_a_fresh_node("", {"select * from T_Tag where fd_delete=1 order by fd_tag_id"});
}

// A kill after a batch was journalled and before its rows, then a start while another
// connection still holds Config.db's write lock for a few seconds: the replay cannot store
// the rows, so the journal keeps the batch while the lock lasts (the kernel's add of it is
// no reason to drop it), and the rows come once the lock ends.
TEST_F(ReplayEndToEnd, AStartWhileTheStoreIsLockedKeepsTheJournalUntilItsRowsAreStored) {
    kill_with_the_second_window_journalled([&] {
        service = std::make_unique<e2e::Service>(dir);
        // The start-up replay has tried (either way it ends), then a few passes under the lock.
        ASSERT_TRUE(e2e::eventually(
            [&] {
                return e2e::count_lines_with(dir / "svc.out", "restore failed") +
                           e2e::count_lines_with(dir / "svc.out", "restore done") >
                       0;
            },
            20s));
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(journalled_first_id(), 351u) << "the journal went while its rows could not be stored";
        EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>350"), 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return std::filesystem::file_size(journal()) == 0; }, 10s));
    quit();
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "given up"), 0u) << "a store failure counted as a refusal";
    expect_equal_to_a_fresh_node();
}

// A kill after a batch was journalled and before its rows, then a start while the centre
// answers no new-tag query: the journal keeps no version, so the batch waits until the
// centre can say which versions its rows take, instead of storing them at 0 for good.
TEST_F(ReplayEndToEnd, AStartWhoseCentreCannotGiveTheVersionsKeepsTheJournalUntilItCan) {
    kill_with_the_second_window_journalled();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>350"), 0) << "the rows waited on the lock";

    // Every new-tag query refused (module 0): the start-up replay's and the passes' alike.
    ASSERT_EQ(peer->control("fault refuse cmd=0 module=0 code=117700 count=-1"), "ok");
    service = std::make_unique<e2e::Service>(dir);
    ASSERT_TRUE(e2e::eventually(
        [&] { return e2e::count_lines_with(dir / "svc.out", "journal kept: the centre was not asked") >= 2; }, 20s));
    EXPECT_EQ(journalled_first_id(), 351u);
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>350"), 0) << "rows stored without their versions";

    ASSERT_EQ(peer->control("faults-clear"), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return std::filesystem::file_size(journal()) == 0; }, 10s));
    quit();
    expect_equal_to_a_fresh_node();
}
