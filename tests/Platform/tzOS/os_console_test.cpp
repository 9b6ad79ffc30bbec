// Console polling. Each case runs in a child process: stdin and the layer's end-of-file
// state belong to the whole process.
#include "Platform/tzOS/tzOS.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Runs body in a child whose fd 0 is the given descriptor; the child's exit code is
// the body's result.
#define EXPECT_IN_CHILD_WITH_STDIN(fd, body)                       \
    EXPECT_EXIT(                                                   \
        {                                                          \
            dup2((fd), 0);                                         \
            std::_Exit((body) ? 0 : 1);                            \
        },                                                         \
        ::testing::ExitedWithCode(0), "")

bool keys_then_end(const std::string& expected) {
    for (const char want : expected) {
        if (os_kb_hit() == 0 || os_kb_getchar() != static_cast<unsigned char>(want)) return false;
    }
    // After end of file: no key, however often it is asked, and nothing to read.
    for (int i = 0; i < 3; ++i)
        if (os_kb_hit() != 0) return false;
    return os_kb_getchar() == EOF;
}

TEST(OsConsole, DevNullIsEndOfFileForGood) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_IN_CHILD_WITH_STDIN(fd, keys_then_end(""));
    close(fd);
}

TEST(OsConsole, ClosedStdinIsNeverPolledAgain) {
    EXPECT_EXIT(
        {
            close(0);
            std::_Exit(keys_then_end("") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OsConsole, KeysArriveOneByOneAndLineEndsAreSkipped) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const std::string typed = "x\r\nq\n";
    ASSERT_EQ(static_cast<ssize_t>(typed.size()), write(fds[1], typed.data(), typed.size()));
    close(fds[1]);
    EXPECT_IN_CHILD_WITH_STDIN(fds[0], keys_then_end("xq"));
    close(fds[0]);
}

TEST(OsConsole, NoKeyWhileAnOpenPipeIsEmpty) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The writer stays open: nothing waits, but the console is not at its end.
    EXPECT_IN_CHILD_WITH_STDIN(fds[0], os_kb_hit() == 0 && os_kb_hit() == 0 &&
                                           write(fds[1], "k", 1) == 1 && os_kb_hit() == 1 && os_kb_getchar() == 'k');
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
