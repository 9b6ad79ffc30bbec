// Round trips against the test peer over loopback with a 100,000-tag data set:
// a window of new tags, a changed-tag query that finds nothing, a version, and
// a page of tag links. The service's first sync makes about one new-tag round
// trip per 100 tags, so the first figure bounds the peer's share of it.
#include <benchmark/benchmark.h>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "CcPeer/CcPeerRawClient.h"
#include "Common/Proto/protoc/proto_sync.pb.h"

namespace {

using namespace ccpeer;

constexpr uint32_t kTags = 100000;

CcPeerDataSet bench_data() {
    GeneratorOptions o;
    o.tags = kTags;
    o.tag_links = kTags;
    return generate_data_set(o);
}

CcPeer& shared_peer() {
    static CcPeer peer(bench_data());
    static const bool started = peer.start();
    (void)started;
    return peer;
}

proto::SyncQueryCondition query(int32_t module, int32_t limit, uint32_t first, uint32_t second,
                                uint32_t reserve1) {
    proto::SyncQueryCondition q;
    q.set_module(module);
    q.set_limit(limit);
    q.set_interval_first(first);
    q.set_interval_second(second);
    q.set_datanodeid(1);
    q.set_reserve1(reserve1);
    q.set_reserve2(0);
    return q;
}

void BM_NewTagWindow(benchmark::State& state) {
    RawClient c(shared_peer().port());
    uint32_t b = 0;
    for (auto _ : state) {
        auto f = c.call(1, 0, query(kModuleTagAdd, 100, b + 1, b + 100, 0));
        if (!f) state.SkipWithError("no reply");
        b = (b + 100) % kTags;
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_NewTagWindow);

void BM_ChangedTagsNone(benchmark::State& state) {
    // A fresh node: the whole version window, none of it at or below its highest id.
    RawClient c(shared_peer().port());
    for (auto _ : state) {
        if (!c.call(1, 0, query(kModuleTagUpdate, 100, 1, kTags, 0))) state.SkipWithError("no reply");
    }
}
BENCHMARK(BM_ChangedTagsNone);

void BM_MaxVersion(benchmark::State& state) {
    RawClient c(shared_peer().port());
    proto::QueryandID q;
    q.set_datanodeid(1);
    q.set_cmd(kModuleSecurity);
    for (auto _ : state) {
        if (!c.call(1, 2, q)) state.SkipWithError("no reply");
    }
}
BENCHMARK(BM_MaxVersion);

void BM_TagLinkPage(benchmark::State& state) {
    RawClient c(shared_peer().port());
    for (auto _ : state) {
        if (!c.call(1, 0, query(kModuleTagResourceGroup, 1000000, 0, 1, 0))) state.SkipWithError("no reply");
    }
    state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_TagLinkPage);

}  // namespace

BENCHMARK_MAIN();
