/*
 * Tests the store of pending keys: each kind (SET_PENDING_SECURITY, SET_PENDING_AM_GROUP) has its
 * own file in the config directory under the root named by the Tezora variable, made of
 * little-endian 32-bit words. The fixture gives each test a fresh temporary root, points the
 * variable at it and clears the captured log, so files and log lines come only from that test. The
 * tests write, replace, read back and clear records. They then check two failure paths: a damaged
 * file is moved to a ".bad" file and logged once, while one that cannot be opened or read stays in
 * place and yields a nonzero code.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends v low byte first, so 0x01020304 becomes 04 03 02 01, the byte order the record files
// use.
void put_word(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws) put_word(b, w);
    return b;
}

class SetPending : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_dir();
        ::mkdir((root_ + "/config").c_str(), 0700);
        ::setenv("Tezora", root_.c_str(), 1);
        // Where the security kind's file must land; tests also probe its ".tmp" and ".bad"
        // siblings beside it.
        path_ = root_ + "/config/" + std::string(SET_PENDING_SECURITY);
        clear_captured_log();
    }
    void TearDown() override {
        ::unsetenv("Tezora");
        remove_tree(root_);
    }
    // Reads a whole file; a missing file gives an empty vector, because the unopened stream yields
    // no characters.
    static Bytes file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void put_file(const std::string& path, const Bytes& b) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    std::string root_, path_;
};

TEST_F(SetPending, AbsentFileIsAnEmptyRecord) {
    // Seeded with a key so the test proves the read empties the record rather than leaving it
    // alone.
    PendingRecord got{{{1, 2}}};
    EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(captured_log().empty());
    // An absent file is not damage: nothing is set aside.
    EXPECT_FALSE(exists(path_ + ".bad"));
}

TEST_F(SetPending, WritesTheLayoutAndReadsItBack) {
    const PendingRecord record{{{7, 0}, {9, 0}}, {}, {{3, 0x01020304u}}};
    ASSERT_EQ(set_pending_write(SET_PENDING_SECURITY, record), 0u);
    const Bytes expected =
        words({SET_PENDING_MAGIC, SET_PENDING_VERSION, 3, 2, 0, 1, 7, 0, 9, 0, 3, 0x01020304u});
    EXPECT_EQ(file(path_), expected);
    EXPECT_FALSE(exists(path_ + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Group and other permission bits must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u);  // beside Config.db, owner only

    PendingRecord got;
    EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    EXPECT_EQ(got, record);
    // Kinds keep their own files.
    PendingRecord other;
    // The other kind finds no file of its own, so it reads as empty.
    EXPECT_EQ(set_pending_read(SET_PENDING_AM_GROUP, other), 0u);
    EXPECT_TRUE(other.empty());
}

TEST_F(SetPending, ReplacingKeepsOnlyTheNewRecordAndClearRemovesIt) {
    // Three keys are written, then one; the read must show only the later record.
    ASSERT_EQ(set_pending_write(SET_PENDING_SECURITY, {{{1, 0}, {2, 0}, {3, 0}}}), 0u);
    ASSERT_EQ(set_pending_write(SET_PENDING_SECURITY, {{{5, 0}}}), 0u);
    PendingRecord got;
    ASSERT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    EXPECT_EQ(got, (PendingRecord{{{5, 0}}}));
    EXPECT_EQ(set_pending_clear(SET_PENDING_SECURITY), 0u);
    EXPECT_FALSE(exists(path_));
    // Clearing when no file exists still returns 0.
    EXPECT_EQ(set_pending_clear(SET_PENDING_SECURITY), 0u);  // nothing left to clear
    ASSERT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    EXPECT_TRUE(got.empty());
}

TEST_F(SetPending, AFileThatCannotBeReadWholeIsSetAside) {
    // One section holding one key {4,0}; cut drops 3 bytes so the last word is partial, and extra
    // adds a word past what the counts cover.
    const Bytes good = words({SET_PENDING_MAGIC, SET_PENDING_VERSION, 1, 1, 4, 0});
    Bytes cut = good;
    cut.resize(cut.size() - 3);
    Bytes extra = good;
    put_word(extra, 0);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"shorter than its header", words({SET_PENDING_MAGIC, SET_PENDING_VERSION})},
        {"another magic", words({0x12345678u, SET_PENDING_VERSION, 1, 1, 4, 0})},
        {"another version", words({SET_PENDING_MAGIC, 2, 1, 1, 4, 0})},
        {"cut inside a key", cut},
        {"a key more than its counts", extra},
        {"counts beyond the file", words({SET_PENDING_MAGIC, SET_PENDING_VERSION, 2, 1, 0x40000000u, 4, 0})},
        {"section count beyond the file", words({SET_PENDING_MAGIC, SET_PENDING_VERSION, 0xFFFFFFFFu})},
    };
    // Each case rewrites the file, so the ".bad" copy from the previous case is replaced and must
    // hold this case's bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_captured_log();
        put_file(path_, c.bytes);
        PendingRecord got{{{1, 1}}};
        EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
        EXPECT_TRUE(got.empty());
        EXPECT_FALSE(exists(path_));
        EXPECT_EQ(file(path_ + ".bad"), c.bytes);
        // Exactly one error line naming sync_set_security is expected for each damaged file.
        const auto lines = captured_lines_with("sync_set_security");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LOG_ERROR);
        // Set aside once: the next read finds nothing.
        EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
        // The second read finds no file, so it adds no log line.
        EXPECT_EQ(captured_lines_with("sync_set_security").size(), 1u);
    }
    // The good layout is taken.
    put_file(path_, good);
    PendingRecord got;
    EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    // After all that, a well-formed file still reads normally.
    EXPECT_EQ(got, (PendingRecord{{{4, 0}}}));
}

// Every descriptor below the limit in use while it lives, as in a process that ran out.
class NoFreeDescriptor {
public:
    // Opening /dev/null returns the lowest free descriptor n, so every lower one is in use.
    // Setting the soft limit to n makes any further open fail until the destructor restores the
    // saved limit.
    NoFreeDescriptor() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::open("/dev/null", O_RDONLY);
        ::close(lowest_free);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // Copying is deleted so the saved limit is restored exactly once.
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

private:
    rlimit saved_{};
};

TEST_F(SetPending, ARecordThatCannotBeOpenedOrReadIsKeptAndReportedUntilItReads) {
    const PendingRecord record{{{7, 0}}, {{3, 4}}};
    // Two sections, one key each: {7,0} in the first, {3,4} in the second.
    const Bytes good = words({SET_PENDING_MAGIC, SET_PENDING_VERSION, 2, 1, 1, 7, 0, 3, 4});
    const std::string aside = path_ + ".aside";
    const struct {
        const char* what;
        bool directory;  // the record's name taken by a directory: opened, but not read
    } cases[] = {{"no free descriptor", false}, {"a directory in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_captured_log();
        put_file(path_, good);
        if (c.directory) {
            // The good file is moved aside and a directory takes its name, so opening succeeds but
            // reading fails.
            ASSERT_EQ(::rename(path_.c_str(), aside.c_str()), 0);
            ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
        }
        PendingRecord got{{{1, 1}}};
        {
            // The limit is held only during the read; the scope ends before the checks, which must
            // open files again.
            std::optional<NoFreeDescriptor> full;
            if (!c.directory) full.emplace();
            // Unlike damage, a failure to open or read returns a nonzero code.
            EXPECT_NE(set_pending_read(SET_PENDING_SECURITY, got), 0u);
        }
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(exists(path_));
        // Nothing is set aside: the file may be sound and is kept for a later read.
        EXPECT_FALSE(exists(path_ + ".bad"));
        const auto lines = captured_lines_with("sync_set_security");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LOG_ERROR);
        if (c.directory) {
            ASSERT_EQ(::rmdir(path_.c_str()), 0);
            ASSERT_EQ(::rename(aside.c_str(), path_.c_str()), 0);
        }
        // Readable again: the same keys.
        EXPECT_EQ(set_pending_read(SET_PENDING_SECURITY, got), 0u);
        EXPECT_EQ(got, record);
    }
}

TEST_F(SetPending, ADamagedRecordThatCannotBeSetAsideIsKeptAndReported) {
    // The version word 2 is the value the "another version" case shows is rejected.
    const Bytes damaged = words({SET_PENDING_MAGIC, 2, 1, 1, 4, 0});
    put_file(path_, damaged);
    // A directory with an entry where the .bad copy would go: the rename fails.
    ASSERT_EQ(::mkdir((path_ + ".bad").c_str(), 0700), 0);
    put_file(path_ + ".bad/entry", {});
    PendingRecord got{{{1, 1}}};
    // The rename to ".bad" fails onto a non-empty directory, so the read reports an error.
    EXPECT_NE(set_pending_read(SET_PENDING_SECURITY, got), 0u);
    EXPECT_TRUE(got.empty());
    // The damaged bytes stay in place untouched.
    EXPECT_EQ(file(path_), damaged);
}

TEST_F(SetPending, AFailedWriteReturnsItsCodeAndKeepsThePreviousRecord) {
    ASSERT_EQ(set_pending_write(SET_PENDING_AM_GROUP, {{{8, 0}}}), 0u);
    // The temporary file's place is taken by a directory: the write cannot start.
    const std::string tmp = root_ + "/config/" + std::string(SET_PENDING_AM_GROUP) + ".tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // With the temporary path blocked, the write fails before it can touch the existing record.
    EXPECT_NE(set_pending_write(SET_PENDING_AM_GROUP, {{{8, 0}, {9, 0}}}), 0u);
    PendingRecord got;
    ASSERT_EQ(set_pending_read(SET_PENDING_AM_GROUP, got), 0u);
    EXPECT_EQ(got, (PendingRecord{{{8, 0}}}));
    ::rmdir(tmp.c_str());
    // No configuration directory at all.
    ::setenv("Tezora", (root_ + "/missing").c_str(), 1);
    // A root without a config directory also makes the write fail.
    EXPECT_NE(set_pending_write(SET_PENDING_AM_GROUP, {{{1, 0}}}), 0u);
}

TEST(SetPendingKeys, UnionIsSortedWithoutDuplicatesAndLookupFindsOnlyMembers) {
    // Keys order by first word, then second; duplicates within and across the lists collapse to
    // one.
    const auto u = set_pending_union({{5, 0}, {1, 2}, {5, 0}}, {{1, 1}, {5, 0}, {3, 0}});
    EXPECT_EQ(u, (std::vector<PendingKey>{{1, 1}, {1, 2}, {3, 0}, {5, 0}}));
    EXPECT_TRUE(set_pending_has(u, {1, 2}));
    EXPECT_FALSE(set_pending_has(u, {2, 1}));
    // An empty list holds nothing, even {0,0}.
    EXPECT_FALSE(set_pending_has({}, {0, 0}));
}

}  // namespace
