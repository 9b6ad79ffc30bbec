// Decoding a query reply through the sync codec beside a plain protobuf parse of
// the same bytes: the difference is the conversion into the service's records.
#include "Common/CcClient/SyncCodec.h"
#include "Common/Proto/protoc/proto_sync.pb.h"

#include <benchmark/benchmark.h>

namespace {

// Builds one reply frame holding `tags` records; for example, i = 3 gives tag id 1003, version 3
// and a name under area3, so names and ids differ per record.
std::vector<uint8_t> query_reply(int tags) {
    proto::VecResultItem vec;
    for (int i = 0; i < tags; ++i) {
        auto* st = vec.add_member()->mutable_tag()->mutable_st();
        auto* comm = st->mutable_comm();
        comm->set_tag_name("plant.area" + std::to_string(i % 10) + ".flow_" + std::to_string(i));
        comm->set_tag_id(static_cast<uint32_t>(1000 + i));
        comm->set_version(static_cast<uint32_t>(i));
        comm->set_tag_class(2);
        comm->set_span(100.0f);
        auto* ext = st->mutable_ext();
        ext->set_source_tag_name("plant.area.src_" + std::to_string(i));
        ext->set_filter_expr("'src' > 0");
        ext->set_stats_type(1);
        ext->set_sample_interval(60);
        ext->set_conversion(1.5);
    }
    std::vector<uint8_t> frame;
    // The frame is the header FrameHeader{1, 0, 0, 0} followed by the encoded message, written
    // into `frame`.
    encode_frame(FrameHeader{1, 0, 0, 0}, &vec, frame);
    return frame;
}

void BM_DecodeResultItems(benchmark::State& state) {
    const auto frame = query_reply(static_cast<int>(state.range(0)));
    const SyncCodec codec;
    // items is declared outside the loop, so its storage is reused from one decode to the next.
    std::vector<SyncItem> items;
    for (auto _ : state) {
        int32_t val = 0;
        // The decode result is passed to DoNotOptimize so that the call cannot be dropped as
        // unused.
        benchmark::DoNotOptimize(codec.decode_result_items(frame.data(), frame.size(), val, items));
        benchmark::DoNotOptimize(items.data());
    }
    // Both decode benches count the whole frame, header included, so their byte rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_ProtobufParseOnly(benchmark::State& state) {
    const auto frame = query_reply(static_cast<int>(state.range(0)));
    // The body is taken to start four bytes in plus the value of the frame's first byte; if
    // frame[0] is 12, parsing starts at byte 16.
    const size_t body_at = 4 + frame[0];
    for (auto _ : state) {
        // A fresh message each iteration, so every parse starts empty, unlike the reused items
        // above.
        proto::VecResultItem vec;
        benchmark::DoNotOptimize(vec.ParseFromArray(frame.data() + body_at, static_cast<int>(frame.size() - body_at)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_EncodeQueryRequest(benchmark::State& state) {
    const SyncCodec codec;
    SyncQueryConditionInfo q;
    q.module = 1;
    q.limit = 100;
    q.interval_second = 5000;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // out is reused across iterations; fields of q that are not set keep their defaults.
        codec.encode_request_0(30, q, out);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

// Each Arg is a separate run, at 100 and at 1000 tags.
BENCHMARK(BM_DecodeResultItems)->Arg(100)->Arg(1000);
BENCHMARK(BM_ProtobufParseOnly)->Arg(100)->Arg(1000);
BENCHMARK(BM_EncodeQueryRequest);
BENCHMARK_MAIN();
