// The floor of a first sync: the durable work the service does for N new tags, without the
// protocol and the kernel. The tags are the test peer's own data set (same generator, same
// options), taken in windows of 100 ids and cut into runs of one kind as the tag pass cuts
// them; per run: the journal write, the rows in one transaction, the journal clear and the
// stored tag version, through the service's own store and journal units.
//   sync_floor --tags N [--block N] [--dir D]
// Prints one line: "floor tags=N seconds=S tags_per_s=R us_per_tag=U commits=C journal_writes=J".
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "CcPeer/CcPeerGenerator.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"

namespace {

constexpr uint32_t kWindow = 100;
constexpr int32_t kModuleTagUpdate = 1;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "sync_floor: %s\n", what.c_str());
    std::exit(1);
}

void make_db(const std::string& path) {
    std::ifstream in(TZ_CONFIG_SQL);
    if (!in) fail("cannot read " TZ_CONFIG_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot create " + path);
    const int rc = sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) fail("schema failed");
}

// SQLite's file change counter (header offset 24): one step per committed write transaction
// in rollback-journal mode, which is the store's mode.
uint32_t change_counter(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[28] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) fail("cannot read the database header");
    return (uint32_t{h[24]} << 24) | (uint32_t{h[25]} << 16) | (uint32_t{h[26]} << 8) | h[27];
}

struct Run {
    std::vector<SyncPtTagRecord> pt;
    std::vector<SyncAmTagRecord> am;
    std::vector<SyncStTagRecord> st;
    std::vector<SyncCaTagRecord> ca;
    std::vector<SyncSpcTagRecord> spc;
    uint32_t max_version = 0;

    void add(const ccpeer::PeerTag& tag) {
        std::visit(
            [this](const auto& rec) {
                using T = std::decay_t<decltype(rec)>;
                if constexpr (std::is_same_v<T, SyncPtTagRecord>) pt.push_back(rec);
                else if constexpr (std::is_same_v<T, SyncAmTagRecord>) am.push_back(rec);
                else if constexpr (std::is_same_v<T, SyncStTagRecord>) st.push_back(rec);
                else if constexpr (std::is_same_v<T, SyncCaTagRecord>) ca.push_back(rec);
                else spc.push_back(rec);
            },
            tag);
        max_version = std::max(max_version, ccpeer::tag_common(tag).version);
    }
};

void check(uint32_t rc, const char* what) {
    if (rc != 0) fail(std::string(what) + " failed with " + std::to_string(rc));
}

// One run of one kind, as the tag pass stores it.
uint32_t store_run(Run& run, uint32_t* max_version) {
    uint32_t journal_writes = 0;
    auto one = [&](auto& tags, auto journal, auto insert) {
        if (tags.empty()) return;
        check(journal(tags), "journal write");
        ++journal_writes;
        check(insert(tags), "insert");
        sync_log_clear();
    };
    one(run.pt, sync_log_add_pt, cfg_db_add_pt_tags);
    one(run.am, sync_log_add_am, cfg_db_add_am_tags);
    one(run.st, sync_log_add_st, cfg_db_add_st_tags);
    one(run.ca, sync_log_add_ca, cfg_db_add_ca_tags);
    one(run.spc, sync_log_add_spc, cfg_db_add_spc_tags);
    *max_version = std::max(*max_version, run.max_version);
    check(cfg_db_modify_version_by_moduletype(kModuleTagUpdate, *max_version), "version write");
    run = Run{};
    return journal_writes;
}

}  // namespace

int main(int argc, char** argv) {
    ccpeer::GeneratorOptions gen;
    gen.tags = 10000;
    std::string dir_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) fail("usage: sync_floor --tags N [--block N] [--dir D]");
        if (a == "--tags") gen.tags = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--block") gen.block = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--dir") dir_arg = argv[++i];
        else fail("usage: sync_floor --tags N [--block N] [--dir D]");
    }
    if (gen.tags == 0 || gen.block == 0) fail("--tags and --block must be above 0");

    std::string base = dir_arg.empty() ? std::filesystem::temp_directory_path().string() : dir_arg;
    std::string tmpl = base + "/sync_floor.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed in " + base);
    const std::string db_path = tmpl + "/Config.db";
    const std::string log_path = tmpl + "/sync_log";
    make_db(db_path);

    const ccpeer::CcPeerDataSet data = ccpeer::generate_data_set(gen);
    check(cfg_db_open(db_path.c_str()), "cfg_db_open");
    check(sync_log_open(log_path.c_str()), "sync_log_open");
    const uint32_t commits_before = change_counter(db_path);

    const auto t0 = std::chrono::steady_clock::now();
    uint32_t journal_writes = 0;
    uint32_t max_version = 0;
    const auto& tags = data.tags();
    auto it = tags.begin();
    for (uint32_t b = 0; it != tags.end(); b += kWindow) {
        // The window b+1..b+100, cut where the kind changes.
        Run run;
        int kind = -1;
        for (; it != tags.end() && it->first <= b + kWindow; ++it) {
            const int k = static_cast<int>(ccpeer::tag_kind(it->second));
            if (kind != -1 && k != kind) journal_writes += store_run(run, &max_version);
            kind = k;
            run.add(it->second);
        }
        if (kind != -1) journal_writes += store_run(run, &max_version);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    cfg_db_release();
    sync_log_close();
    const uint32_t commits = change_counter(db_path) - commits_before;
    std::filesystem::remove_all(tmpl);
    std::printf("floor tags=%u seconds=%.3f tags_per_s=%.0f us_per_tag=%.1f commits=%u journal_writes=%u\n",
                gen.tags, seconds, gen.tags / seconds, seconds * 1e6 / gen.tags, commits, journal_writes);
    return 0;
}
