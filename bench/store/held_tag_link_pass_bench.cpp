// A tag-link pass held by one link that the kernel refuses for good, over N stored tag
// links: the centre adds two links, the kernel takes one and refuses the other (117000, by
// its tag) at every try. Counted, the sync periods (security, tag and tag-link passes) from
// the change until the pass gives the link up and stores the centre's version. Measured,
// one period of each kind: the whole pass that first meets the change, a held period, the
// period that gives the link up, and a period once settled.
//   held_tag_link_pass_bench [directory for the databases, default $TMPDIR or /tmp]
//                            [links, default 1000000] [rounds, default 3]
// The test centre and the stand-in kernel run in this process; every measured period runs
// in a child process of its own (this program again, with --child), on a copy of the same
// node, so that its time and peak RSS are the service side's alone.
#include <malloc.h>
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
constexpr uint32_t kRefusedTag = 1;  // its new link is refused at every try
constexpr uint32_t kTakenTag = 2;    // its new link goes in at once
constexpr uint32_t kRefusal = 117000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "held_tag_link_pass_bench: %s\n", what.c_str());
    std::exit(1);
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// The group the new links go under: one past those the N links fill, so no pair repeats.
uint32_t new_links_group(uint32_t links) { return std::max<uint32_t>(1, (links + kTags - 1) / kTags) + 1; }

// kTags point tags, N links: every tag under groups 1, 2, ..., and one group left empty.
ccpeer::CcPeerDataSet data_set(uint32_t links) {
    ccpeer::GeneratorOptions gen;
    gen.tags = kTags;
    gen.kinds = {ccpeer::TagKind::Pt};
    gen.resource_groups = new_links_group(links);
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
    // Every version stored as the centre's and no tag-link pairs pending.
    bool settled() {
        PendingRecord pending;
        return in_step() && set_pending_read(SET_PENDING_TAG_LINKS, pending) == 0 &&
               (pending.empty() || pending[0].empty());
    }
    // Held by the refused link alone: the version held back, its pair the only one pending.
    bool held_by_one() {
        PendingRecord pending;
        return !in_step() && set_pending_read(SET_PENDING_TAG_LINKS, pending) == 0 && pending.size() == 1 &&
               pending[0].size() == 1 && pending[0][0].first == kRefusedTag;
    }
};

int child(const std::string& mode, const std::string& root, uint16_t cc_port, uint16_t kernel_port) {
    Node node(root, cc_port, kernel_port);
    if (mode == "first-sync") {
        for (int i = 0; i < 200 && !node.in_step(); ++i) node.period();
        if (!node.in_step()) fail("the first sync did not end");
        return 0;
    }
    if (mode == "count") {  // the refusals are counted in memory: one process throughout
        int periods = 0;
        for (; periods < 50 && !node.settled(); ++periods) node.period();
        if (!node.settled()) fail("the pass did not settle");
        std::printf("periods %d\n", periods);
        return 0;
    }
    if (mode == "hold") {  // the period that meets the change first
        node.period();
        if (!node.held_by_one()) fail("the node is not held as expected");
        return 0;
    }
    // What runs before the measured period: nothing before the first one; the held periods
    // this process counts before it gives the link up; else one period of a fresh process.
    const int before = mode == "whole" ? 0 : mode == "settle" ? static_cast<int>(TagLinkHolds::kPasses) : 1;
    for (int i = 0; i < before; ++i) node.period();
    // The parent counts the centre's queries from here on.
    std::printf("go\n");
    std::fflush(stdout);
    char go = 0;
    if (read(0, &go, 1) != 1) fail("no go from the parent");
    // The heap the periods before left goes back first, so that the peak from here on is
    // the period's own (Linux: 5 resets VmHWM to the current RSS).
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = status_kib("VmRSS:");
    const long peak_before = status_kib("VmHWM:");
    const auto t0 = Clock::now();
    node.period();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const bool settles = mode == "settle" || mode == "settled";
    if (settles ? !node.settled() : !node.held_by_one()) fail("the " + mode + " period left another state");
    std::printf("result %.6f %ld %ld %ld\n", seconds, rss_before, peak_before, status_kib("VmHWM:"));
    return 0;
}

// ---- The centre, the kernel and the runs, in the parent ----

struct Run {
    double seconds = 0;
    long rss_before_kib = 0, peak_before_kib = 0, peak_kib = 0;
    size_t link_fetches = 0;
    int periods = 0;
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
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) fail("pipe failed");
    peer.reset_stats();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(in[0], 0);
        for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    std::string text;
    bool measured = false;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
        if (!measured && text.find("go\n") != std::string::npos) {
            peer.reset_stats();
            measured = write(in[1], "g", 1) == 1;
        }
    }
    close(out[0]);
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the " + mode + " run failed");
    Run r;
    if (measured) r.link_fetches = link_fetches(peer);
    if (const size_t at = text.rfind("result "); at != std::string::npos)
        std::istringstream(text.substr(at + 7)) >> r.seconds >> r.rss_before_kib >> r.peak_before_kib >> r.peak_kib;
    if (const size_t at = text.rfind("periods "); at != std::string::npos)
        std::istringstream(text.substr(at + 8)) >> r.periods;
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

void copy_node(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The kernel as the copied node left it: with the taken link once a pass has met the change.
void kernel_has_taken_link(KernelStandIn& kernel, uint32_t group, bool has) {
    kernel.edit([&](KernelStateData& d) {
        if (has)
            d.tag_links.emplace(group, kTakenTag);
        else
            d.tag_links.erase({group, kTakenTag});
    });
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
    std::string dir = where + "/held_tag_link_pass_bench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp failed");

    ccpeer::CcPeer peer(data_set(n));
    if (!peer.start()) fail("the centre did not start");
    KernelStandIn kernel;
    if (!kernel.start(0)) fail("the kernel did not start");

    // The node in step, then the change: two links under the empty group, the first of them
    // refused by the kernel for good.
    const std::string base = dir + "/base";
    make_root(base);
    spawn("first-sync", base, peer, kernel);
    const uint32_t group = new_links_group(n);
    peer.centre().with([&](ccpeer::CcPeerDataSet& d) {
        d.put_tag_link({n + 1, kRefusedTag, group});
        d.put_tag_link({n + 2, kTakenTag, group});
    });
    kernel.refuse(DnOp::ScAddResourceGroupsToTags, kRefusal, -1, -1, kRefusedTag);

    // The periods until settled, on a copy that is then the settled node.
    const std::string settled = dir + "/settled";
    copy_node(base, settled);
    const Run count = spawn("count", settled, peer, kernel);
    bool kernel_right = false;
    kernel.edit([&](KernelStateData& d) {
        kernel_right = d.tag_links.count({group, kTakenTag}) == 1 && d.tag_links.count({group, kRefusedTag}) == 0;
    });
    if (!kernel_right) fail("the kernel does not hold the links expected");
    // The held node: one period has met the change.
    const std::string held = dir + "/held";
    copy_node(base, held);
    kernel_has_taken_link(kernel, group, false);
    spawn("hold", held, peer, kernel);

    // Best of several rounds, interleaved so that disk and cache effects hit all alike.
    const char* modes[4] = {"whole", "held", "settle", "settled"};
    const std::string* from[4] = {&base, &held, &held, &settled};
    Run best[4];
    for (int round = 0; round < rounds; ++round)
        for (int m = 0; m < 4; ++m) {
            const std::string root = dir + "/run";
            copy_node(*from[m], root);
            kernel_has_taken_link(kernel, group, m != 0);
            const Run r = spawn(modes[m], root, peer, kernel);
            if (round == 0 || r.seconds < best[m].seconds) best[m].seconds = r.seconds;
            best[m].rss_before_kib = std::max(best[m].rss_before_kib, r.rss_before_kib);
            best[m].peak_kib = std::max(best[m].peak_kib, r.peak_kib);
            best[m].link_fetches = std::max(best[m].link_fetches, r.link_fetches);
        }
    fs::remove_all(dir);

    std::printf("a tag-link pass held by one link the kernel refuses for good (%u), over %u tag links, best of %d "
                "rounds (wall clock), databases in %s\n",
                kRefusal, n, rounds, where.c_str());
    std::printf("  periods from the centre's change until the pass settles: %d (given up after %u held)\n",
                count.periods, TagLinkHolds::kPasses);
    const char* names[4] = {"whole pass (first period after it)", "held period", "settling period (given up)",
                            "period once settled"};
    for (int m = 0; m < 4; ++m)
        std::printf("  %-36s %8.3f s   peak RSS %7.1f MB (%6.1f MB before)   tag-link queries %zu\n", names[m],
                    best[m].seconds, best[m].peak_kib / 1024.0, best[m].rss_before_kib / 1024.0, best[m].link_fetches);
    return 0;
}
