// sync_bench [N...]: a first sync of N tags (blocks of one kind, every kind) from the test
// centre on loopback into a fresh Config.db, the journal and the stand-in kernel, through
// the scheduler's tag pass; beside it the floor: the same durable work per window (one
// transaction of the window's rows, one journal write per 100 tags) with no protocol and
// no kernel. Then one idle tag pass: round trips and time. Defaults: N = 10000 100000.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/CcClient/CcServerClient.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "KernelStandIn/KernelStandIn.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int g_commits = 0;
int count_commit(void*) {
    ++g_commits;
    return 0;
}

// A fresh Config.db and journal in a scratch directory, opened through the store.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "tzsyncbench-XXXXXX").string();
        if (mkdtemp(t.data()) == nullptr) std::abort();
        dir = t;
        // The set passes keep their pending records in the install root's config directory.
        std::filesystem::create_directories(dir + "/config");
        setenv("Tezora", dir.c_str(), 1);
        std::ifstream in(TZ_CONFIG_SQL);
        std::stringstream sql;
        sql << in.rdbuf();
        sqlite3* db = nullptr;
        sqlite3_open((dir + "/Config.db").c_str(), &db);
        sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        cfg_db_open((dir + "/Config.db").c_str());
        sync_log_open((dir + "/sync_log").c_str());
        g_commits = 0;
        sqlite3_commit_hook(g_cfg_db, count_commit, nullptr);
    }
    ~Scratch() {
        sync_log_close();
        cfg_db_release();
        std::filesystem::remove_all(dir);
    }
};

ccpeer::CcPeerDataSet data_set(uint32_t n) {
    ccpeer::GeneratorOptions gen;
    gen.tags = n;
    gen.block = 1000;
    // TZ_BENCH_PT_ONLY=1: point tags only, which the kernel takes in one call per window.
    if (const char* pt = std::getenv("TZ_BENCH_PT_ONLY"); pt != nullptr && *pt == '1') gen.kinds = {ccpeer::TagKind::Pt};
    return ccpeer::generate_data_set(gen);
}

// The floor: per window of 100 tags, for each kind in it one journal write and one
// transaction of its rows (st and ca with their own table), as the service must do.
template <typename Record, typename Journal, typename Insert>
void floor_kind(std::vector<Record>& tags, Journal journal, Insert insert) {
    if (tags.empty()) return;
    journal(tags);
    insert(tags);
    sync_log_clear();
    tags.clear();
}

double floor_run(const ccpeer::CcPeerDataSet& data) {
    std::vector<const ccpeer::PeerTag*> all;
    for (const auto& [id, tag] : data.tags()) all.push_back(&tag);
    Scratch scratch;
    const auto t0 = Clock::now();
    TagBatches b;
    for (size_t i = 0; i < all.size(); i += 100) {
        for (size_t j = i; j < std::min(all.size(), i + 100); ++j) {
            std::visit(
                [&](const auto& r) {
                    using R = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<R, SyncPtTagRecord>) b.pt.push_back(r);
                    else if constexpr (std::is_same_v<R, SyncAmTagRecord>) b.am.push_back(r);
                    else if constexpr (std::is_same_v<R, SyncStTagRecord>) b.st.push_back(r);
                    else if constexpr (std::is_same_v<R, SyncCaTagRecord>) b.ca.push_back(r);
                    else b.spc.push_back(r);
                },
                *all[j]);
        }
        floor_kind(b.pt, [](auto& v) { return sync_log_add_pt(v); }, [](auto& v) { return cfg_db_add_pt_tags(v); });
        floor_kind(b.am, [](auto& v) { return sync_log_add_am(v); }, [](auto& v) { return cfg_db_add_am_tags(v); });
        floor_kind(b.ca, [](auto& v) { return sync_log_add_ca(v); }, [](auto& v) { return cfg_db_add_ca_tags(v); });
        floor_kind(b.st, [](auto& v) { return sync_log_add_st(v); }, [](auto& v) { return cfg_db_add_st_tags(v); });
        floor_kind(b.spc, [](auto& v) { return sync_log_add_spc(v); }, [](auto& v) { return cfg_db_add_spc_tags(v); });
    }
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {10000, 100000};

    std::printf("%-8s %10s %10s %9s %8s %9s %10s %7s %9s %9s %9s\n", "tags", "sync s", "tags/s", "us/tag", "requests",
                "commits", "floor s", "ratio", "peak MB", "idle rt", "idle ms");
    for (uint32_t n : sizes) {
        ccpeer::CcPeerDataSet data = data_set(n);
        const double floor_s = floor_run(data);

        ccpeer::CcPeer peer(std::move(data));
        peer.start();
        KernelStandIn kernel;
        kernel.start(0);
        Scratch scratch;
        ConnectionManager manager{1, std::chrono::seconds(30), false};
        CcConnectParam p;
        p.ip = "127.0.0.1";
        p.port = peer.port();
        p.connect_timeout = 3;
        CcServerClient client(p, manager);
        g_pCcServerClient = &client;
        g_nDataNodeID = 1;
        g_nNetMgrPort = kernel.port();
        g_nMaxTagID = 0;
        g_nMaxTagVersion = 0;
        boost::asio::io_context io;
        ConfigSyncTimer sched(io);

        const long rss_before = peak_rss_kb();
        peer.reset_stats();
        auto t0 = Clock::now();
        const uint32_t ret = sched.SyncTag();
        const double sync_s = seconds_since(t0);
        const uint64_t requests = peer.stats().requests;
        const int commits = g_commits;
        if (ret != 0) std::fprintf(stderr, "SyncTag failed: %u\n", ret);

        // The rest of a first pass, then a whole pass with nothing changed.
        sched.SyncSecurity();
        sched.SyncResourceGroupForTag();
        peer.reset_stats();
        const int commits_before_idle = g_commits;
        t0 = Clock::now();
        sched.SyncSecurity();
        sched.SyncTag();
        sched.SyncResourceGroupForTag();
        const double idle_ms = seconds_since(t0) * 1000;
        const uint64_t idle_rt = peer.stats().requests;
        std::printf("%-8u %10.3f %10.0f %9.2f %8llu %9d %10.3f %7.2f %9.1f %9llu %9.2f%s\n", n, sync_s, n / sync_s,
                    sync_s * 1e6 / n, static_cast<unsigned long long>(requests), commits, floor_s, sync_s / floor_s,
                    peak_rss_kb() / 1024.0, static_cast<unsigned long long>(idle_rt), idle_ms,
                    g_commits != commits_before_idle ? "  (idle pass wrote!)" : "");
        std::fprintf(stderr, "  peak RSS before the sync %.1f MB (data set and peer included)\n", rss_before / 1024.0);
        sched.DropKernelLink();
        g_pCcServerClient = nullptr;
    }
    return 0;
}
