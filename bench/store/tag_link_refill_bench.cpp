// The tag-link pass's refill of t_tagresourcegroup, side by side: the delete on its own and
// a bulk insert committed every 1000 rows (old), against the delete and the whole refill in
// one transaction (new). Each run replaces N stored links by N others in a copy of the same
// database, in a child process of its own, so that its peak memory is its own.
//   tag_link_refill_bench [directory for the databases, default $TMPDIR or /tmp] [links,
//   default 1000000] [rounds, default 3]
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "tag_link_refill_bench: %s\n", what);
    std::exit(1);
}

// The database the pass finds: the schema and `n` links.
void build_base(const std::string& path, uint32_t n) {
    std::ifstream in(TZ_CONFIG_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot create a database");
    if (sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("schema failed");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t_tagresourcegroup(fd_id, fd_resourcegroupid, fd_tagid) VALUES(?, ?, ?)", -1,
                       &st, nullptr);
    for (uint32_t i = 1; i <= n; ++i) {
        sqlite3_bind_int(st, 1, static_cast<int>(i));
        sqlite3_bind_int(st, 2, static_cast<int>(1 + i % 50));
        sqlite3_bind_int(st, 3, static_cast<int>(i));
        if (sqlite3_step(st) != SQLITE_DONE) fail("base row failed");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("base commit failed");
    sqlite3_close(db);
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Run {
    double seconds = 0;
    long rss_before_kib = 0;  // with the new links in memory, as the pass holds them
    long peak_kib = 0;
};

// In the child: open the copy, hold the centre's links, refill, report.
Run refill(const std::string& path, uint32_t n, bool one_transaction) {
    if (cfg_db_open(path.c_str()) != 0) fail("cfg_db_open failed");
    std::vector<SyncTagResourceGroupRecord> links;
    links.reserve(n);
    for (uint32_t i = 1; i <= n; ++i) links.push_back({i + n, i, 1 + (i + 7) % 50});
    Run r;
    r.rss_before_kib = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    uint32_t rc = 0;
    if (one_transaction) {
        rc = cfg_db_replace_tag_links(links);
    } else {
        rc = cfg_db_delete_all_tagresourcegroup();
        if (rc == 0) rc = cfg_db_add_resourcegroups_to_tag(links);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = peak_kib();
    if (rc != 0) fail("refill failed");
    cfg_db_release();
    return r;
}

Run in_child(const std::string& base, const std::string& dir, uint32_t n, bool one_transaction) {
    const std::string path = dir + "/run.db";
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    int fds[2];
    if (pipe(fds) != 0) fail("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        close(fds[0]);
        const Run r = refill(path, n, one_transaction);
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Run r;
    const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a run failed");
    std::filesystem::remove(path);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string where = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    const auto n = static_cast<uint32_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string dir = where + "/tag_link_refill_bench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp failed");
    const std::string base = dir + "/base.db";
    build_base(base, n);

    // Best of several rounds, interleaved so that disk and cache effects hit both alike.
    Run best[2];
    for (int round = 0; round < rounds; ++round)
        for (int way = 0; way < 2; ++way) {
            const Run r = in_child(base, dir, n, way == 1);
            if (round == 0 || r.seconds < best[way].seconds) best[way].seconds = r.seconds;
            best[way].rss_before_kib = std::max(best[way].rss_before_kib, r.rss_before_kib);
            best[way].peak_kib = std::max(best[way].peak_kib, r.peak_kib);
        }
    std::filesystem::remove_all(dir);

    std::printf("refill of %u tag links over %u stored, best of %d rounds (wall clock), databases in %s\n", n, n,
                rounds, where.c_str());
    const char* names[2] = {"old: delete, then a commit every 1000", "new: delete and refill in one transaction"};
    for (int way = 0; way < 2; ++way)
        std::printf("  %-44s %7.2f s   peak RSS %7.1f MB (%6.1f MB before the refill)\n", names[way],
                    best[way].seconds, best[way].peak_kib / 1024.0, best[way].rss_before_kib / 1024.0);
    std::printf("  new/old: time %.2f, peak RSS %.2f (target: at most 1.10 each)\n", best[1].seconds / best[0].seconds,
                static_cast<double>(best[1].peak_kib) / static_cast<double>(best[0].peak_kib));
    return 0;
}
