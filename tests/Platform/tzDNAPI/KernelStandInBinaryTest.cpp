// tzKernelStandIn as its own process: it prints its ports, serves the library and its
// control port, and ends on SIGTERM.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "KernelStandIn/StandInControlClient.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

// Declared so that posix_spawn can hand the child this process's environment.
extern char** environ;

namespace {

TEST(KernelStandInBinary, ServesTheLibraryAndTheControlPortUntilSigterm) {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe, and the child closes its copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {TZ_KERNEL_STANDIN_BIN, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets fscanf see end of file if the child exits without
    // announcing, instead of blocking forever.
    close(out[1]);

    FILE* lines = fdopen(out[0], "r");
    unsigned port = 0, control = 0;
    // Both ports must be parsed, or the announcement counts as missing.
    const bool announced = std::fscanf(lines, "kernel port %u control port %u", &port, &control) == 2;
    fclose(lines);
    // The child is killed before the ASSERT returns, so a failed start leaves no process running.
    if (!announced) kill(pid, SIGKILL);
    ASSERT_TRUE(announced);

    nt_handle_t h = 0;
    ASSERT_EQ(0u, nt_connect("127.0.0.1", static_cast<uint16_t>(port), 0, 0, &h, 5));
    {
        ControlClient ctl(static_cast<uint16_t>(control));
        ASSERT_TRUE(ctl.connected());
        EXPECT_EQ("ok\n", ctl.ask("hold sc_add_user"));
        auto pending = std::async(std::launch::async, [&] { return sc_add_user(h, "eve", "hunter2", 4); });
        EXPECT_EQ("held\nok\n", ctl.ask("wait sc_add_user 10000"));
        EXPECT_EQ("ok\n", ctl.ask("release sc_add_user"));
        EXPECT_EQ(0u, pending.get());
        const std::string dump = ctl.ask("dump");
        EXPECT_NE(std::string::npos, dump.find("user 4 name=\"eve\" pwd=set(1)"));
        // The dump marks the password as set but never contains it.
        EXPECT_EQ(std::string::npos, dump.find("hunter2"));
    }
    nt_disconnect(h);
    // SIGTERM must end the child with exit status 0, not by the signal itself.
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
