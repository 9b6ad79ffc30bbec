/*
 * Tests reading and writing the server configuration XML kept at config/ServerCfg.xml under the
 * directory named by the Tezora environment variable. The fixture points Tezora at a fresh test
 * directory for each test, so read_server_cfg, write_ccserver_cfg and write_redundancy_cfg all
 * resolve to the file written there and report its path through their first argument. Reads are
 * checked value by value against full_server_cfg(). Writes are checked by reading attributes back
 * with xml_attribute and xml_count, and by inspecting how the file on disk was replaced, including
 * through symbolic links and when saving fails.
 */
#include "Common/ServerCfgFile/ServerCfgFile.h"

#include "support/TzTestDir.h"
#include "support/ServerCfgXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

class ServerCfgFileTest : public ::testing::Test {
protected:
    // The overwrite flag 1 replaces any Tezora already in the environment, and TearDown removes it
    // so no later test sees this directory.
    void SetUp() override { ::setenv("Tezora", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("Tezora"); }
    // Returns the path that a successful read or write is expected to report back.
    std::string write_cfg(const std::string& xml) {
        dir.write("config/ServerCfg.xml", xml);
        return cfg_path();
    }
    std::string cfg_path() const { return dir / "config/ServerCfg.xml"; }
    std::string cfg_text() const { return dir.read("config/ServerCfg.xml"); }

    TzTestDir dir;
};

// Every value differs from those in full_server_cfg(), so reading one back proves the write
// happened; netmgr_port is left unset because only the CCServer and redundancy writes use these
// values.
ServerCfgValues sample_values() {
    ServerCfgValues v;
    v.mainip = "192.168.5.1";
    v.mainport = 8001;
    v.bakeip = "192.168.5.2";
    v.bakeport = 8002;
    v.localhostIP = "192.168.5.9";
    v.identity = 77;
    v.syncperiod = 60;
    return v;
}

TEST_F(ServerCfgFileTest, ReadsEveryValue) {
    write_cfg(full_server_cfg());
    std::string path;
    ServerCfgValues v;
    ASSERT_EQ(0, read_server_cfg(&path, &v));
    EXPECT_EQ(cfg_path(), path);
    EXPECT_EQ(6327, v.netmgr_port);
    EXPECT_EQ("10.0.0.1", v.mainip);
    EXPECT_EQ(7001, v.mainport);
    EXPECT_EQ("10.0.0.2", v.bakeip);
    EXPECT_EQ(7002, v.bakeport);
    EXPECT_EQ("10.0.0.9", v.localhostIP);
    EXPECT_EQ(12, v.identity);
    EXPECT_EQ(45, v.syncperiod);
}

// Covers two shapes, with the backup attributes absent and with them present but empty; the values
// are preset so that any overwrite shows.
TEST_F(ServerCfgFileTest, AbsentOrEmptyBackupLeavesTheFieldsAsTheyWere) {
    for (const char* backup : {"", R"(bakeip="" bakeport="")"}) {
        write_cfg(std::string(R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr>
            <CCServer mainip="10.0.0.1" mainport="7001" )") + backup +
                  R"( localhostIP="10.0.0.9" identity="3" syncperiod="-5"/></TezoraSrv>)");
        std::string path;
        ServerCfgValues v;
        v.bakeip = "before";
        v.bakeport = 99;
        ASSERT_EQ(0, read_server_cfg(&path, &v)) << backup;
        EXPECT_EQ("before", v.bakeip);
        EXPECT_EQ(99, v.bakeport);
        // A negative period is accepted, so the reader applies no range check to syncperiod.
        EXPECT_EQ(-5, v.syncperiod);  // taken as it reads
    }
}

// The values are filled one by one as they are read, so a failure on syncperiod leaves the earlier
// ones already written; a caller cannot treat v as untouched after an error.
TEST_F(ServerCfgFileTest, MissingSyncPeriodFailsAfterTheEarlierFieldsWereFilled) {
    write_cfg(R"(<TezoraSrv><NetMgr><Network Port="6327"/></NetMgr>
        <CCServer mainip="10.0.0.1" mainport="7001" localhostIP="10.0.0.9" identity="12"/></TezoraSrv>)");
    std::string path;
    ServerCfgValues v;
    v.syncperiod = 1234;
    EXPECT_EQ(SERVER_CFG_ERR_FILE, read_server_cfg(&path, &v));
    EXPECT_EQ(6327, v.netmgr_port);
    EXPECT_EQ("10.0.0.1", v.mainip);
    EXPECT_EQ("10.0.0.9", v.localhostIP);
    EXPECT_EQ(12, v.identity);
    EXPECT_EQ(1234, v.syncperiod);
}

TEST_F(ServerCfgFileTest, EachRequiredPieceMissingFails) {
    // Empty text, an unclosed root, a wrong root, no NetMgr, no CCServer, a Network without Port,
    // and then CCServer missing mainip, mainport, localhostIP and identity in turn; a missing
    // syncperiod is covered by the test above.
    const char* const files[] = {
        "",
        "<TezoraSrv",
        "<Other/>",
        "<TezoraSrv><CCServer/></TezoraSrv>",
        "<TezoraSrv><NetMgr/></TezoraSrv>",
        R"(<TezoraSrv><NetMgr><Network/></NetMgr></TezoraSrv>)",
        R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr></TezoraSrv>)",
        R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr><CCServer mainport="1" localhostIP="a" identity="1" syncperiod="1"/></TezoraSrv>)",
        R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr><CCServer mainip="a" localhostIP="a" identity="1" syncperiod="1"/></TezoraSrv>)",
        R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr><CCServer mainip="a" mainport="1" identity="1" syncperiod="1"/></TezoraSrv>)",
        R"(<TezoraSrv><NetMgr><Network Port="1"/></NetMgr><CCServer mainip="a" mainport="1" localhostIP="a" syncperiod="1"/></TezoraSrv>)",
    };
    for (const char* xml : files) {
        write_cfg(xml);
        std::string path;
        ServerCfgValues v;
        EXPECT_EQ(SERVER_CFG_ERR_FILE, read_server_cfg(&path, &v)) << xml;
    }
    ::unlink(cfg_path().c_str());
    std::string path;
    ServerCfgValues v;
    EXPECT_EQ(SERVER_CFG_ERR_FILE, read_server_cfg(&path, &v));
}

TEST_F(ServerCfgFileTest, PathTooLongForItsBufferIsReportedWithAnEmptyPath) {
    ::setenv("Tezora", ("/" + std::string(600, 'r')).c_str(), 1);
    // The path starts with stale text to show that a failure clears it rather than leaving the old
    // value.
    std::string path = "stale";
    EXPECT_NE(0, get_server_cfg_path(&path));
    EXPECT_EQ("", path);
    ServerCfgValues v;
    // Reads and writes build the same path first, so both fail before touching any file.
    EXPECT_NE(0, read_server_cfg(&path, &v));
    EXPECT_NE(0, write_ccserver_cfg(&path, v));
}

TEST_F(ServerCfgFileTest, CcServerValuesAreWrittenAndTheRestKept) {
    write_cfg(full_server_cfg());
    std::string path;
    ASSERT_EQ(0, write_ccserver_cfg(&path, sample_values()));
    ServerCfgValues back;
    ASSERT_EQ(0, read_server_cfg(&path, &back));
    EXPECT_EQ("192.168.5.1", back.mainip);
    EXPECT_EQ(8002, back.bakeport);
    EXPECT_EQ(77, back.identity);
    EXPECT_EQ(60, back.syncperiod);
    EXPECT_EQ(6327, back.netmgr_port);
    // A CCServer write keeps an unknown attribute on CCServer, other elements and their
    // attributes, the root's own attribute and the XML comment.
    EXPECT_EQ("keep", xml_attribute(path, "CCServer", "extra"));
    EXPECT_EQ("/data/hist", xml_attribute(path, "Historian", "path"));
    EXPECT_EQ("4", xml_attribute(path, "NetMgr/Network", "Threads"));
    EXPECT_EQ("5", xml_attribute(path, "", "version"));
    EXPECT_NE(std::string::npos, cfg_text().find("<!-- node configuration -->"));
}

TEST_F(ServerCfgFileTest, CcServerIsCreatedWhenMissing) {
    write_cfg(R"(<TezoraSrv><NetMgr><Network Port="6327"/></NetMgr></TezoraSrv>)");
    std::string path;
    ASSERT_EQ(0, write_ccserver_cfg(&path, sample_values()));
    // The element is added only once, and the values then read back through it.
    EXPECT_EQ(1, xml_count(path, "CCServer"));
    ServerCfgValues back;
    ASSERT_EQ(0, read_server_cfg(&path, &back));
    EXPECT_EQ("192.168.5.9", back.localhostIP);
}

TEST_F(ServerCfgFileTest, RedundancyElementsAreCreatedAndFilled) {
    write_cfg(R"(<TezoraSrv><NetMgr><Network Port="6327"/></NetMgr></TezoraSrv>)");
    std::string path;
    ASSERT_EQ(0, write_redundancy_cfg(&path, sample_values()));
    // HostAddr takes mainip and mainport, BackUpAddr takes bakeip and bakeport, and ports are
    // written as decimal text.
    EXPECT_EQ("192.168.5.1", xml_attribute(path, "Redundancy/HostAddr", "IP"));
    EXPECT_EQ("8001", xml_attribute(path, "Redundancy/HostAddr", "Port"));
    EXPECT_EQ("192.168.5.2", xml_attribute(path, "Redundancy/BackUpAddr", "IP"));
    EXPECT_EQ("8002", xml_attribute(path, "Redundancy/BackUpAddr", "Port"));
    EXPECT_EQ("1", xml_attribute(path, "GlobalCfg", "EnableRedundancy"));

    // A second write reuses the elements, and an empty backup turns redundancy off.
    ServerCfgValues no_backup = sample_values();
    // Only bakeip is cleared while bakeport still holds 8002, yet that alone makes the next write
    // store EnableRedundancy as 0.
    no_backup.bakeip.clear();
    ASSERT_EQ(0, write_redundancy_cfg(&path, no_backup));
    // A count of 1 shows the second write reused the existing elements instead of appending new
    // ones.
    EXPECT_EQ(1, xml_count(path, "Redundancy"));
    EXPECT_EQ(1, xml_count(path, "GlobalCfg"));
    EXPECT_EQ("", xml_attribute(path, "Redundancy/BackUpAddr", "IP"));
    EXPECT_EQ("0", xml_attribute(path, "GlobalCfg", "EnableRedundancy"));
}

TEST_F(ServerCfgFileTest, ExistingGlobalCfgKeepsItsOtherAttributes) {
    write_cfg(full_server_cfg());
    std::string path;
    ASSERT_EQ(0, write_redundancy_cfg(&path, sample_values()));
    EXPECT_EQ("en", xml_attribute(path, "GlobalCfg", "Language"));
    EXPECT_EQ("1", xml_attribute(path, "GlobalCfg", "EnableRedundancy"));
    // A redundancy write leaves CCServer as full_server_cfg() has it, so the two writes change
    // separate parts of the file.
    EXPECT_EQ("10.0.0.1", xml_attribute(path, "CCServer", "mainip"));
}

TEST_F(ServerCfgFileTest, WritesRefuseAFileWithoutTheRoot) {
    const std::string xml = "<Other><CCServer/></Other>";
    write_cfg(xml);
    std::string path;
    EXPECT_EQ(SERVER_CFG_ERR_FILE, write_ccserver_cfg(&path, sample_values()));
    EXPECT_EQ(SERVER_CFG_ERR_FILE, write_redundancy_cfg(&path, sample_values()));
    // A refused write leaves the file byte for byte as it was.
    EXPECT_EQ(xml, cfg_text());
}

// The new content goes to a new file renamed over the old one: the old file is never cut
// down in place, nothing is left beside it, and the file keeps its mode.
TEST_F(ServerCfgFileTest, SaveReplacesTheFileWhole) {
    const std::string path = write_cfg(full_server_cfg());
    const std::string old_view = dir / "config/old-view.xml";
    // The hard link shares the old file's inode, so it would show the new text if the file were
    // rewritten in place, and keeps the old text if a new file is renamed over the path.
    ASSERT_EQ(0, ::link(path.c_str(), old_view.c_str()));
    // A mode that differs from the usual default, so the check below shows that the mode was
    // carried over to the new file.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    std::string out;
    ASSERT_EQ(0, write_ccserver_cfg(&out, sample_values()));
    EXPECT_EQ(full_server_cfg(), dir.read("config/old-view.xml"));
    EXPECT_EQ("192.168.5.1", xml_attribute(path, "CCServer", "mainip"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// A ServerCfg.xml that is a symbolic link (absolute, relative, or through another link) is
// saved into the file it points at: the link stays, the target gets the values and keeps its
// mode, and the temporary file is made beside the target.
TEST_F(ServerCfgFileTest, SaveGoesThroughALinkToItsTarget) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link path -> what it holds
    };
    const std::string target = dir / "shared/node.xml";
    const Case cases[] = {
        {"absolute", {{"config/ServerCfg.xml", target}}},
        {"relative", {{"config/ServerCfg.xml", "../shared/node.xml"}}},
        {"chained", {{"config/ServerCfg.xml", "hop.xml"}, {"config/hop.xml", target}}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty config directory and a freshly written target with its
        // mode reset, so links and values from the previous case cannot carry over.
        std::filesystem::remove_all(dir / "config");
        std::filesystem::create_directories(dir / "config");
        dir.write("shared/node.xml", full_server_cfg());
        ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
        // Relative link contents resolve from the link's own directory: "../shared/node.xml" from
        // config/ reaches the target, and "hop.xml" names config/hop.xml, which holds the absolute
        // target.
        for (const auto& [link, to] : c.links) ASSERT_EQ(0, ::symlink(to.c_str(), (dir / link).c_str())) << c.name;

        std::string out;
        ASSERT_EQ(0, write_ccserver_cfg(&out, sample_values())) << c.name;
        ASSERT_EQ(0, write_redundancy_cfg(&out, sample_values())) << c.name;
        // The reported path is the link path, not the resolved target.
        EXPECT_EQ(cfg_path(), out) << c.name;
        for (const auto& link : c.links)
            EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first)) << c.name << ": " << link.first;
        EXPECT_EQ("192.168.5.1", xml_attribute(target, "CCServer", "mainip")) << c.name;
        EXPECT_EQ("192.168.5.2", xml_attribute(target, "Redundancy/BackUpAddr", "IP")) << c.name;
        EXPECT_EQ("/data/hist", xml_attribute(target, "Historian", "path")) << c.name;
        struct stat st {};
        ASSERT_EQ(0, ::stat(target.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777) << c.name;
        EXPECT_FALSE(std::filesystem::exists(target + ".tmp")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(cfg_path() + ".tmp")) << c.name;
        // The shared directory holds only node.xml, so no temporary or backup file was left beside
        // the target.
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir / "shared"), {})) << c.name;
    }
}

TEST_F(ServerCfgFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    const std::string path = write_cfg(full_server_cfg());
    // A directory where the temporary file must go cannot be replaced by a file.
    std::filesystem::create_directories(path + ".tmp/blocker");
    std::string out;
    EXPECT_EQ(SERVER_CFG_ERR_SAVE, write_ccserver_cfg(&out, sample_values()));
    EXPECT_EQ(SERVER_CFG_ERR_SAVE, write_redundancy_cfg(&out, sample_values()));
    // Both failed writes are reported as SERVER_CFG_ERR_SAVE, and the configuration keeps its old
    // text.
    EXPECT_EQ(full_server_cfg(), cfg_text());
}

}  // namespace

namespace {

TEST_F(ServerCfgFileTest, ShippedSampleReads) {
    std::filesystem::create_directories(dir / "config");
    // TZ_SOURCE_DIR points at the source tree, so this reads the sample configuration shipped with
    // it, which has no backup address.
    std::filesystem::copy_file(std::string(TZ_SOURCE_DIR) + "/config/ServerCfg.xml", cfg_path());
    std::string path;
    ServerCfgValues v;
    ASSERT_EQ(0, read_server_cfg(&path, &v));
    EXPECT_EQ("127.0.0.1", v.mainip);
    EXPECT_EQ("", v.bakeip);
    EXPECT_EQ(30, v.syncperiod);
}

}  // namespace
