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
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "HeldNodeBench.h"

namespace {

using namespace heldnode;

constexpr uint32_t kRemovedGroup = 1;

// What the security pass hands over for the removed group: its stored links' pairs.
void hand_over_removed_group() {
    std::vector<SyncTagResourceGroupRecord> links;
    if (cfg_db_query_tag_links_of_groups({kRemovedGroup}, &links) != 0) fail("links of the group not read");
    std::vector<PendingKey> pairs;
    for (const auto& l : links) pairs.push_back(tag_link_pair(l));
    if (set_pending_write(SET_PENDING_TAG_LINKS, PendingRecord{set_pending_union(std::move(pairs), {})}) != 0)
        fail("sync_set_tag_links not written");
}

int child(const ChildArgs& a) {
    Node node(a);
    if (a.mode == "first-sync") {
        node.first_sync();
        return 0;
    }
    if (a.mode == "hold") {  // the period that meets the removal and the refusal first
        node.period();
        return 0;
    }
    node.period();  // a held period of a fresh process first
    if (a.mode == "refill") hand_over_removed_group();
    print_result(measure_period(node));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    program = "held_security_pass_bench";
    if (const auto a = child_args(argc, argv)) return child(*a);
    const Options opt = options(argc, argv);
    const uint32_t n = opt.links;
    const std::string dir = work_dir(opt.where);

    ccpeer::CcPeer peer(data_set(n, groups_filled(n)));
    KernelStandIn kernel;
    // The node in step, then held: the centre takes group 1 back (its links stay there)
    // and adds a trust the kernel refuses for good.
    const std::string base = start_node_in_step(peer, kernel, dir);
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
    for (int round = 0; round < opt.rounds; ++round)
        for (int m = 0; m < 2; ++m) {
            const std::string root = dir + "/run";
            copy_node(base, root);
            keep_best(best[m], spawn(modes[m], root, peer, kernel), round == 0);
        }
    fs::remove_all(dir);

    std::printf("one sync period of a held security pass over %u tag links (%u of the removed group), best of %d "
                "rounds (wall clock), databases in %s\n",
                n, std::min(n, kTags), opt.rounds, opt.where.c_str());
    std::printf("  the period that first meets the removal hands the group over: %zu tag-link queries\n",
                first_held.link_fetches);
    const char* names[2] = {"held period, nothing pending (now)", "held period with a refill (before)"};
    for (int m = 0; m < 2; ++m) print_run(names[m], best[m]);
    return 0;
}
