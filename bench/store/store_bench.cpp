// Writes 100,000 tags in batches of 100 through the store, and the same rows through a
// plain prepared-statement loop with one transaction per batch (the floor), then prints
// both rates and their ratio.
//   store_bench [directory for the databases, default $TMPDIR or /tmp] [rounds, default 3]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"

namespace {

// Every batch holds exactly kBatch tags, so the rate, which divides kTags by the time, is right
// only while kTags is a multiple of kBatch. Here 1000 batches cover the ids 1 to 100000.
constexpr int kTags = 100000;
constexpr int kBatch = 100;

// Filled once in main from the schema file, before any fresh_db call applies it.
std::string g_schema;

void fail(const char* what) {
    std::fprintf(stderr, "store_bench: %s\n", what);
    std::exit(1);
}

// Removes any database left by an earlier run, so each run starts on an empty schema. The handle
// is closed again, and the caller reopens the returned path in its own way.
std::string fresh_db(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot create a database");
    if (sqlite3_exec(db, g_schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("schema failed");
    sqlite3_close(db);
    return path;
}

// Tags get the ids first to first+kBatch-1, and the other fields are the same in every row. For
// first=101 the first name is "Plant.Area4.Unit'101", because 101 % 97 is 4.
std::vector<SyncPtTagRecord> batch_of(int first) {
    std::vector<SyncPtTagRecord> tags(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        SyncTagCommonRecord& c = tags[i].comm;
        c.tag_id = static_cast<uint32_t>(first + i);
        c.tag_name = "Plant.Area" + std::to_string((first + i) % 97) + ".Unit'" + std::to_string(first + i);
        c.rec_group_own = 1;
        c.rec_group_operate = 2;
        c.archiving = 1;
        c.comp_dev = 0.25f;
        c.comp_max_time = 600;
        c.comp_type = 1;
        c.rec_access = 3;
        c.scan = 1;
        c.span = 100.5f;
        c.min_value = -20.0f;
        c.tag_type = 2;
        c.tag_class = 0;
        c.version = 7;
    }
    return tags;
}

// Rates by the process's CPU time (user and system), which other work on a shared
// machine disturbs far less than the wall clock.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Only write_all is timed, so each caller builds its batches before calling this.
template <class F>
double tags_per_second(F write_all) {
    const double start = cpu_seconds();
    write_all();
    return kTags / (cpu_seconds() - start);
}

// The flag picks the point-tag path. Otherwise each record's common part is moved into an am
// record whose second member is value-initialised. Only one of the two batch lists is ever filled.
double run_store(const std::string& dir, bool pt) {
    const std::string path = fresh_db(dir, "store.db");
    if (cfg_db_open(path.c_str()) != 0) fail("cfg_db_open failed");
    // Batches are built outside the timing, as the tag pass has them from the decoder.
    std::vector<std::vector<SyncPtTagRecord>> pts;
    std::vector<std::vector<SyncAmTagRecord>> ams;
    for (int first = 1; first <= kTags; first += kBatch) {
        auto b = batch_of(first);
        if (pt) {
            pts.push_back(std::move(b));
        } else {
            std::vector<SyncAmTagRecord> a;
            for (auto& r : b) a.push_back({std::move(r.comm), {}});
            ams.push_back(std::move(a));
        }
    }
    const double rate = tags_per_second([&] {
        // The list that was not filled is empty, so the max is the count of the filled one: 1000
        // batches.
        for (size_t i = 0; i < std::max(pts.size(), ams.size()); ++i) {
            // Each batch vector is moved into the store call, so the batches can be written only
            // once per run_store.
            const uint32_t rc = pt ? cfg_db_add_pt_tags(std::move(pts[i])) : cfg_db_add_am_tags(std::move(ams[i]));
            if (rc != 0) fail("store batch failed");
        }
    });
    // Closes the store so the next run_store can open a new store.db that fresh_db has just
    // recreated.
    cfg_db_release();
    return rate;
}

// The same rows by hand: one prepared statement, one immediate transaction per batch.
double run_floor(const std::string& dir) {
    const std::string path = fresh_db(dir, "floor.db");
    sqlite3* db = nullptr;
    // The open uses READWRITE without CREATE, so the file must already exist, and fresh_db has
    // just made it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open failed");
    std::vector<std::vector<SyncPtTagRecord>> batches;
    for (int first = 1; first <= kTags; first += kBatch) batches.push_back(batch_of(first));
    const double rate = tags_per_second([&] {
        for (const auto& batch : batches) {
            // The statement is prepared and finalised inside each batch's transaction, so the
            // prepare cost is counted in every batch as well as the row work.
            sqlite3_exec(db, "begin immediate transaction;", nullptr, nullptr, nullptr);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db,
                               "INSERT INTO T_Tag(fd_tag_id,fd_rec_owner_group_id,fd_rec_normal_group_id,fd_tag_name,"
                               "fd_archiving,fd_comp_dev,fd_comp_max_time,fd_comp_type,fd_rec_access,fd_scan,fd_span,"
                               "fd_min_value,fd_tag_type,fd_tag_class,fd_delete,fd_version) "
                               "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                               -1, &st, nullptr);
            for (const SyncPtTagRecord& r : batch) {
                const SyncTagCommonRecord& c = r.comm;
                sqlite3_bind_int(st, 1, static_cast<int>(c.tag_id));
                sqlite3_bind_int(st, 2, static_cast<int>(c.rec_group_own));
                sqlite3_bind_int(st, 3, static_cast<int>(c.rec_group_operate));
                // SQLITE_TRANSIENT makes SQLite take its own copy of the name before the call
                // returns.
                sqlite3_bind_text(st, 4, c.tag_name.c_str(), static_cast<int>(c.tag_name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 5, c.archiving);
                // The float fields are widened to double for binding.
                sqlite3_bind_double(st, 6, c.comp_dev);
                sqlite3_bind_int(st, 7, c.comp_max_time);
                sqlite3_bind_int(st, 8, c.comp_type);
                sqlite3_bind_int(st, 9, c.rec_access);
                sqlite3_bind_int(st, 10, c.scan);
                sqlite3_bind_double(st, 11, c.span);
                sqlite3_bind_double(st, 12, c.min_value);
                sqlite3_bind_int(st, 13, c.tag_type);
                sqlite3_bind_int(st, 14, c.tag_class);
                sqlite3_bind_int(st, 15, static_cast<int>(c.is_delete));
                sqlite3_bind_int(st, 16, static_cast<int>(c.version));
                if (sqlite3_step(st) != SQLITE_DONE) fail("floor row failed");
                // Reset lets the same statement take the next row. The old bindings stay, but all
                // 16 are overwritten each time.
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
            if (sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr) != SQLITE_OK) fail("commit failed");
        }
    });
    sqlite3_close(db);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    // TZ_CONFIG_SQL is the schema path given at build time. A file that cannot be read leaves the
    // text empty, which the check below catches.
    std::ifstream in(TZ_CONFIG_SQL);
    std::stringstream text;
    text << in.rdbuf();
    g_schema = text.str();
    if (g_schema.empty()) fail("cannot read the schema file");

    const char* tmp = std::getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp");
    // A zero, negative or non-numeric count becomes 1, because atoi returns 0 for non-numbers and
    // the max lifts it.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string tmpl = base + "/store_bench.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so tmpl is then the created directory that every run
    // works in.
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed");

    // Best of several rounds, interleaved so that disk and cache effects hit all alike.
    double floor = 0, pt = 0, am = 0;
    // Each way keeps its highest rate over all rounds, and the floor runs first in every round.
    for (int r = 0; r < rounds; ++r) {
        floor = std::max(floor, run_floor(tmpl));
        pt = std::max(pt, run_store(tmpl, true));
        am = std::max(am, run_store(tmpl, false));
    }
    std::filesystem::remove_all(tmpl);

    std::printf("%d tags in batches of %d, best of %d rounds (CPU time), databases in %s\n", kTags, kBatch, rounds, base.c_str());
    std::printf("  floor (prepared loop, one transaction per batch): %10.0f tags/s\n", floor);
    // The share is pt divided by the floor rate. For example, 170000 against 200000 prints 85.0%.
    std::printf("  store cfg_db_add_pt_tags:                         %10.0f tags/s  %5.1f%% of floor\n", pt,
                100.0 * pt / floor);
    std::printf("  store cfg_db_add_am_tags:                         %10.0f tags/s  %5.1f%% of floor\n", am,
                100.0 * am / floor);
    // The target is only printed. Nothing checks it, and the program returns 0 whatever the ratios
    // are.
    std::printf("  target: at least 80%% of floor\n");
    return 0;
}
