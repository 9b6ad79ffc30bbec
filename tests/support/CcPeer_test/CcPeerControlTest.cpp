// The control language, in process and through the standalone binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "CcPeer/CcPeerControl.h"
#include "CcPeer/CcPeerGenerator.h"
#include "CcPeer/CcPeerRawClient.h"
#include "Common/Proto/protoc/proto_sync.pb.h"

namespace ccpeer {
namespace {

using namespace std::chrono_literals;

// Ten generated tags, so the first tag added through control gets id 11.
CcPeerDataSet small() {
    GeneratorOptions o;
    o.tags = 10;
    return generate_data_set(o);
}

// rfind from position 0 only tests whether the reply begins with "ok".
bool ok(const std::string& reply) { return reply.rfind("ok", 0) == 0; }

TEST(CcPeerControl, CommandsChangeTheCentreAndTheTransport) {
    CcPeer main_peer(small());
    CcPeerOptions bo;
    bo.role = Role::Backup;
    CcPeer backup(main_peer.shared_centre(), bo);
    ASSERT_TRUE(main_peer.start());
    ASSERT_TRUE(backup.start());
    CcPeerControl ctl(main_peer, &backup);
    // Reads the shared centre through with(), which hands fn the data set and returns fn's result.
    auto data = [&](auto fn) { return main_peer.centre().with(fn); };

    const uint32_t v_tags = data([](const CcPeerDataSet& d) { return d.tag_version(); });
    EXPECT_TRUE(ok(ctl.execute("tag-change 3 name=boiler_temp")));
    EXPECT_TRUE(ok(ctl.execute("tag-delete 4")));
    EXPECT_EQ(ctl.execute("tag-get 3").find("name=boiler_temp") != std::string::npos, true);
    // tag-change and tag-delete each raise the tag version by one.
    EXPECT_EQ(data([](const CcPeerDataSet& d) { return d.tag_version(); }), v_tags + 2);
    EXPECT_EQ(ctl.execute("tags-add 5 spc"), "ok first=11 last=15");
    EXPECT_EQ(data([](const CcPeerDataSet& d) { return tag_kind(*d.find_tag(15)); }), TagKind::Spc);
    EXPECT_EQ(ctl.execute("tags-add 2 first=5001"), "ok first=5001 last=5002");
    // The expected versions count one per added tag (v+2 up to v+9) and one shared version for the
    // three tags changed by tags-change-one (v+10). tags-change then gives each of its three tags
    // its own version (v+13).
    EXPECT_EQ(ctl.execute("tags-change-one 1 3"), "ok changed=3 version=" + std::to_string(v_tags + 10));
    EXPECT_EQ(ctl.execute("tags-change 2 4"), "ok changed=3 version=" + std::to_string(v_tags + 13));
    EXPECT_TRUE(ok(ctl.execute("tag-restore 4 name=back")));
    EXPECT_EQ(ctl.execute("tag-get 4"), "ok id=4 kind=" + std::string(tag_kind_name(data([](const CcPeerDataSet& d) {
                                            return tag_kind(*d.find_tag(4));
                                        }))) + " name=back version=" + std::to_string(v_tags + 14) + " deleted=0");
    EXPECT_EQ(ctl.execute("tag-restore 999999"), "err no such id");
    EXPECT_EQ(ctl.execute("tags-delete-one 2 3"), "ok changed=2 version=" + std::to_string(v_tags + 15));
    EXPECT_TRUE(ok(ctl.execute("version-order desc")));
    EXPECT_TRUE(ok(ctl.execute("new-tags-deleted 0")));
    // After tags-delete-one, the tag-add query returns one tag while new-tags-deleted is 0 and
    // three once it is 1. The setting decides whether deleted tags are listed.
    EXPECT_EQ(data([](const CcPeerDataSet& d) {
                  return d.query({kModuleTagAdd, 0, 1, 3, 1, 0, 0})->tags.size();
              }),
              1u);
    EXPECT_TRUE(ok(ctl.execute("new-tags-deleted 1")));
    EXPECT_EQ(data([](const CcPeerDataSet& d) {
                  return d.query({kModuleTagAdd, 0, 1, 3, 1, 0, 0})->tags.size();
              }),
              3u);
    EXPECT_EQ(ctl.execute("version-order sideways").substr(0, 3), "err");
    EXPECT_TRUE(ok(ctl.execute("version-order asc")));
    EXPECT_TRUE(ok(ctl.execute("stray-tags 1")));
    EXPECT_TRUE(data([](const CcPeerDataSet& d) { return d.stray_tags(); }));
    EXPECT_TRUE(ok(ctl.execute("stray-tags 0")));

    // Each put names its record by its first number, and the block below reads those records back
    // from the data set.
    EXPECT_TRUE(ok(ctl.execute("user-put 9 alice s3cret")));
    EXPECT_TRUE(ok(ctl.execute("trust-put 8 lab 127.0.0.1 127.0.0.9 9")));
    EXPECT_TRUE(ok(ctl.execute("member-put 7 9 2")));
    EXPECT_TRUE(ok(ctl.execute("rg-put 6 plant 3")));
    EXPECT_TRUE(ok(ctl.execute("grg-put 5 2 6")));
    EXPECT_TRUE(ok(ctl.execute("link-put 40 11 6")));
    EXPECT_TRUE(ok(ctl.execute("amgroup-put 3 2")));
    EXPECT_TRUE(ok(ctl.execute("readgroup 12")));
    EXPECT_TRUE(ok(ctl.execute("user-remove 1")));
    EXPECT_EQ(ctl.execute("user-remove 1"), "err no such id");
    EXPECT_TRUE(ok(ctl.execute("maxtagid 500")));
    EXPECT_TRUE(ok(ctl.execute("datanode id=21 bak_port=7000")));
    // with() passes on fn's result, so the lambda returns a dummy 0.
    data([](const CcPeerDataSet& d) {
        EXPECT_EQ(d.users().at(9).pwd, "s3cret");
        EXPECT_FALSE(d.users().count(1));
        EXPECT_EQ(d.trusts().at(8).end_ip, "127.0.0.9");
        EXPECT_EQ(d.user_groups().at(7).group_id, 2u);
        EXPECT_EQ(d.resource_groups().at(6).rec.accesstype, 3u);
        EXPECT_EQ(d.group_resource_groups().at(5).resourcegroupid, 6u);
        EXPECT_EQ(d.tag_links().at(40).tagid, 11u);
        EXPECT_EQ(d.am_groups().at(3), 2u);
        EXPECT_EQ(d.read_group_id(), 12u);
        EXPECT_EQ(d.max_tag_id(), 500u);
        EXPECT_EQ(d.datanode().id, 21u);
        EXPECT_EQ(d.datanode().bak_port, 7000);
        return 0;
    });
    EXPECT_NE(ctl.execute("summary").find("read_group=12"), std::string::npos);

    // Transport commands pick their side.
    EXPECT_TRUE(ok(ctl.execute("fault refuse cmd=5 code=33 side=backup")));
    EXPECT_TRUE(ok(ctl.execute("fault drop cmd=hb count=-1")));
    proto::SingleInt32 node;
    node.set_value(1);
    RawClient b(backup.port());
    EXPECT_EQ(b.call(1, 5, node)->header.val(), 33);
    RawClient m(main_peer.port());
    EXPECT_EQ(m.call(1, 5, node)->header.val(), 0);
    EXPECT_EQ(ctl.execute("recent 1 side=backup"), "ok 1:5=33!refuse");
    proto::SyncQueryCondition query;
    query.set_module(kModuleTagAdd);
    query.set_interval_first(1);
    query.set_interval_second(10);
    EXPECT_EQ(m.call(1, 0, query)->header.val(), 0);
    // The one tag-add query is counted under m0.
    EXPECT_EQ(ctl.execute("queries"), "ok m0=1 m1=0 m2=0 m3=0 m4=0");
    // The backup has already seen command 5 once, so this wait succeeds. Main has seen no command
    // 3, so a zero wait times out.
    EXPECT_TRUE(ok(ctl.execute("wait 5 1 1000 side=backup")));
    EXPECT_EQ(ctl.execute("wait 3 1 0"), "err timed out");
    EXPECT_TRUE(ok(ctl.execute("faults-clear")));
    EXPECT_TRUE(ok(ctl.execute("role backup")));
    EXPECT_EQ(main_peer.role(), Role::Backup);
    EXPECT_TRUE(ok(ctl.execute("active 1 side=both")));
    EXPECT_TRUE(backup.active());
    EXPECT_NE(ctl.execute("stats side=backup").find("1:5=1"), std::string::npos);
    // down and up close and reopen the backup's listener, as listening() shows.
    EXPECT_TRUE(ok(ctl.execute("down side=backup")));
    EXPECT_FALSE(backup.listening());
    EXPECT_TRUE(ok(ctl.execute("up side=backup")));
    EXPECT_TRUE(backup.listening());
    EXPECT_EQ(ctl.execute("range"), "ok none");

    // Each line must be rejected with a reply starting "err", and none of them may set the quit
    // flag.
    const char* bad[] = {"", "frobnicate", "tag-get", "tag-get x", "fault sparkle", "role boss",
                         "version 9 1", "datanode colour=red", "down side=left", "tags-add 2 xx"};
    for (const char* line : bad) EXPECT_EQ(ctl.execute(line).rfind("err", 0), 0u) << line;
    EXPECT_FALSE(ctl.quit_requested());
    EXPECT_TRUE(ok(ctl.execute("quit")));
    EXPECT_TRUE(ctl.quit_requested());
}

// The binary: prints its ports, serves, takes control lines on stdin, quits.
TEST(TzCcPeerBinary, ServesAndObeysStdin) {
    // O_CLOEXEC keeps these pipe ends out of the executed binary. dup2's copies onto stdin and
    // stdout do not carry the flag, so they survive exec.
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child runs the binary with 30 tags and a backup on port 0, fed through the pipes. Status
    // 127 means exec failed.
    if (pid == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::execl(TZ_CC_PEER_BIN, TZ_CC_PEER_BIN, "--tags", "30", "--seed", "4", "--node-id", "5",
                "--backup-port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent has closed its copies of the child's ends, so this stream reaches end of file
    // once the child's stdout closes.
    FILE* out = ::fdopen(from_child[0], "r");
    ASSERT_NE(out, nullptr);
    auto line = [&] {
        char buf[512] = {};
        return std::string(std::fgets(buf, sizeof buf, out) ? buf : "");
    };
    unsigned port = 0, backup_port = 0;
    // Startup lines are read in the order the binary prints them. No control port was asked for,
    // so no control_port line appears.
    ASSERT_EQ(std::sscanf(line().c_str(), "port %u", &port), 1);
    ASSERT_EQ(std::sscanf(line().c_str(), "backup_port %u", &backup_port), 1);
    ASSERT_EQ(line(), "ready\n");

    RawClient c(static_cast<uint16_t>(port));
    proto::SingleInt32 node;
    node.set_value(5);
    // Command 3 for node 5 returns the largest tag id, which is 30 with 30 generated tags.
    auto max_id = c.call(1, 3, node);
    ASSERT_TRUE(max_id);
    proto::SingleUint32 v;
    ASSERT_TRUE(v.ParseFromString(max_id->body));
    EXPECT_EQ(v.value(), 30u);
    RawClient b(static_cast<uint16_t>(backup_port));
    ASSERT_TRUE(b.send_header_only(0, 451));
    proto::SingleInt32 hb;
    ASSERT_TRUE(hb.ParseFromString(b.read_frame()->body));
    EXPECT_EQ(hb.value(), 0);  // the backup is standing by

    auto say = [&](const std::string& cmd) {
        const std::string l = cmd + "\n";
        EXPECT_EQ(::write(to_child[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
        return line();
    };
    // The single command-3 request and its one connection are all these counters show.
    EXPECT_EQ(say("stats"), "ok requests=1 framing_errors=0 connections=1 refused=0 1:3=1\n");
    EXPECT_EQ(say("port"), "ok main=" + std::to_string(port) + " backup=" + std::to_string(backup_port) + "\n");
    // The reply to quit arrives before the binary exits, and it must exit normally with status 0.
    EXPECT_EQ(say("quit"), "ok bye\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
    ::close(to_child[1]);
}

}  // namespace
}  // namespace ccpeer
