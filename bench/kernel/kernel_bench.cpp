// Tag links through the kernel manager against the in-process stand-in kernel: a first
// sync of N links from nothing, then a pass in which a tenth of them go and as many new
// ones come, then an unchanged pass (the comparison alone). Prints each time.
//   kernel_bench [links, default 300000]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"
#include "KernelStandIn/KernelStandIn.h"

namespace {

std::vector<SyncTagResourceGroupRecord> links(uint32_t first, uint32_t count) {
    std::vector<SyncTagResourceGroupRecord> out;
    out.reserve(count);
    for (uint32_t id = first; id < first + count; ++id) out.push_back({id, id, 1 + id % 50});
    return out;
}

double timed_ms(COtzConfigManager& mgr, const std::vector<SyncTagResourceGroupRecord>& known,
                const std::vector<SyncTagResourceGroupRecord>& wanted, uint32_t* rc) {
    mgr.SetInitTagResourceGroup(known);
    const auto start = std::chrono::steady_clock::now();
    *rc = mgr.SyncTagResourceGroup(wanted);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 300000;
    KernelStandIn kernel;
    if (!kernel.start()) return 1;
    kernel.edit([&](KernelStateData& d) {
        for (uint32_t id = 1; id <= n + n / 10; ++id) {
            auto& t = d.tags[id];
            t.has_pt = true;
            t.pt.tag_id = id;
        }
    });
    g_nSyncPeriod = 60;
    COtzConfigManager mgr;
    if (mgr.ConnectOTz(kernel.port()) != 0) return 1;

    const auto before = links(1, n);
    const auto after = links(n / 10 + 1, n);
    uint32_t rc = 0;
    const double first = timed_ms(mgr, {}, before, &rc);
    std::printf("first sync of %u links: %.1f ms (rc %u)\n", n, first, rc);
    const double churn = timed_ms(mgr, before, after, &rc);
    std::printf("%u removed, %u added: %.1f ms (rc %u)\n", n / 10, n / 10, churn, rc);
    const double same = timed_ms(mgr, after, after, &rc);
    std::printf("unchanged %u links: %.1f ms (rc %u)\n", n, same, rc);
    mgr.Disconnect();
    return 0;
}
