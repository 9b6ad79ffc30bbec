// A large tag list through the codec (records -> frame -> records) beside plain
// protobuf serialization and parsing of the same message. Target: the codec's
// encode + decode within 1.2 times plain protobuf.
//   build-rel/bench/codec/codec_bench   (a Release build: -DCMAKE_BUILD_TYPE=Release)
// The encoders write records straight into the frame as the message's wire bytes and
// the decoders read plain bodies straight back into the records (no message is built
// either way), every text through the charset conversion. Encode + decode stands at
// about 0.75 to 0.95 times plain protobuf (10000 pt tags: ~11.6 ms against ~12.5 ms,
// medians of 5; encode ~3.9 ms against ~1.5 ms, decode ~6.0 ms against ~10.3 ms). This
// machine's figures swing by half between runs, the ratio much less. glibc trims its
// heap between iterations, which makes the protobuf figure swing with what ran before
// it; compare runs with
//   MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_TOP_PAD_=67108864
// The like-for-like figures (both fresh, both reused, encode against build + serialise)
// are in README.md beside this file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Common/Codec/Commands.h"
#include "Common/Codec/Converters.h"

namespace {

constexpr int kTags = 10000;

std::vector<MaskedTagOnePtInfo> make_tags() {
    std::vector<MaskedTagOnePtInfo> tags(kTags);
    for (int i = 0; i < kTags; ++i) {
        MaskedTagOnePtInfo& t = tags[static_cast<size_t>(i)];
        CommTagPropInfo& c = t.tag.comm;
        c.tag_name = "plant.unit" + std::to_string(i % 37) + ".flow" + std::to_string(i);
        c.desc = "Flow rate of feed line " + std::to_string(i);
        c.eng_units = "m3/h";
        c.creator = "admin";
        c.changer = "admin";
        c.tag_id = static_cast<uint32_t>(100000 + i);
        c.tag_type = 3;
        c.tag_class = 0;
        c.comp_dev = 0.5f;
        c.exc_dev = 0.25f;
        c.span = 100.0f;
        c.creation_date = 1700000000 + i;
        c.change_date = 1700000500 + i;
        PtTagExtPropInfo& e = t.tag.ext;
        e.instrument_address = "40001." + std::to_string(i);
        e.collector_name = "collector-a";
        e.collector_id = 3;
        e.device_name = "plc-" + std::to_string(i % 12);
        e.device_id = static_cast<uint32_t>(i % 12);
        e.scan_group_name = "fast";
        e.scan_group_id = 1;
        t.mask.first = -1;
        t.mask.second = -1;
        t.nodename = "node1";
    }
    return tags;
}

const std::vector<MaskedTagOnePtInfo>& tags() {
    static const std::vector<MaskedTagOnePtInfo> t = make_tags();
    return t;
}

void BM_CodecEncodeDecode(benchmark::State& state) {
    Bytes frame;
    std::vector<MaskedTagOnePtInfo> out;
    for (auto _ : state) {
        encode_request_150(0, tags(), frame);
        if (decode_request_150(frame.data(), static_cast<uint32_t>(frame.size()), out) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_CodecEncodeDecode)->Unit(benchmark::kMillisecond);

// The same message, serialized and parsed by protobuf alone.
void BM_ProtobufSerializeParse(benchmark::State& state) {
    proto::VecMaskedTagOnePt msg;
    for (const auto& t : tags()) to_message(t, *msg.add_member());
    std::string bytes;
    for (auto _ : state) {
        bytes.resize(msg.ByteSizeLong());
        msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
        proto::VecMaskedTagOnePt parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(parsed.member_size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProtobufSerializeParse)->Unit(benchmark::kMillisecond);

// Each half alone, to see where the time goes.
void BM_CodecEncode(benchmark::State& state) {
    Bytes frame;
    for (auto _ : state) {
        encode_request_150(0, tags(), frame);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CodecEncode)->Unit(benchmark::kMillisecond);

void BM_CodecDecode(benchmark::State& state) {
    Bytes frame;
    encode_request_150(0, tags(), frame);
    std::vector<MaskedTagOnePtInfo> out;
    for (auto _ : state) {
        if (decode_request_150(frame.data(), static_cast<uint32_t>(frame.size()), out) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CodecDecode)->Unit(benchmark::kMillisecond);

// Like for like: the policies above differ (the codec's output is reused across
// iterations, protobuf's parsed message is made afresh), so each side is also timed
// under the other's policy. Decode: both fresh, both reused. Encode: the codec from
// records against building the message from the same records and serialising it.
void BM_CodecDecodeFresh(benchmark::State& state) {
    Bytes frame;
    encode_request_150(0, tags(), frame);
    for (auto _ : state) {
        std::vector<MaskedTagOnePtInfo> out;
        if (decode_request_150(frame.data(), static_cast<uint32_t>(frame.size()), out) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CodecDecodeFresh)->Unit(benchmark::kMillisecond);

void BM_ProtobufParseReused(benchmark::State& state) {
    proto::VecMaskedTagOnePt msg;
    for (const auto& t : tags()) to_message(t, *msg.add_member());
    const std::string bytes = msg.SerializeAsString();
    proto::VecMaskedTagOnePt parsed;
    for (auto _ : state) {
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(parsed.member_size());
    }
}
BENCHMARK(BM_ProtobufParseReused)->Unit(benchmark::kMillisecond);

void BM_CodecEncodeFresh(benchmark::State& state) {
    for (auto _ : state) {
        Bytes frame;
        encode_request_150(0, tags(), frame);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CodecEncodeFresh)->Unit(benchmark::kMillisecond);

void BM_ProtobufBuildSerializeFresh(benchmark::State& state) {
    for (auto _ : state) {
        proto::VecMaskedTagOnePt msg;
        for (const auto& t : tags()) to_message(t, *msg.add_member());
        std::string bytes;
        msg.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ProtobufBuildSerializeFresh)->Unit(benchmark::kMillisecond);

void BM_ProtobufBuildSerializeReused(benchmark::State& state) {
    proto::VecMaskedTagOnePt msg;
    std::string bytes;
    for (auto _ : state) {
        msg.Clear();  // keeps the members' storage for the next build
        for (const auto& t : tags()) to_message(t, *msg.add_member());
        bytes.resize(msg.ByteSizeLong());
        msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ProtobufBuildSerializeReused)->Unit(benchmark::kMillisecond);

void BM_ProtobufSerialize(benchmark::State& state) {
    proto::VecMaskedTagOnePt msg;
    for (const auto& t : tags()) to_message(t, *msg.add_member());
    std::string bytes;
    for (auto _ : state) {
        bytes.resize(msg.ByteSizeLong());
        msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ProtobufSerialize)->Unit(benchmark::kMillisecond);

void BM_ProtobufParse(benchmark::State& state) {
    proto::VecMaskedTagOnePt msg;
    for (const auto& t : tags()) to_message(t, *msg.add_member());
    const std::string bytes = msg.SerializeAsString();
    for (auto _ : state) {
        proto::VecMaskedTagOnePt parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(parsed.member_size());
    }
}
BENCHMARK(BM_ProtobufParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
