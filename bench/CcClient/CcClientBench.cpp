// Round trips of the client over loopback against the test peer: a one-value
// request, and a query page of new tags as the tag pass asks for them.
#include "Common/CcClient/CcServerClient.h"

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/CcClient/SyncProtocol.h"
#include "Common/LinkMonitor/ConnectionManager.h"

#include <benchmark/benchmark.h>

namespace {

// Builds a peer from a generated 5000-tag data set and starts it, then connects a client to the
// peer's loopback port with a 3-second connect timeout; the client is built only after start(),
// when peer->port() is read.
struct Setup {
    Setup() {
        ccpeer::GeneratorOptions gen;
        gen.tags = 5000;
        peer = std::make_unique<ccpeer::CcPeer>(ccpeer::generate_data_set(gen));
        peer->start();
        CcConnectParam p;
        p.ip = "127.0.0.1";
        p.port = peer->port();
        p.connect_timeout = 3;
        client = std::make_unique<CcServerClient>(p, manager);
    }
    std::unique_ptr<ccpeer::CcPeer> peer;
    // Members are built in declaration order, so the manager exists before the constructor body
    // hands it to the client; destruction runs in reverse, so the client goes first, then the
    // manager, then the peer.
    ConnectionManager manager{1, std::chrono::seconds(30), false};
    std::unique_ptr<CcServerClient> client;
};

// A function-local static: built on first use by whichever benchmark runs first, shared by both,
// and kept until the program exits.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_MaxTagIdRoundTrip(benchmark::State& state) {
    CcServerClientImpl& c = *setup().client->impl();
    uint32_t id = 0;
    for (auto _ : state) {
        // A nonzero return means the request failed; the run is then marked as an error instead of
        // timing failed round trips.
        if (c.get_max_tag_id(1, id) != 0) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_MaxTagIdRoundTrip);

void BM_QueryNewTags(benchmark::State& state) {
    CcServerClientImpl& c = *setup().client->impl();
    SyncQueryConditionInfo q;
    q.module = MODULE_TAG_ADD;
    // The limit is the benchmark's argument, 100 or 1000; the interval 1..5000 covers every tag
    // the peer generated.
    q.limit = state.range(0);
    q.interval_first = 1;
    q.interval_second = 5000;
    q.datanodeid = 1;
    std::vector<SyncItem> items;
    for (auto _ : state) {
        if (c.query_sync_item(q, items) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(items.data());
    }
    // Items are counted as the limit times the iterations, not items.size(): with Arg(1000), 10
    // iterations report 10000 items even if fewer come back.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_QueryNewTags)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
