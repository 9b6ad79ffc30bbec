// otz_add_batch_child <Config.db> <sync_log> <kernel port> <pt|st|ca|am|spc> <count>
// Does what the tag pass does for one run of new tags: journal the batch, insert its rows,
// add it to the kernel, clear the journal. The tests kill it while the kernel holds the add.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "support/KernelFixture.h"

namespace {

// Passes 100 + i as the first argument to the maker and 0 as the second, so a count of 3 gives
// 100, 101 and 102.
template <class R>
std::vector<R> batch(R (*make)(uint32_t, uint32_t), uint32_t count) {
    std::vector<R> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(make(100 + i, 0));
    return out;
}

template <class R, class Journal, class Insert, class Add>
uint32_t run(R (*make)(uint32_t, uint32_t), uint32_t count, Journal journal, Insert insert, Add add) {
    const auto tags = batch(make, count);
    // A nonzero journal result is returned before any row is inserted or anything reaches the
    // kernel.
    if (uint32_t rc = journal(tags)) return rc;
    insert(tags);
    std::vector<R> done;
    uint32_t last = 0;
    // The add fills done and last, but nothing here reads them.
    const uint32_t rc = add(tags, done, last);
    // The journal is cleared only after the kernel accepts the whole add, so a process killed
    // inside add leaves the batch journaled.
    if (rc == 0) sync_log_clear();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit codes are 2 for a wrong argument count, 3 when the database or log fails to open, 4
    // when the kernel connect fails, and 1 for any nonzero rc.
    if (argc != 6) return 2;
    if (cfg_db_open(argv[1]) != 0 || sync_log_open(argv[2]) != 0) return 3;
    g_nNetMgrPort = static_cast<uint16_t>(std::atoi(argv[3]));
    g_nSyncPeriod = 30;
    const std::string kind = argv[4];
    // atoi yields 0 for text that is not a number, which makes an empty batch.
    const auto count = static_cast<uint32_t>(std::atoi(argv[5]));
    COtzConfigManager mgr;
    if (mgr.ConnectOTz(g_nNetMgrPort) != 0) return 4;
    // rc stays 1 when the kind matches none of the five branches.
    uint32_t rc = 1;
    using namespace std::placeholders;
    if (kind == "pt")
        rc = run(sample_pt, count, sync_log_add_pt, cfg_db_add_pt_tags,
                 [&](auto t, auto& d, auto& l) { return mgr.Add_Pt_Tags(t, d, l); });
    else if (kind == "st")
        rc = run(sample_st, count, sync_log_add_st, cfg_db_add_st_tags,
                 [&](auto t, auto& d, auto& l) { return mgr.Add_St_Tags(t, d, l); });
    else if (kind == "ca")
        rc = run(sample_ca, count, sync_log_add_ca, cfg_db_add_ca_tags,
                 [&](auto t, auto& d, auto& l) { return mgr.Add_Ca_Tags(t, d, l); });
    else if (kind == "am")
        rc = run(sample_am, count, sync_log_add_am, cfg_db_add_am_tags,
                 [&](auto t, auto& d, auto& l) { return mgr.Add_Am_Tags(t, d, l); });
    else if (kind == "spc")
        rc = run(sample_spc, count, sync_log_add_spc, cfg_db_add_spc_tags,
                 [&](auto t, auto& d, auto& l) { return mgr.Add_Spc_Am_Tags(t, d, l); });
    mgr.Disconnect();
    // Prints the exact kernel code, since the exit status reduces it to 0 or 1.
    std::printf("%u\n", rc);
    return rc == 0 ? 0 : 1;
}
