// The install root and the paths under it.
#include "Common/Paths/Paths.h"
#include "Common/Paths/PathsDetail.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using paths_detail::PathSources;

// Either source may be left unset to model a missing environment root or an unknown module path.
PathSources sources(std::optional<std::string> env, std::optional<std::string> module) {
    PathSources src;
    src.env_root = std::move(env);
    src.module_path = std::move(module);
    return src;
}

// cut_path_two_levels works in place: it drops the last two components and the separator or
// separators before them, and accepts both separators. When it cannot cut, it returns
// ERR_PATH_TOO_SHORT and leaves the string unchanged.
TEST(CutPathTwoLevels, CutsAfterTheDirectoryTwoLevelsUp) {
    struct Case {
        const char* path;
        uint32_t code;
        const char* result;
    } cases[] = {
        {"C:\\srv\\executable_x64\\svc.exe", 0, "C:\\srv"},
        {"/opt/tz/executable_x64/tzConfigSyncSvc", 0, "/opt/tz"},
        {"C:/srv\\bin/svc", 0, "C:/srv"},               // mixed separators
        {"/srv/tz//bin/svc", 0, "/srv/tz"},             // two in a row: cut before both
        {"C:\\a\\svc.exe", ERR_PATH_TOO_SHORT, "C:\\a\\svc.exe"},  // separators at 2 and 4
        {"/a/b/svc", ERR_PATH_TOO_SHORT, "/a/b/svc"},   // positions 0-3 never looked at
        {"abc", ERR_PATH_TOO_SHORT, "abc"},
        {"", ERR_PATH_TOO_SHORT, ""},
    };
    for (const auto& c : cases) {
        // The function writes into its argument, so each literal is first copied into writable
        // storage.
        char path[64];
        std::snprintf(path, sizeof(path), "%s", c.path);
        EXPECT_EQ(c.code, cut_path_two_levels(path)) << c.path;
        EXPECT_STREQ(c.result, path) << c.path;
    }
}

// Root choice: a non-empty environment root wins even when a module path is given. Otherwise the
// module path is cut two levels. Otherwise the root is "../". A root without a trailing separator
// gets "/", while one ending in either separator keeps it, so "D:\\db\\" yields "D:\\db\\config/".
TEST(ConfigFilePath, RootFromEnvironmentModuleOrFallback) {
    struct Case {
        std::optional<std::string> env, module;
        const char* expected;
    } cases[] = {
        {"D:\\db", std::nullopt, "D:\\db/config/Config.db"},
        {"D:\\db\\", std::nullopt, "D:\\db\\config/Config.db"},
        {"/srv/tz/", "/elsewhere/executable_x64/svc", "/srv/tz/config/Config.db"},
        {"", "/opt/tz/executable_x64/svc", "/opt/tz/config/Config.db"},  // empty counts as unset
        {std::nullopt, "C:\\srv\\executable_x64\\svc.exe", "C:\\srv/config/Config.db"},
        {std::nullopt, "C:\\a\\svc.exe", "../config/Config.db"},  // too short to cut
        {std::nullopt, std::nullopt, "../config/Config.db"},
    };
    for (const auto& c : cases) {
        char buffer[256];
        ASSERT_EQ(0u, paths_detail::file_path(sources(c.env, c.module), "config/", buffer, sizeof(buffer), "Config.db"))
            << c.expected;
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST(ConfigFilePath, TooShortABufferLeavesItUntouched) {
    const auto src = sources("/r", std::nullopt);  // "/r/config/" + "ab" + NUL = 13
    char buffer[32] = "untouched";
    // A size of exactly 13 fits the path and its terminator.
    ASSERT_EQ(0u, paths_detail::file_path(src, "config/", buffer, 13, "ab"));
    EXPECT_STREQ("/r/config/ab", buffer);
    // Refill the buffer so that the next check can show a failed call wrote nothing into it.
    std::snprintf(buffer, sizeof(buffer), "untouched");
    testing::internal::CaptureStdout();
    // At 12 bytes the call prints a message to stdout and returns ERR_NO_MEMORY instead of
    // truncating.
    EXPECT_EQ(ERR_NO_MEMORY, paths_detail::file_path(src, "config/", buffer, 12, "ab"));
    std::fflush(stdout);
    EXPECT_EQ("no enough buffer for config file all path\n", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("untouched", buffer);
}

TEST(ConfigDir, A256ByteBufferTakesARootOfUpTo248Characters) {
    char buffer[256];
    // The root is 248 characters, and adding "config/" (7) and a NUL gives exactly 256.
    const std::string root248 = "/" + std::string(246, 'r') + "/";
    ASSERT_EQ(0u, paths_detail::dir_path(sources(root248, std::nullopt), "config/", buffer, sizeof(buffer)));
    EXPECT_EQ(root248 + "config/", buffer);
    // 247 characters without a separator become 248 with it.
    ASSERT_EQ(0u, paths_detail::dir_path(sources(root248.substr(0, 247), std::nullopt), "config/", buffer, 256));
    // A 250-character root needs 258 bytes, two over the buffer.
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL,
              paths_detail::dir_path(sources(root248 + "x/", std::nullopt), "config/", buffer, 256));
    // Adding the separator makes this root 250 characters, so it fails the same way.
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL,
              paths_detail::dir_path(sources(root248 + "x", std::nullopt), "config/", buffer, 256));
}

TEST(ConfigDir, SmallBuffersFailWithoutOverrun) {
    char buffer[16];
    // Root "/opt/tz/" (8) plus "config/" (7) plus NUL needs 16 bytes, so 15 fails and 16 fits.
    const auto module = sources(std::nullopt, "/opt/tz/executable_x64/svc");  // root "/opt/tz/"
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::dir_path(module, "config/", buffer, 3));
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::dir_path(module, "config/", buffer, 15));
    ASSERT_EQ(0u, paths_detail::dir_path(module, "config/", buffer, 16));
    EXPECT_STREQ("/opt/tz/config/", buffer);
    // The root "/abc" gets a separator and becomes 5 characters, so a 5-byte buffer has no room
    // for the subdirectory or the NUL.
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::dir_path(sources("/abc", std::nullopt), "config/", buffer, 5));
}

TEST(ExecutablePaths, UseTheExecutableDirectory) {
    char buffer[256];
    const auto src = sources("/srv/tz", std::nullopt);
    ASSERT_EQ(0u, paths_detail::dir_path(src, "executable_x64/", buffer, sizeof(buffer)));
    EXPECT_STREQ("/srv/tz/executable_x64/", buffer);
    ASSERT_EQ(0u, paths_detail::file_path(src, "executable_x64/", buffer, sizeof(buffer), "svc"));
    EXPECT_STREQ("/srv/tz/executable_x64/svc", buffer);
    // "/srv/tz/" + "executable_x64/" + NUL = 24 bytes
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::dir_path(src, "executable_x64/", buffer, 23));
}

// The module variants use the executable's own directory, not the one two levels up, and ignore
// the "/ignored" environment root. A bare "svc" has no directory, so the directory and file calls
// fail with different codes.
TEST(ModulePaths, AcceptBothSeparators) {
    struct Case {
        const char* module;
        const char* config_dir;  // null = 110246
        const char* log_file;    // null = 110241
    } cases[] = {
        {"/opt/tz/executable_x64/svc", "/opt/tz/executable_x64/config/", "/opt/tz/executable_x64/Log.xml"},
        {"C:\\srv\\bin\\svc.exe", "C:\\srv\\bin\\config/", "C:\\srv\\bin\\Log.xml"},
        {"C:\\srv/bin\\svc.exe", "C:\\srv/bin\\config/", "C:\\srv/bin\\Log.xml"},
        {"svc", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto src = sources("/ignored", std::string(c.module));
        char buffer[256];
        const uint32_t dir_rc = paths_detail::module_dir_path(src, "config/", buffer, sizeof(buffer));
        if (c.config_dir == nullptr) {
            EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, dir_rc) << c.module;
        } else {
            ASSERT_EQ(0u, dir_rc) << c.module;
            EXPECT_STREQ(c.config_dir, buffer);
        }
        const uint32_t file_rc = paths_detail::module_file_path(src, buffer, sizeof(buffer), "Log.xml");
        if (c.log_file == nullptr) {
            EXPECT_EQ(ERR_NO_MEMORY, file_rc) << c.module;
        } else {
            ASSERT_EQ(0u, file_rc) << c.module;
            EXPECT_STREQ(c.log_file, buffer);
        }
    }
    char small[8];
    // "/a/" plus "config/" plus NUL needs 11 bytes, so both 3 and 8 are too small.
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::module_dir_path(sources(std::nullopt, "/a/svc"), "config/", small, 3));
    EXPECT_EQ(ERR_PATH_BUFFER_TOO_SMALL, paths_detail::module_dir_path(sources(std::nullopt, "/a/svc"), "config/", small, 8));
}

TEST(PublicPaths, ReadTheEnvironmentAndTheRunningExecutable) {
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    // exe_dir keeps its trailing slash, and module_root drops one more component. For example,
    // "/b/t/x" gives "/b/t/" and "/b/".
    std::string exe_dir(exe);
    exe_dir.erase(exe_dir.rfind('/') + 1);
    std::string module_root = exe_dir.substr(0, exe_dir.size() - 1);
    module_root.erase(module_root.rfind('/') + 1);

    char buffer[256];
    setenv("Tezora", "/srv/tz", 1);
    ASSERT_EQ(0u, get_config_file_path(buffer, sizeof(buffer), "ServerCfg.xml"));
    EXPECT_STREQ("/srv/tz/config/ServerCfg.xml", buffer);
    ASSERT_EQ(0u, get_config_dir(buffer, sizeof(buffer)));
    EXPECT_STREQ("/srv/tz/config/", buffer);
    ASSERT_EQ(0u, get_executable_file_path(buffer, sizeof(buffer), "x"));
    EXPECT_STREQ("/srv/tz/executable_x64/x", buffer);
    ASSERT_EQ(0u, get_executable_dir(buffer, sizeof(buffer)));
    EXPECT_STREQ("/srv/tz/executable_x64/", buffer);
    // The module variants never look at the environment.
    ASSERT_EQ(0u, get_config_file_path_by_module(buffer, sizeof(buffer), "a.db"));
    EXPECT_EQ(module_root + "config/a.db", buffer);
    ASSERT_EQ(0u, get_module_config_dir(buffer, sizeof(buffer)));
    EXPECT_EQ(exe_dir + "config/", buffer);
    ASSERT_EQ(0u, get_module_file_path(buffer, sizeof(buffer), "f"));
    EXPECT_EQ(exe_dir + "f", buffer);
    // With the variable removed, the non-module getters fall back to the running executable's root
    // two levels up.
    unsetenv("Tezora");
    ASSERT_EQ(0u, get_config_dir(buffer, sizeof(buffer)));
    EXPECT_EQ(module_root + "config/", buffer);
}

}  // namespace
