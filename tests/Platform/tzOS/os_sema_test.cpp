// Process semaphores and the runtime directory.
#include "Platform/tzOS/tzOS.h"

#include "support/TzTestDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class OsSema : public ::testing::Test {
protected:
    void SetUp() override { setenv("RUNTIME_DIRECTORY", dir.path().c_str(), 1); }
    // Each test points RUNTIME_DIRECTORY at its own directory, and that is where the lock files
    // appear; TearDown clears the variable again.
    void TearDown() override { unsetenv("RUNTIME_DIRECTORY"); }
    TzTestDir dir;
};

TEST_F(OsSema, OneHolderAtATime) {
    os_proc_sema_t first = nullptr, second = nullptr;
    ASSERT_EQ(0, os_proc_sema_init("tzSemaTest", 1, &first));
    // The second handle on the same name is opened in the same process, and it is still refused
    // while the first holds the lock. Exclusion is therefore per handle, not per process.
    ASSERT_EQ(0, os_proc_sema_init("tzSemaTest", 1, &second));
    EXPECT_EQ(0, os_proc_sema_tryacquire(first));
    EXPECT_EQ(TZOS_ERR_BUSY, os_proc_sema_tryacquire(second));
    EXPECT_EQ(0, os_proc_sema_destroy(first));
    EXPECT_EQ(0, os_proc_sema_tryacquire(second));
    EXPECT_EQ(0, os_proc_sema_destroy(second));
    struct stat st {};
    // The lock file is named name + ".lock" and has mode 0600. It stays on disk after both handles
    // are destroyed.
    ASSERT_EQ(0, stat((dir / "tzSemaTest.lock").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(OsSema, RefusesBadArguments) {
    os_proc_sema_t sema = nullptr;
    // An empty name, one containing a slash, "..", and a null name are all rejected.
    for (const char* name : {"", "a/b", "..", static_cast<const char*>(nullptr)})
        EXPECT_EQ(TZOS_ERR_INVALID_ARG, os_proc_sema_init(name, 1, &sema)) << (name ? name : "null");
    // Only an initial count of 1 is accepted here.
    EXPECT_EQ(TZOS_ERR_INVALID_ARG, os_proc_sema_init("ok", 2, &sema));
    EXPECT_EQ(TZOS_ERR_INVALID_ARG, os_proc_sema_tryacquire(nullptr));
}

TEST_F(OsSema, AKilledHolderDoesNotBlockTheNextStart) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        os_proc_sema_t held = nullptr;
        // The child reports '1' through the pipe only when it both opened the semaphore and took
        // it.
        const int ok = os_proc_sema_init("tzSemaKill", 1, &held) == 0 && os_proc_sema_tryacquire(held) == 0;
        const char byte = ok ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    // The read blocks until the child holds the lock, so the BUSY check that follows cannot race
    // the child's acquire.
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    ASSERT_EQ('1', byte);

    os_proc_sema_t sema = nullptr;
    ASSERT_EQ(0, os_proc_sema_init("tzSemaKill", 1, &sema));
    EXPECT_EQ(TZOS_ERR_BUSY, os_proc_sema_tryacquire(sema));
    kill(child, SIGKILL);
    int status = 0;
    // waitpid makes sure the child is fully gone, and its hold with it, before the retry.
    waitpid(child, &status, 0);
    EXPECT_EQ(0, os_proc_sema_tryacquire(sema));
    os_proc_sema_destroy(sema);
}

TEST(OsRuntimeDir, TakesTheFirstEntryOfTheEnvironmentAndCreatesIt) {
    TzTestDir dir;
    const std::string wanted = dir / "a/b";
    // Only the part before the first colon is used, and the nested path a/b is created if it is
    // missing.
    setenv("RUNTIME_DIRECTORY", (wanted + ":/elsewhere").c_str(), 1);
    std::string got;
    EXPECT_EQ(0, os_runtime_dir(&got));
    unsetenv("RUNTIME_DIRECTORY");
    EXPECT_EQ(wanted, got);
    struct stat st {};
    ASSERT_EQ(0, stat(wanted.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(OsRuntimeDir, DefaultIsAPrivateDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "as root the default is /run/tezora: not touched by tests";
    unsetenv("RUNTIME_DIRECTORY");
    std::string got;
    ASSERT_EQ(0, os_runtime_dir(&got));
    struct stat st {};
    // lstat is used so that a symbolic link at the default path would not pass as a directory.
    ASSERT_EQ(0, lstat(got.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(geteuid(), st.st_uid);
    // The directory is owned by the caller and has no group or other permission bits.
    EXPECT_EQ(0u, st.st_mode & 077);
}

}  // namespace
