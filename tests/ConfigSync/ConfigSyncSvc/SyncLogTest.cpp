/*
 * Tests the sync journal: a file holding at most one record, a 32-byte header of little-endian
 * words (reserved, object kind, operation, data length, then 16 zero bytes) followed by len bytes
 * of fixed-size kernel tag structs. sync_log_open or sync_log_init must come first. Each add
 * replaces the whole file, and a read returns the record without consuming it. The journal state
 * lives in the library, not the fixture, so TearDown closes it before the next test opens again. A
 * record whose bytes cannot be taken is copied to ".bad", logged once, and the journal is emptied.
 * A forked child killed right after writing shows that a batch survives the writer's death.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Version 12 is set so the final test can see the journal drop it.
SyncTagCommonRecord common(uint32_t id) {
    SyncTagCommonRecord c;
    c.tag_id = id;
    c.tag_name = "tag " + std::to_string(id);
    c.comp_type = 300;
    c.is_delete = 0;
    c.version = 12;
    return c;
}

// The top byte is widened to unsigned before the shift so that reaching the sign bit stays
// defined.
int32_t int_at(const Bytes& b, size_t off) {
    return static_cast<int32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24);
}

// Only the first four words are filled; the remaining header bytes stay zero.
Bytes header(int32_t reserved, int32_t obj, int32_t type, int32_t len) {
    Bytes b(SYNC_LOG_HEADER_SIZE, 0);
    const int32_t v[] = {reserved, obj, type, len};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) b[i * 4 + k] = static_cast<unsigned char>(static_cast<uint32_t>(v[i]) >> (8 * k));
    return b;
}

// Raw object bytes, padding included, because the file is compared byte for byte against these.
template <class K>
Bytes element_bytes(const K& k) {
    const auto* p = reinterpret_cast<const unsigned char*>(&k);
    return Bytes(p, p + sizeof(K));
}

class SyncLog : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        path_ = dir_ + "/sync_log";
    }
    void TearDown() override {
        // Closing here means the next test's open does not find this test's journal still open.
        sync_log_close();
        remove_tree(dir_);
    }
    Bytes file() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put_file(const Bytes& b) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::string dir_, path_;
};

TEST_F(SyncLog, OpensAnEmptyJournalWithNothingPending) {
    // Closing a journal that was never opened is not an error.
    EXPECT_EQ(sync_log_close(), 0u);  // never opened
    EXPECT_FALSE(sync_log_is_open());
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    EXPECT_TRUE(sync_log_is_open());
    EXPECT_TRUE(file().empty());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SyncLogRecord r;
    // An empty journal reads as object kind 0 with no data.
    EXPECT_EQ(sync_log_read(&r), 0u);
    EXPECT_EQ(r.obj, 0);
    EXPECT_TRUE(r.data.empty());
}

TEST_F(SyncLog, InitCreatesTheJournalInTheConfigDirectory) {
    ASSERT_EQ(::mkdir((dir_ + "/config").c_str(), 0700), 0);
    ::setenv("Tezora", dir_.c_str(), 1);
    EXPECT_EQ(sync_log_init(), 0u);
    // A second init on an open journal returns 0.
    EXPECT_EQ(sync_log_init(), 0u);  // already open
    EXPECT_EQ(::access((dir_ + "/config/sync_log").c_str(), F_OK), 0);
    ::unsetenv("Tezora");
}

TEST_F(SyncLog, EachKindsBatchHasTheFileLayoutAndReadsBackWhole) {
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    SyncPtTagRecord pt{common(1)};
    // The kernel field holds 127 characters and a terminator, which the checks at the end confirm.
    pt.comm.tag_name = std::string(200, 'n');  // cut to 127 and a zero byte
    SyncStTagRecord st{common(2), {}};
    st.ext.filter_expr = "f";
    SyncCaTagRecord ca{common(3), {}};
    ca.ext.calc_expr = "a+b";
    SyncAmTagRecord am{common(4), {}};
    am.ext.action1 = "ring";
    SyncSpcTagRecord spc{common(5), {}};
    spc.ext.rule.ucl_value = 2.5;

    // Element bytes come from the fill functions alone, independent of the journal, so the file
    // can be checked against them.
    KernelPtTag kpt;
    fill_kernel_pt_tag(pt, &kpt);
    KernelStTag kst;
    fill_kernel_st_tag(st, &kst);
    KernelCaTag kca;
    fill_kernel_ca_tag(ca, &kca);
    KernelAmTag kam;
    fill_kernel_am_tag(am, &kam);
    KernelSpcTag kspc;
    fill_kernel_spc_tag(spc, &kspc);

    struct Case {
        const char* kind;
        // The writer takes the batch as void*, and each lambda casts it back, so one table can
        // hold all five kinds.
        uint32_t (*write)(const void*);
        const void* batch;
        int32_t obj;
        Bytes element;
        size_t count;
    };
    const std::vector<SyncPtTagRecord> pts{pt, pt, pt};
    const std::vector<SyncStTagRecord> sts{st};
    const std::vector<SyncCaTagRecord> cas{ca, ca};
    const std::vector<SyncAmTagRecord> ams{am, am};
    const std::vector<SyncSpcTagRecord> spcs{spc};
    const Case cases[] = {
        {"pt", [](const void* b) { return sync_log_add_pt(*static_cast<const std::vector<SyncPtTagRecord>*>(b)); },
         &pts, SYNC_LOG_OBJ_PT, element_bytes(kpt), 3},
        {"st", [](const void* b) { return sync_log_add_st(*static_cast<const std::vector<SyncStTagRecord>*>(b)); },
         &sts, SYNC_LOG_OBJ_ST, element_bytes(kst), 1},
        {"ca", [](const void* b) { return sync_log_add_ca(*static_cast<const std::vector<SyncCaTagRecord>*>(b)); },
         &cas, SYNC_LOG_OBJ_CA, element_bytes(kca), 2},
        {"am", [](const void* b) { return sync_log_add_am(*static_cast<const std::vector<SyncAmTagRecord>*>(b)); },
         &ams, SYNC_LOG_OBJ_AM, element_bytes(kam), 2},
        {"spc", [](const void* b) { return sync_log_add_spc(*static_cast<const std::vector<SyncSpcTagRecord>*>(b)); },
         &spcs, SYNC_LOG_OBJ_SPC, element_bytes(kspc), 1},
    };
    // Each add replaces the previous record, so the file size must be exactly the header plus
    // count elements.
    for (const Case& c : cases) {
        ASSERT_EQ(c.write(c.batch), 0u) << c.kind;
        const Bytes b = file();
        const size_t len = c.element.size() * c.count;
        ASSERT_EQ(b.size(), SYNC_LOG_HEADER_SIZE + len) << c.kind;
        EXPECT_EQ(int_at(b, 0), 0);
        EXPECT_EQ(int_at(b, 4), c.obj) << c.kind;
        EXPECT_EQ(int_at(b, 8), SYNC_LOG_TYPE_ADD);
        EXPECT_EQ(int_at(b, 12), static_cast<int32_t>(len));
        // Bytes 16 to 31 of the header are always zero.
        EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), Bytes(16, 0));
        for (size_t i = 0; i < c.count; ++i) {
            const auto at = b.begin() + static_cast<long>(SYNC_LOG_HEADER_SIZE + i * c.element.size());
            EXPECT_EQ(Bytes(at, at + static_cast<long>(c.element.size())), c.element) << c.kind << " element " << i;
        }
        SyncLogRecord r;
        ASSERT_EQ(sync_log_read(&r), 0u);
        EXPECT_EQ(r.obj, c.obj);
        EXPECT_EQ(r.type, SYNC_LOG_TYPE_ADD);
        EXPECT_EQ(r.len, static_cast<int32_t>(len));
        // The data read back is everything after the 32-byte header.
        EXPECT_EQ(r.data, Bytes(b.begin() + 32, b.end()));
    }
    // The sizes the layout fixes: 3 pt tags make 548 bytes, 2 am tags 2432 data bytes.
    EXPECT_EQ(SYNC_LOG_HEADER_SIZE + 3 * sizeof(KernelPtTag), 548u);
    EXPECT_EQ(2 * sizeof(KernelAmTag), 2432u);
    EXPECT_EQ(kpt.tag_name[126], 'n');
    EXPECT_EQ(kpt.tag_name[127], '\0');
}

TEST_F(SyncLog, ALaterRecordReplacesAnEarlierOne) {
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    // The am batch is replaced by the pt batch, so only the pt batch is read back.
    ASSERT_EQ(sync_log_add_am({{common(1), {}}, {common(2), {}}}), 0u);
    std::vector<SyncPtTagRecord> five;
    for (uint32_t i = 0; i < 5; ++i) five.push_back({common(i)});
    ASSERT_EQ(sync_log_add_pt(five), 0u);
    SyncLogRecord r;
    ASSERT_EQ(sync_log_read(&r), 0u);
    EXPECT_EQ(r.obj, SYNC_LOG_OBJ_PT);
    // Five pt tags make 5 × 172 = 860 data bytes.
    EXPECT_EQ(r.len, 860);
    EXPECT_EQ(r.data.size(), 860u);

    // An empty batch leaves a 32-byte file: nothing pending.
    ASSERT_EQ(sync_log_add_pt({}), 0u);
    EXPECT_EQ(file().size(), 32u);
    SyncLogRecord empty;
    ASSERT_EQ(sync_log_read(&empty), 0u);
    EXPECT_EQ(empty.obj, 0);
}

// Clear truncates in place: the file stays, the journal stays open, and no ".tmp" is left behind.
TEST_F(SyncLog, ClearLeavesAnOpenEmptyJournal) {
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    ASSERT_EQ(sync_log_add_pt({{common(1)}}), 0u);
    sync_log_clear();
    EXPECT_TRUE(sync_log_is_open());
    EXPECT_EQ(::access(path_.c_str(), F_OK), 0);
    EXPECT_TRUE(file().empty());
    EXPECT_NE(::access((path_ + ".tmp").c_str(), F_OK), 0);
    // Writable again after the clear.
    ASSERT_EQ(sync_log_add_pt({{common(2)}}), 0u);
    SyncLogRecord r;
    ASSERT_EQ(sync_log_read(&r), 0u);
    EXPECT_EQ(r.obj, SYNC_LOG_OBJ_PT);
}

Bytes with(Bytes head, const Bytes& body) {
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

// What the reader makes of each record: the replay judges kind, operation and whole
// elements; a record whose bytes cannot be taken is set aside and the journal emptied.
TEST_F(SyncLog, EveryRecordIsTakenOrSetAsideNoneIsLeftInPlace) {
    // One pt element of 172 bytes, all 0x41.
    const Bytes one_pt(sizeof(KernelPtTag), 0x41);
    const Bytes full_header = header(0, SYNC_LOG_OBJ_PT, 1, 172);
    // Pending: the header fields and len body bytes come back. SetAside: moved to ".bad" and
    // emptied. Nothing: too short to hold a header.
    enum Outcome { Pending, SetAside, Nothing };
    struct Case {
        const char* what;
        Bytes content;
        Outcome outcome;
        int32_t obj, type, len;  // of a pending record
    } cases[] = {
        {"header only, cut", Bytes(full_header.begin(), full_header.begin() + 20), Nothing, 0, 0, 0},
        {"length not whole elements", with(header(0, SYNC_LOG_OBJ_PT, 1, 171), one_pt), Pending, 1, 1, 171},
        {"length 200", with(header(0, SYNC_LOG_OBJ_PT, 1, 200), Bytes(200, 0x41)), Pending, 1, 1, 200},
        {"unknown kind", with(header(0, 9, 1, 172), one_pt), Pending, 9, 1, 172},
        {"unknown operation", with(header(0, SYNC_LOG_OBJ_PT, 2, 172), one_pt), Pending, 1, 2, 172},
        {"reserved word set", with(header(7, SYNC_LOG_OBJ_PT, 1, 172), one_pt), Pending, 1, 1, 172},
        {"zero length", with(header(0, SYNC_LOG_OBJ_PT, 1, 0), one_pt), Pending, 1, 1, 0},
        {"body cut short", with(header(0, SYNC_LOG_OBJ_PT, 1, 172), Bytes(100, 0x41)), SetAside, 0, 0, 0},
        {"negative length", with(header(0, SYNC_LOG_OBJ_PT, 1, -172), one_pt), SetAside, 0, 0, 0},
        {"length past the end", with(header(0, SYNC_LOG_OBJ_PT, 1, 0x7FFFFFFF), one_pt), SetAside, 0, 0, 0},
        {"kind 0, the in-memory mark of nothing", with(header(0, 0, 1, 172), one_pt), SetAside, 0, 0, 0},
    };
    const std::string bad = path_ + ".bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing and removing any earlier ".bad" lets each case see only its own outcome.
        sync_log_close();
        ::unlink(bad.c_str());
        put_file(c.content);
        ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
        clear_captured_log();
        SyncLogRecord r;
        // Seeded with {9} so the test can tell when a read leaves the data untouched.
        r.data = {9};
        EXPECT_EQ(sync_log_read(&r), 0u);
        const auto set_aside_lines = captured_lines_with("cannot be read");
        switch (c.outcome) {
            case Pending:
                EXPECT_EQ(r.obj, c.obj);
                EXPECT_EQ(r.type, c.type);
                EXPECT_EQ(r.len, c.len);
                EXPECT_EQ(r.data, Bytes(c.content.begin() + 32, c.content.begin() + 32 + c.len));
                // Reading never changes the file; a pending record stays until the caller clears
                // it.
                EXPECT_EQ(file(), c.content);  // the replay clears it
                break;
            case SetAside:
                EXPECT_EQ(r.obj, 0);
                EXPECT_EQ(r.data, Bytes{9});  // left as it was
                ASSERT_EQ(set_aside_lines.size(), 1u);
                EXPECT_EQ(set_aside_lines[0].level, LOG_ERROR);
                {
                    std::ifstream in(bad, std::ios::binary);
                    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.content);
                }
                EXPECT_TRUE(file().empty());
                EXPECT_TRUE(sync_log_is_open());
                break;
            case Nothing:
                EXPECT_EQ(r.obj, 0);
                EXPECT_EQ(r.data, Bytes{9});
                EXPECT_EQ(file(), c.content);
                break;
        }
        if (c.outcome != SetAside) {
            EXPECT_TRUE(set_aside_lines.empty());
            EXPECT_NE(::access(bad.c_str(), F_OK), 0);
        }
        // Read again, as the next pass does: a set-aside record is not met, nor logged, again.
        clear_captured_log();
        SyncLogRecord again;
        EXPECT_EQ(sync_log_read(&again), 0u);
        // A pending record is found again, while a set-aside one is gone; neither read logs
        // anything.
        EXPECT_EQ(again.obj, c.outcome == Pending ? c.obj : 0);
        EXPECT_TRUE(captured_lines_with("cannot be read").empty());
    }
    // A later unreadable record replaces the one kept before; the journal takes records again.
    const Bytes second = with(header(0, SYNC_LOG_OBJ_AM, 1, -1), Bytes(40, 0x5));
    sync_log_close();
    put_file(second);
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    SyncLogRecord r;
    EXPECT_EQ(sync_log_read(&r), 0u);
    std::ifstream in(bad, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), second);
    // After the set-aside, the emptied journal still accepts an add.
    ASSERT_EQ(sync_log_add_pt({{common(3)}}), 0u);
    ASSERT_EQ(sync_log_read(&r), 0u);
    EXPECT_EQ(r.obj, SYNC_LOG_OBJ_PT);

    // Bytes after the record, left by an older and longer one, are not part of it.
    sync_log_close();
    // 50 trailing bytes follow a complete 172-byte record; the read must stop at len.
    put_file(with(with(header(0, SYNC_LOG_OBJ_PT, 1, 172), one_pt), Bytes(50, 0x7)));
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    SyncLogRecord tail;
    ASSERT_EQ(sync_log_read(&tail), 0u);
    EXPECT_EQ(tail.obj, SYNC_LOG_OBJ_PT);
    EXPECT_EQ(tail.data, one_pt);
}

TEST_F(SyncLog, AReplacementCutShortIsNotARecord) {
    // A crash while the replacement was being written leaves only the temporary file.
    std::ofstream(path_ + ".tmp", std::ios::binary) << "garbage";
    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    EXPECT_NE(::access((path_ + ".tmp").c_str(), F_OK), 0);
    SyncLogRecord r;
    EXPECT_EQ(sync_log_read(&r), 0u);
    EXPECT_EQ(r.obj, 0);
}

TEST_F(SyncLog, ARecordOfAKilledProcessIsReadBackWholeByTheNext) {
    std::vector<SyncAmTagRecord> batch;
    for (uint32_t i = 1; i <= 3; ++i) {
        SyncAmTagRecord am{common(i), {}};
        am.ext.action2 = "act " + std::to_string(i);
        batch.push_back(am);
    }
    // The writer runs in a child so its death by signal cannot end the test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer dies right after journalling, before any clear.
        if (sync_log_open(path_.c_str()) != 0 || sync_log_add_am(batch) != 0) ::_exit(3);
        ::kill(::getpid(), SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A status other than SIGKILL means the child never reached the kill with a written batch.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ASSERT_EQ(sync_log_open(path_.c_str()), 0u);
    SyncLogRecord r;
    ASSERT_EQ(sync_log_read(&r), 0u);
    ASSERT_EQ(r.obj, SYNC_LOG_OBJ_AM);
    // Three am tags, 3 × 1216 bytes.
    ASSERT_EQ(r.len, static_cast<int32_t>(3 * sizeof(KernelAmTag)));
    for (uint32_t i = 0; i < 3; ++i) {
        KernelAmTag k;
        std::memcpy(&k, r.data.data() + i * sizeof(KernelAmTag), sizeof k);
        const SyncAmTagRecord back = from_kernel_am_tag(k);
        EXPECT_EQ(back.comm.tag_id, i + 1);
        EXPECT_EQ(back.ext.action2, "act " + std::to_string(i + 1));
        // The id and action2 survive the kernel form, but the version set to 12 reads back as 0.
        EXPECT_EQ(back.comm.version, 0u);  // the journal keeps no version
    }
}

}  // namespace
