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

#include <cstdio>
#include <sstream>
#include <string>

#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "HeldNodeBench.h"

namespace {

using namespace heldnode;

constexpr uint32_t kRefusedTag = 1;  // its new link is refused at every try
constexpr uint32_t kTakenTag = 2;    // its new link goes in at once
constexpr uint32_t kRefusal = 117000;

// The group the new links go under: one past those the N links fill, left empty so that no
// pair repeats.
uint32_t new_links_group(uint32_t links) { return groups_filled(links) + 1; }

// ---- The service side, in a child ----

struct TagLinkNode : Node {
    using Node::Node;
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

int child(const ChildArgs& a) {
    const std::string& mode = a.mode;
    TagLinkNode node(a);
    if (mode == "first-sync") {
        node.first_sync();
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
    wait_for_go();
    // The heap the periods before left goes back first, so that the peak is the period's own.
    malloc_trim(0);
    const Measured m = measure_period(node);
    const bool settles = mode == "settle" || mode == "settled";
    if (settles ? !node.settled() : !node.held_by_one()) fail("the " + mode + " period left another state");
    print_result(m);
    return 0;
}

// ---- The centre, the kernel and the runs, in the parent ----

// What the count child printed.
int periods_counted(const Run& r) {
    int periods = 0;
    if (const size_t at = r.out.rfind("periods "); at != std::string::npos)
        std::istringstream(r.out.substr(at + 8)) >> periods;
    return periods;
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
    program = "held_tag_link_pass_bench";
    if (const auto a = child_args(argc, argv)) return child(*a);
    const Options opt = options(argc, argv);
    const uint32_t n = opt.links;
    const std::string dir = work_dir(opt.where);

    const uint32_t group = new_links_group(n);
    ccpeer::CcPeer peer(data_set(n, group));
    KernelStandIn kernel;
    // The node in step, then the change: two links under the empty group, the first of them
    // refused by the kernel for good.
    const std::string base = start_node_in_step(peer, kernel, dir);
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
    for (int round = 0; round < opt.rounds; ++round)
        for (int m = 0; m < 4; ++m) {
            const std::string root = dir + "/run";
            copy_node(*from[m], root);
            kernel_has_taken_link(kernel, group, m != 0);
            keep_best(best[m], spawn(modes[m], root, peer, kernel), round == 0);
        }
    fs::remove_all(dir);

    std::printf("a tag-link pass held by one link the kernel refuses for good (%u), over %u tag links, best of %d "
                "rounds (wall clock), databases in %s\n",
                kRefusal, n, opt.rounds, opt.where.c_str());
    std::printf("  periods from the centre's change until the pass settles: %d (given up after %u held)\n",
                periods_counted(count), TagLinkHolds::kPasses);
    const char* names[4] = {"whole pass (first period after it)", "held period", "settling period (given up)",
                            "period once settled"};
    for (int m = 0; m < 4; ++m) print_run(names[m], best[m]);
    return 0;
}
