// The service binary against the test centre and the stand-in kernel while Config.db
// misbehaves: a write lock held by another connection, a configuration directory that
// fills, a database that cannot be written at start. Each starts from a first sync.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "E2eFixture.h"

using namespace std::chrono_literals;

class StoreFaults : public e2e::Fixture {
protected:
    void TearDown() override {
        e2e::Fixture::TearDown();
        if (immutable_) std::system(("chattr -i " + db_path()).c_str());
        if (immutable_dir_) std::system(("chattr -i " + config_dir()).c_str());
        if (mounted_) umount2(config_dir().c_str(), MNT_DETACH);
    }
    std::string config_dir() const { return dir / "install/config"; }
    std::string db_path() const { return config_dir() + "/Config.db"; }
    size_t kernel_tags() { return kernel->dump_lines("tag ").size(); }
    int64_t stored_tags() { return db.number("select count(*) from T_Tag where fd_delete=0"); }

    // Every tag of the centre in the kernel and T_Tag, with its own row for st and ca
    // tags, and every version stored.
    bool tags_in_step() {
        auto c = centre();
        const char* own_rows_missing =
            "select count(*) from T_Tag where fd_delete=0 and ("
            "(substr(fd_tag_name,1,3)='st_' and fd_tag_id not in (select fd_stats_tag_id from T_Stats_Tag)) or "
            "(substr(fd_tag_name,1,3)='ca_' and fd_tag_id not in (select fd_calc_tag_id from T_Calc_Tag)))";
        return stored_tags() == c["live_tags"] && static_cast<int64_t>(kernel_tags()) == c["live_tags"] &&
               db.number(own_rows_missing) == 0 && db.version(1) == c["v1"];
    }

    bool immutable_ = false;
    bool immutable_dir_ = false;
    bool mounted_ = false;
};

TEST_F(StoreFaults, AWriteLockHeldInTheMiddleOfTheAddStepLosesNoTag) {
    start({"--tags", "1500", "--block", "100"});
    // The first pt batch is stored and waits in the kernel when the lock is taken.
    ASSERT_NE(kernel->control("hold pt_add_tags").find("ok"), std::string::npos);
    service = std::make_unique<e2e::Service>(dir);
    ASSERT_NE(kernel->control("wait pt_add_tags 20000").find("held"), std::string::npos);
    {
        e2e::WriteLock lock(db_path());
        kernel->control("release pt_add_tags");
        std::this_thread::sleep_for(2500ms);
        // Nothing reaches the kernel that the store did not take.
        EXPECT_LE(kernel_tags(), static_cast<size_t>(stored_tags()));
    }
    ASSERT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 40s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 10s));
    quit();
}

TEST_F(StoreFaults, AConfigurationDirectoryThatFillsAndGrowsEndsWithEveryTag) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::filesystem::create_directories(config_dir());
    if (mount("tmpfs", config_dir().c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "mount tmpfs: " << std::strerror(errno);
    mounted_ = true;
    // Point tags: their journal record is small beside the rows, so the store fills first.
    start({"--tags", "3000", "--block", "100", "--kinds", "pt"});
    // Room for the files laid out and a few batches more.
    struct statvfs fs {};
    ASSERT_EQ(statvfs(config_dir().c_str(), &fs), 0);
    const uint64_t used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    const std::string small = "size=" + std::to_string(used + 160 * 1024);
    ASSERT_EQ(mount("tmpfs", config_dir().c_str(), "tmpfs", MS_REMOUNT, small.c_str()), 0) << std::strerror(errno);

    service = std::make_unique<e2e::Service>(dir);
    ASSERT_TRUE(e2e::eventually([&] { return stored_tags() > 0; }, 30s));
    // Full: the store stops growing short of the centre's tags, and so does the kernel.
    int64_t before = -1;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            const int64_t now = stored_tags();
            const bool stuck = now == before;
            before = now;
            if (!stuck) std::this_thread::sleep_for(3s);
            return stuck;
        },
        60s));
    ASSERT_LT(before, centre()["live_tags"]) << "the directory never filled";
    EXPECT_EQ(static_cast<int64_t>(kernel_tags()), before);

    ASSERT_EQ(mount("tmpfs", config_dir().c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    ASSERT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 60s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 10s));
    quit();
}

TEST_F(StoreFaults, AStoreUnwritableAtStartHoldsTheKernelBackUntilItIsWritable) {
    if (geteuid() != 0) GTEST_SKIP() << "root ignores file modes; chattr needs root";
    start({"--tags", "400", "--block", "100"});
    if (std::system(("chattr +i " + db_path() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i not supported here";
    immutable_ = true;
    const std::string empty_kernel = kernel->control("dump");

    service = std::make_unique<e2e::Service>(dir);
    // Several passes of 1 s: none changes the kernel.
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(kernel->control("dump") == empty_kernel) << kernel_tags() << " tags in the kernel";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db missing or not writable"), 1u) << "once, not every pass";

    ASSERT_EQ(std::system(("chattr -i " + db_path()).c_str()), 0);
    immutable_ = false;
    ASSERT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 10s));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db open"), 1u);
    quit();
}

TEST_F(StoreFaults, AStoreLockedForTheFirstSecondsEndsWithEverySetInStep) {
    start({"--tags", "300", "--block", "100"});
    {
        e2e::WriteLock lock(db_path());
        service = std::make_unique<e2e::Service>(dir);
        std::this_thread::sleep_for(8s);
    }
    ASSERT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 10s));
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("user ").size()), centre()["users"]);
    EXPECT_EQ(static_cast<int64_t>(kernel->dump_lines("am_group ").size()), centre()["am_groups"]);
    quit();
}

// Config.db itself writable, its directory not: SQLite could open it for writing, but no
// write could make its rollback journal. Such a store is not open: nothing reaches the
// kernel until the directory takes files again.
TEST_F(StoreFaults, ADirectoryThatTakesNoJournalHoldsTheKernelBackUntilItIsWritable) {
    if (geteuid() != 0) GTEST_SKIP() << "chattr needs root";
    start({"--tags", "400", "--block", "100"});
    if (std::system(("chattr +i " + config_dir() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i not supported here";
    immutable_dir_ = true;
    const std::string empty_kernel = kernel->control("dump");

    service = std::make_unique<e2e::Service>(dir);
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(kernel->control("dump") == empty_kernel) << kernel_tags() << " tags in the kernel";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db missing or not writable"), 1u) << "once, not every pass";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "database file cannot be written"), 1u) << "at start only";

    ASSERT_EQ(std::system(("chattr -i " + config_dir()).c_str()), 0);
    immutable_dir_ = false;
    ASSERT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 10s));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db open"), 1u);
    quit();
}

// A Config.db of random bytes is no database: it is not open, the kernel gets nothing, and
// a good store put in its place is taken up by the running service.
TEST_F(StoreFaults, AStoreOfRandomBytesIsReplacedWithoutARestart) {
    start({"--tags", "400", "--block", "100"});
    const std::string good = dir / "good.db";
    std::filesystem::rename(db_path(), good);  // a good empty store, as Config.sql makes it
    std::string noise(8192, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(db_path(), std::ios::binary) << noise;
    const std::string empty_kernel = kernel->control("dump");

    service = std::make_unique<e2e::Service>(dir);
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(kernel->control("dump") == empty_kernel) << kernel_tags() << " tags in the kernel";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db missing or not writable"), 1u) << "once, not every pass";
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "database file is not a database"), 1u) << "at start only";

    const pid_t pid = service->pid();
    std::filesystem::rename(good, db_path());
    ASSERT_TRUE(e2e::eventually([&] { return tags_in_step(); }, 30s)) << peer->control("summary");
    EXPECT_TRUE(e2e::eventually([&] { return sets_in_step(); }, 10s));
    EXPECT_EQ(e2e::count_lines_with(dir / "svc.out", "Config.db open"), 1u);
    EXPECT_EQ(service->pid(), pid);
    quit();
}
