// What the held-pass benches share: a node of N tag links against the test centre and the
// stand-in kernel in the bench's own process, and every measured period run in a child
// process of its own (the bench again, with --child) on a copy of the node's directory, so
// that its time and peak RSS are the service side's alone.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "KernelStandIn/KernelStandIn.h"

namespace heldnode {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr uint32_t kTags = 10000;

// The bench's name, for its messages and its scratch directory: main sets it first.
inline const char* program = "held node bench";

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

inline long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// The groups N links fill, kTags links to a group.
inline uint32_t groups_filled(uint32_t links) { return std::max<uint32_t>(1, (links + kTags - 1) / kTags); }

// kTags point tags and the given resource groups, N links: every tag under groups 1, 2, ...,
// so that no pair repeats.
inline ccpeer::CcPeerDataSet data_set(uint32_t links, uint32_t groups) {
    ccpeer::GeneratorOptions gen;
    gen.tags = kTags;
    gen.kinds = {ccpeer::TagKind::Pt};
    gen.resource_groups = groups;
    gen.tag_links = 0;
    ccpeer::CcPeerDataSet data = ccpeer::generate_data_set(gen);
    for (uint32_t i = 1; i <= links; ++i) data.put_tag_link({i, 1 + (i - 1) % kTags, 1 + (i - 1) / kTags});
    return data;
}

// ---- The service side, in a child ----

// A child's command line as spawn writes it: --child <mode> <root> <centre port> <kernel port>.
struct ChildArgs {
    std::string mode, root;
    uint16_t cc_port = 0, kernel_port = 0;
};

inline std::optional<ChildArgs> child_args(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "--child") != 0) return std::nullopt;
    return ChildArgs{argv[2], argv[3], static_cast<uint16_t>(std::atoi(argv[4])),
                     static_cast<uint16_t>(std::atoi(argv[5]))};
}

// The service's scheduler on the node at root: Config.db, the journal, the centre's client.
struct Node {
    ConnectionManager manager{1, std::chrono::seconds(30), false};
    std::unique_ptr<CcServerClient> client;
    boost::asio::io_context io;
    std::unique_ptr<ConfigSyncTimer> sched;

    explicit Node(const ChildArgs& a) {
        setenv("Tezora", a.root.c_str(), 1);
        if (cfg_db_open((a.root + "/config/Config.db").c_str()) != 0) fail("cfg_db_open failed");
        if (sync_log_open((a.root + "/config/sync_log").c_str()) != 0) fail("sync_log_open failed");
        CcConnectParam p;
        p.ip = "127.0.0.1";
        p.port = a.cc_port;
        p.connect_timeout = 3;
        client = std::make_unique<CcServerClient>(p, manager);
        if (client->get_connect_result() != 0) fail("no centre");
        g_pCcServerClient = client.get();
        g_nDataNodeID = 1;
        g_nNetMgrPort = a.kernel_port;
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
    void first_sync() {
        for (int i = 0; i < 200 && !in_step(); ++i) period();
        if (!in_step()) fail("the first sync did not end");
    }
};

// The parent counts the centre's queries from here on.
inline void wait_for_go() {
    std::printf("go\n");
    std::fflush(stdout);
    char go = 0;
    if (read(0, &go, 1) != 1) fail("no go from the parent");
}

struct Measured {
    double seconds = 0;
    long rss_before_kib = 0, peak_before_kib = 0;
};

inline Measured measure_period(Node& node) {
    // The peak from here on is the period's own (Linux: 5 resets VmHWM to the current RSS).
    std::ofstream("/proc/self/clear_refs") << "5";
    Measured m;
    m.rss_before_kib = status_kib("VmRSS:");
    m.peak_before_kib = status_kib("VmHWM:");
    const auto t0 = Clock::now();
    node.period();
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return m;
}

// The peak is read here, after whatever the bench checks once the period is over.
inline void print_result(const Measured& m) {
    std::printf("result %.6f %ld %ld %ld\n", m.seconds, m.rss_before_kib, m.peak_before_kib, status_kib("VmHWM:"));
}

// ---- The centre, the kernel and the runs, in the parent ----

struct Run {
    double seconds = 0;
    long rss_before_kib = 0, peak_before_kib = 0, peak_kib = 0;
    size_t link_fetches = 0;
    std::string out;  // all the child printed, for what else it reports
};

inline size_t link_fetches(ccpeer::CcPeer& peer) {
    size_t n = 0;
    for (const auto& e : peer.stats().recent) n += e.query && e.query->module == MODULE_TAG_RESOURCEGROUP ? 1 : 0;
    return n;
}

// The centre's queries are counted from the start, or from the child's go if it sends one.
inline Run spawn(const std::string& mode, const std::string& root, ccpeer::CcPeer& peer, KernelStandIn& kernel) {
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
    Run r;
    bool went = false;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        r.out.append(buf, static_cast<size_t>(n));
        if (!went && r.out.find("go\n") != std::string::npos) {
            peer.reset_stats();
            went = write(in[1], "g", 1) == 1;
        }
    }
    close(out[0]);
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the " + mode + " run failed");
    r.link_fetches = link_fetches(peer);
    if (const size_t at = r.out.rfind("result "); at != std::string::npos)
        std::istringstream(r.out.substr(at + 7)) >> r.seconds >> r.rss_before_kib >> r.peak_before_kib >> r.peak_kib;
    return r;
}

// The command line: [directory for the databases, default $TMPDIR or /tmp]
// [links, default 1000000] [rounds, default 3].
struct Options {
    std::string where;
    uint32_t links = 0;
    int rounds = 0;
};

inline Options options(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    Options o;
    o.where = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    o.links = static_cast<uint32_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000);
    o.rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    return o;
}

// A fresh directory under where for this run's nodes.
inline std::string work_dir(const std::string& where) {
    std::string dir = where + "/" + program + ".XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp failed");
    return dir;
}

inline void make_root(const std::string& root) {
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

inline void copy_node(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Starts the centre and the kernel, and brings a new node at <dir>/base in step with them.
inline std::string start_node_in_step(ccpeer::CcPeer& peer, KernelStandIn& kernel, const std::string& dir) {
    if (!peer.start()) fail("the centre did not start");
    if (!kernel.start(0)) fail("the kernel did not start");
    const std::string base = dir + "/base";
    make_root(base);
    spawn("first-sync", base, peer, kernel);
    return base;
}

// Of the rounds, the shortest time and the largest memory and query counts.
inline void keep_best(Run& best, const Run& r, bool first_round) {
    if (first_round || r.seconds < best.seconds) best.seconds = r.seconds;
    best.rss_before_kib = std::max(best.rss_before_kib, r.rss_before_kib);
    best.peak_kib = std::max(best.peak_kib, r.peak_kib);
    best.link_fetches = std::max(best.link_fetches, r.link_fetches);
}

inline void print_run(const char* name, const Run& r) {
    std::printf("  %-36s %8.3f s   peak RSS %7.1f MB (%6.1f MB before)   tag-link queries %zu\n", name, r.seconds,
                r.peak_kib / 1024.0, r.rss_before_kib / 1024.0, r.link_fetches);
}

}  // namespace heldnode
