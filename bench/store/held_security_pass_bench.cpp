// A security pass held by a lasting refusal (every trust add refused) with the removal of a
// resource group pending, over N stored tag links: one sync period (security, tag and
// tag-link passes) as it runs now, with nothing pending for the tag-link pass, side by side
// with a period whose tag-link pass refills t_tagresourcegroup for one group's links, which
// is what every held period cost while the security pass forgot that group's rows.
//   held_security_pass_bench [directory for the databases, default $TMPDIR or /tmp]
//                            [links, default 1000000] [rounds, default 3]
// The test centre and the stand-in kernel run in this process; every measured period runs
// in a child process of its own (this program again, with --child), on a copy of the same
// held node, so that its time and peak RSS are the service side's alone.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <sqlite3.h>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/CcClient/CcServerClient.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "KernelStandIn/KernelStandIn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTags = 10000;
constexpr uint32_t kRemovedGroup = 1;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "held_security_pass_bench: %s\n", what.c_str());
    std::exit(1);
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// kTags point tags, N links: every tag under groups 1, 2, ..., so that no pair repeats.
ccpeer::CcPeerDataSet data_set(uint32_t links) {
    ccpeer::GeneratorOptions gen;
    gen.tags = kTags;
    gen.kinds = {ccpeer::TagKind::Pt};
    gen.resource_groups = std::max<uint32_t>(1, (links + kTags - 1) / kTags);
    gen.tag_links = 0;
    ccpeer::CcPeerDataSet data = ccpeer::generate_data_set(gen);
    for (uint32_t i = 1; i <= links; ++i) data.put_tag_link({i, 1 + (i - 1) % kTags, 1 + (i - 1) / kTags});
    return data;
}

// ---- The service side, in a child ----

struct Node {
    ConnectionManager manager{1, std::chrono::seconds(30), false};
    std::unique_ptr<CcServerClient> client;
    boost::asio::io_context io;
    std::unique_ptr<ConfigSyncTimer> sched;

    Node(const std::string& root, uint16_t cc_port, uint16_t kernel_port) {
        setenv("Tezora", root.c_str(), 1);
        if (cfg_db_open((root + "/config/Config.db").c_str()) != 0) fail("cfg_db_open failed");
        if (sync_log_open((root + "/config/sync_log").c_str()) != 0) fail("sync_log_open failed");
        CcConnectParam p;
        p.ip = "127.0.0.1";
        p.port = cc_port;
        p.connect_timeout = 3;
        client = std::make_unique<CcServerClient>(p, manager);
        if (client->get_connect_result() != 0) fail("no centre");
        g_pCcServerClient = client.get();
        g_nDataNodeID = 1;
        g_nNetMgrPort = kernel_port;
        g_nSyncPeriod = 30;
        sched = std::make_unique<ConfigSyncTimer>(io);
    }
    ~Node() {
        sched->DropKernelLink();
        sched.reset();
        g_pCcServerClient = nullptr;
        sync_log_close();
        cfg_db_release();
    }
    void period() { sched->handle_sync_tag_timeout({}); }
    bool in_step() {
        for (int32_t module : {MODULE_TAG_UPDATE, MODULE_SECURITY, MODULE_TAG_RESOURCEGROUP}) {
            uint32_t stored = 0, centre = 0;
            if (cfg_db_get_version_by_moduletype(module, &stored) != 0 || cc_get_max_version(module, centre) != 0 ||
                stored != centre)
                return false;
        }
        return true;
    }
};

// What the security pass hands over for the removed group: its stored links' pairs.
void hand_over_removed_group() {
    std::vector<SyncTagResourceGroupRecord> links;
    if (cfg_db_query_tag_links_of_groups({kRemovedGroup}, &links) != 0) fail("links of the group not read");
    std::vector<PendingKey> pairs;
    for (const auto& l : links) pairs.push_back(tag_link_pair(l));
    if (set_pending_write(SET_PENDING_TAG_LINKS, PendingRecord{set_pending_union(std::move(pairs), {})}) != 0)
        fail("sync_set_tag_links not written");
}

int child(const std::string& mode, const std::string& root, uint16_t cc_port, uint16_t kernel_port) {
    Node node(root, cc_port, kernel_port);
    if (mode == "first-sync") {
        for (int i = 0; i < 200 && !node.in_step(); ++i) node.period();
        if (!node.in_step()) fail("the first sync did not end");
        return 0;
    }
    if (mode == "hold") {  // the period that meets the removal and the refusal first
        node.period();
        return 0;
    }
    node.period();  // a held period of a fresh process first
    if (mode == "refill") hand_over_removed_group();
    // The peak from here on is the period's own (Linux: 5 resets VmHWM to the current RSS).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = status_kib("VmRSS:");
    const long peak_before = status_kib("VmHWM:");
    const auto t0 = Clock::now();
    node.period();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("result %.6f %ld %ld %ld\n", seconds, rss_before, peak_before, status_kib("VmHWM:"));
    return 0;
}

// ---- The centre, the kernel and the runs, in the parent ----

struct Run {
    double seconds = 0;
    long rss_before_kib = 0, peak_before_kib = 0, peak_kib = 0;
    size_t link_fetches = 0;
};

size_t link_fetches(ccpeer::CcPeer& peer) {
    size_t n = 0;
    for (const auto& e : peer.stats().recent) n += e.query && e.query->module == MODULE_TAG_RESOURCEGROUP ? 1 : 0;
    return n;
}

Run spawn(const std::string& mode, const std::string& root, ccpeer::CcPeer& peer, KernelStandIn& kernel) {
    std::vector<std::string> args = {"/proc/self/exe", "--child", mode, root, std::to_string(peer.port()),
                                     std::to_string(kernel.port())};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) fail("pipe failed");
    peer.reset_stats();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the " + mode + " run failed");
    Run r;
    r.link_fetches = link_fetches(peer);
    if (const size_t at = out.rfind("result "); at != std::string::npos)
        std::istringstream(out.substr(at + 7)) >> r.seconds >> r.rss_before_kib >> r.peak_before_kib >> r.peak_kib;
    return r;
}

void make_root(const std::string& root) {
    fs::create_directories(root + "/config");
    std::ifstream in(TZ_CONFIG_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    sqlite3* db = nullptr;
    if (sqlite3_open((root + "/config/Config.db").c_str(), &db) != SQLITE_OK) fail("cannot create a database");
    const int rc = sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) fail("schema failed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3], static_cast<uint16_t>(std::atoi(argv[4])),
                     static_cast<uint16_t>(std::atoi(argv[5])));
    const char* tmp = std::getenv("TMPDIR");
    const std::string where = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    const auto n = static_cast<uint32_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string dir = where + "/held_security_pass_bench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp failed");

    ccpeer::CcPeer peer(data_set(n));
    if (!peer.start()) fail("the centre did not start");
    KernelStandIn kernel;
    if (!kernel.start(0)) fail("the kernel did not start");

    // The node in step, then held: the centre takes group 1 back (its links stay there)
    // and adds a trust the kernel refuses for good.
    const std::string base = dir + "/base";
    make_root(base);
    spawn("first-sync", base, peer, kernel);
    peer.centre().with([](ccpeer::CcPeerDataSet& d) {
        d.remove_resource_group(kRemovedGroup);
        d.put_trust({"held", "10.0.0.1", "10.0.0.9", 1, 900});
    });
    kernel.refuse(DnOp::ScAddTrust, 117999, -1, -1);
    const Run first_held = spawn("hold", base, peer, kernel);
    if (!fs::exists(base + "/config/sync_set_security") || fs::exists(base + "/config/sync_set_tag_links"))
        fail("the node is not held as expected");

    // Best of several rounds, interleaved so that disk and cache effects hit both alike.
    const char* modes[2] = {"held", "refill"};
    Run best[2];
    for (int round = 0; round < rounds; ++round)
        for (int m = 0; m < 2; ++m) {
            const std::string root = dir + "/run";
            fs::remove_all(root);
            fs::copy(base, root, fs::copy_options::recursive);
            const Run r = spawn(modes[m], root, peer, kernel);
            if (round == 0 || r.seconds < best[m].seconds) best[m].seconds = r.seconds;
            best[m].rss_before_kib = std::max(best[m].rss_before_kib, r.rss_before_kib);
            best[m].peak_kib = std::max(best[m].peak_kib, r.peak_kib);
            best[m].link_fetches = std::max(best[m].link_fetches, r.link_fetches);
        }
    fs::remove_all(dir);

    std::printf("one sync period of a held security pass over %u tag links (%u of the removed group), best of %d "
                "rounds (wall clock), databases in %s\n",
                n, std::min(n, kTags), rounds, where.c_str());
    std::printf("  the period that first meets the removal hands the group over: %zu tag-link queries\n",
                first_held.link_fetches);
    const char* names[2] = {"held period, nothing pending (now)", "held period with a refill (before)"};
    for (int m = 0; m < 2; ++m)
        std::printf("  %-36s %8.3f s   peak RSS %7.1f MB (%6.1f MB before)   tag-link queries %zu\n", names[m],
                    best[m].seconds, best[m].peak_kib / 1024.0, best[m].rss_before_kib / 1024.0, best[m].link_fetches);
    return 0;
}
