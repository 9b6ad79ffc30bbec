/*
 * Exercises the tzOS file calls against a fresh private directory that the fixture makes before
 * each test and removes afterwards. One case goes from creation through positioned writes and
 * reads to size, sync, truncation and close. Another covers rename over an existing file and
 * repeated deletes. The last feeds invalid handles and null pointers and expects
 * TZOS_ERR_INVALID_ARG.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Platform/tzOS/tzOS.h"

namespace {

// Each test gets a unique empty directory, so paths such as dir_ + "/f" never collide between
// tests or runs.
class OsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must sit in a writable
        // buffer; tmpl.data() provides one.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tzosfile.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // remove_all is recursive, so files a failed test leaves behind go too.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(OsFile, CreateWriteReadSizeTruncate) {
    const std::string path = dir_ + "/f";
    EXPECT_EQ(os_file_access(path.c_str(), 0), TZOS_ERR_NOT_FOUND);
    os_file_t fd = OS_FILE_INVALID;
    ASSERT_EQ(os_file_open(path.c_str(), OS_FILE_CREATE_RDWR, &fd), 0);
    EXPECT_EQ(os_file_access(path.c_str(), 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A file the layer creates gets mode 0600, whatever it holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    size_t n = 0;
    // Writing 4 bytes at offset 4 into an empty file leaves a 4-byte gap at the start, so the size
    // becomes 4 + 4 = 8.
    ASSERT_EQ(os_file_seek_write(fd, 4, "abcd", 4, &n), 0);
    EXPECT_EQ(n, 4u);
    uint64_t size = 0;
    ASSERT_EQ(os_file_get_size(fd, &size), 0);
    EXPECT_EQ(size, 8u);
    char buf[16] = {};
    // A 16-byte read from offset 2 covers file bytes 2..7. That is 6 bytes, and file offset 4
    // lands at buf + 2.
    ASSERT_EQ(os_file_seek_read(fd, 2, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 6u);  // stops at the end of the file
    EXPECT_EQ(std::string(buf + 2, 4), "abcd");
    EXPECT_EQ(os_file_sync(fd), 0);
    ASSERT_EQ(os_file_truncate(fd, 0), 0);
    ASSERT_EQ(os_file_get_size(fd, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(os_file_close(fd), 0);
}

TEST_F(OsFile, RenameReplacesAndDeleteToleratesAbsence) {
    const std::string a = dir_ + "/a", b = dir_ + "/b";
    os_file_t fd = OS_FILE_INVALID;
    ASSERT_EQ(os_file_open(a.c_str(), OS_FILE_CREATE_RDWR, &fd), 0);
    // The count pointer may be null when the caller does not need it.
    ASSERT_EQ(os_file_seek_write(fd, 0, "new", 3, nullptr), 0);
    os_file_close(fd);
    ASSERT_EQ(os_file_open(b.c_str(), OS_FILE_CREATE_RDWR, &fd), 0);
    os_file_close(fd);
    // Renaming onto the existing empty b replaces it. Reopening b then shows the 3 bytes written
    // to a, which also shows that opening with the create flag does not truncate.
    ASSERT_EQ(os_file_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(os_file_access(a.c_str(), 0), TZOS_ERR_NOT_FOUND);
    ASSERT_EQ(os_file_open(b.c_str(), OS_FILE_CREATE_RDWR, &fd), 0);
    uint64_t size = 0;
    EXPECT_EQ(os_file_get_size(fd, &size), 0);
    EXPECT_EQ(size, 3u);
    os_file_close(fd);

    EXPECT_NE(os_file_rename(a.c_str(), b.c_str()), 0);  // the source is gone
    EXPECT_NE(os_file_rename(b.c_str(), (dir_ + "/no/such/dir").c_str()), 0);
    EXPECT_EQ(os_file_delete(b.c_str()), 0);
    // Deleting a file that is already gone still returns 0.
    EXPECT_EQ(os_file_delete(b.c_str()), 0);
    EXPECT_NE(os_file_open((dir_ + "/missing").c_str(), 2, &fd), 0);  // no create flag
}

TEST_F(OsFile, BadHandlesAndArguments) {
    uint64_t size = 0;
    EXPECT_EQ(os_file_get_size(OS_FILE_INVALID, &size), TZOS_ERR_INVALID_ARG);
    EXPECT_EQ(os_file_seek_write(OS_FILE_INVALID, 0, "x", 1, nullptr), TZOS_ERR_INVALID_ARG);
    EXPECT_EQ(os_file_close(OS_FILE_INVALID), TZOS_ERR_INVALID_ARG);
    EXPECT_EQ(os_file_open(nullptr, OS_FILE_CREATE_RDWR, nullptr), TZOS_ERR_INVALID_ARG);
    EXPECT_EQ(os_file_access(nullptr, 0), TZOS_ERR_INVALID_ARG);
}

}  // namespace
