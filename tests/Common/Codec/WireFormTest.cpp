// The direct encoders and decoders against the message path: for every record with a
// wire form the frame written straight from the record must be, byte for byte, the
// frame that to_message and protobuf's serialization give, and a body read straight
// into a record must give what parsing and from_message give. Built twice: with the
// OS code-page layer (texts cross as they are) and with FakeLangConv (texts change or
// fail).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Codec/Converters.h"
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/WireForm.h"
#include "RecordSamples.h"

// The suite's name tells the two builds apart.
#ifndef TZ_WIRE_SUITE
#define TZ_WIRE_SUITE WireForm
#endif

namespace {

constexpr FrameHeader kHeader{0, 150, 7, 0};

template <class M, class R>
Bytes via_message(const R& rec) {
    M msg;
    to_message(rec, msg);
    Bytes f;
    EXPECT_TRUE(encode_frame(kHeader, &msg, f));
    return f;
}

template <class R>
Bytes direct(const R& rec) {
    Bytes f;
    EXPECT_TRUE(encode_wire_body_frame(kHeader, rec, f));
    return f;
}

template <class VecM, class R>
Bytes list_via_message(const std::vector<R>& in) {
    VecM msg;
    for (const R& e : in) to_message(e, *msg.add_member());
    Bytes f;
    EXPECT_TRUE(encode_frame(kHeader, &msg, f));
    return f;
}

template <class VecM, class R>
Bytes list_direct(const std::vector<R>& in) {
    Bytes f;
    EXPECT_TRUE(encode_wire_list_frame(kHeader, WireFields<VecM>::member, in, f));
    return f;
}

// Seeds 0, 1, 2 give every integer its type's maximum, minimum and a small value.
constexpr int kSeeds = 3;

TEST(TZ_WIRE_SUITE, EveryRecordGivesItsMessageBytes) {
#define TZ_WIRE_CHECK(R, M)                                                        \
    EXPECT_EQ(via_message<proto::M>(R{}), direct(R{})) << #R " default";           \
    for (int seed = 0; seed < kSeeds; ++seed) {                                    \
        R rec;                                                                     \
        samples::fill_sample(rec, seed);                                           \
        EXPECT_EQ(via_message<proto::M>(rec), direct(rec)) << #R " seed " << seed; \
    }
#define TZ_REC(R, M, family, ...) TZ_WIRE_CHECK_##family(R, M)
#define TZ_WIRE_CHECK_All TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Present TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Extern TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Props(R, M)
#define TZ_WIRE_CHECK_Custom(R, M)
#include "Common/Codec/Records.def"
#undef TZ_REC
}

// The masks pick the properties; comm and ext travel even when their mask is 0.
TEST(TZ_WIRE_SUITE, MaskedTagsGiveTheirMessageBytesUnderEveryMask) {
    const MaskInfo masks[] = {{0, 0},
                              {-1, -1},
                              {1, 0},
                              {0, int64_t{1} << 5},
                              {0x5555555555555555, 0x2AAAAAAAAAAAAAAA}};
#define TZ_WIRE_CHECK_MASKED(K)                                                           \
    for (const MaskInfo& mask : masks) {                                                  \
        for (int seed = 0; seed < kSeeds; ++seed) {                                       \
            MaskedTags##K##Info tags;                                                     \
            samples::fill_sample(tags, seed);                                             \
            tags.mask = mask;                                                             \
            EXPECT_EQ(via_message<proto::MaskedTags##K>(tags), direct(tags)) << #K;       \
            MaskedTagOne##K##Info one;                                                    \
            samples::fill_sample(one, seed);                                              \
            one.mask = mask;                                                              \
            EXPECT_EQ(via_message<proto::MaskedTagOne##K>(one), direct(one)) << #K;       \
            const std::vector<MaskedTagOne##K##Info> list{one, one};                      \
            EXPECT_EQ(list_via_message<proto::VecMaskedTagOne##K>(list),                  \
                      list_direct<proto::VecMaskedTagOne##K>(list)) << #K;                \
        }                                                                                 \
    }
    TZ_WIRE_CHECK_MASKED(Pt)
    TZ_WIRE_CHECK_MASKED(Am)
    TZ_WIRE_CHECK_MASKED(St)
    TZ_WIRE_CHECK_MASKED(Ca)
    TZ_WIRE_CHECK_MASKED(Spc)
    TZ_WIRE_CHECK_MASKED(Cloud)
    TZ_WIRE_CHECK_MASKED(BigData)
#undef TZ_WIRE_CHECK_MASKED
}

TEST(TZ_WIRE_SUITE, ListsGiveTheirMessageBytes) {
    std::vector<CollectorInfo> collectors(3);
    for (int i = 0; i < 3; ++i) samples::fill_sample(collectors[static_cast<size_t>(i)], i);
    EXPECT_EQ(list_via_message<proto::VecCollector>(collectors),
              list_direct<proto::VecCollector>(collectors));
    const std::vector<uint32_t> ids = {0, 1, 0x80, 0xFFFFFFFF};
    EXPECT_EQ(list_via_message<proto::VecUint32>(ids), list_direct<proto::VecUint32>(ids));
    const std::vector<int32_t> values = {0, -1, INT32_MIN, INT32_MAX};
    EXPECT_EQ(list_via_message<proto::VecInt32>(values), list_direct<proto::VecInt32>(values));
    const std::vector<std::string> names = {"", "a", "plant.unit1"};
    EXPECT_EQ(list_via_message<proto::VecString>(names), list_direct<proto::VecString>(names));
    // No members: the frame is header-only.
    const std::vector<CollectorInfo> none;
    const Bytes empty = list_direct<proto::VecCollector>(none);
    EXPECT_EQ(list_via_message<proto::VecCollector>(none), empty);
    Bytes header_only;
    encode_header_frame(kHeader, header_only);
    EXPECT_EQ(header_only, empty);
}

// Texts that the conversion may cut, keep or change, and one long enough for the
// heap path of the conversion.
TEST(TZ_WIRE_SUITE, TextsCrossAsTheirConversionGives) {
    const std::string texts[] = {std::string(),
                                 std::string("ab\0cd", 5),
                                 std::string("\xFF\0cd", 4),
                                 "\xC3",
                                 "no!",
                                 "Stra\xC3\x9F" "e",
                                 std::string(3000, 'x')};
    for (const std::string& text : texts) {
        SecGroupInfo group;
        group.name = text;
        group.desc = text + "d";
        EXPECT_EQ(via_message<proto::SecGroup>(group), direct(group));

        MaskedTagOnePtInfo one;
        one.mask = {-1, -1};
        one.nodename = text;
        one.tag.comm.tag_name = text;
        one.tag.comm.imv_param = text;  // unconverted
        one.tag.ext.device_name = text;
        EXPECT_EQ(via_message<proto::MaskedTagOnePt>(one), direct(one));

        const std::vector<std::string> list = {text, text};
        EXPECT_EQ(list_via_message<proto::VecString>(list), list_direct<proto::VecString>(list));
    }
}

// ---- decoders ----

Bytes body_of(const Bytes& frame) {
    const size_t behind = kFramePrefixSize + static_cast<size_t>(read_frame_length(frame.data()));
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(behind), frame.end());
}

// The body as protobuf and from_message read it; false when it does not parse.
template <class M, class R>
bool via_parser(const Bytes& body, R& out) {
    M msg;
    if (!msg.ParsePartialFromArray(body.data(), static_cast<int>(body.size())) || !msg.IsInitialized()) {
        return false;
    }
    from_message(msg, out);
    return true;
}

// What the encoders write is read straight back, to what the parser gives.
template <class M, class R>
void expect_read_back(const R& rec, const char* name) {
    const Bytes body = body_of(direct(rec));
    R want{};
    ASSERT_TRUE((via_parser<M>(body, want))) << name;
    R got{};
    EXPECT_TRUE(decode_wire_body(body.data(), body.size(), got)) << name << ": plain body refused";
    EXPECT_TRUE(got == want) << name;
}

TEST(TZ_WIRE_SUITE, EveryRecordReadsBackAsTheParserReadsIt) {
#define TZ_WIRE_READ(R, M)                                    \
    expect_read_back<proto::M>(R{}, #R " default");           \
    for (int seed = 0; seed < kSeeds; ++seed) {               \
        R rec;                                                \
        samples::fill_sample(rec, seed);                      \
        expect_read_back<proto::M>(rec, #R);                  \
    }
#define TZ_REC(R, M, family, ...) TZ_WIRE_READ_##family(R, M)
#define TZ_WIRE_READ_All TZ_WIRE_READ
#define TZ_WIRE_READ_Present TZ_WIRE_READ
#define TZ_WIRE_READ_Extern TZ_WIRE_READ
#define TZ_WIRE_READ_Props(R, M)
#define TZ_WIRE_READ_Custom(R, M)
#include "Common/Codec/Records.def"
#undef TZ_REC
#define TZ_WIRE_READ_MASKED(K)                                        \
    TZ_WIRE_READ(MaskedTags##K##Info, MaskedTags##K)                  \
    TZ_WIRE_READ(MaskedTagOne##K##Info, MaskedTagOne##K)
    TZ_WIRE_READ_MASKED(Pt)
    TZ_WIRE_READ_MASKED(Am)
    TZ_WIRE_READ_MASKED(St)
    TZ_WIRE_READ_MASKED(Ca)
    TZ_WIRE_READ_MASKED(Spc)
    TZ_WIRE_READ_MASKED(Cloud)
    TZ_WIRE_READ_MASKED(BigData)
#undef TZ_WIRE_READ_MASKED
    expect_read_back<proto::SingleString>(std::string(std::string("ab\0cd", 5)), "text with NUL");
    expect_read_back<proto::SingleUint32>(uint32_t{0xFFFFFFFF}, "u32");
}

// A list body fills the caller's vector, shorter or longer than before.
TEST(TZ_WIRE_SUITE, ListsReadBackIntoTheCallersVector) {
    std::vector<MaskedTagOnePtInfo> tags(3);
    for (int i = 0; i < 3; ++i) samples::fill_sample(tags[static_cast<size_t>(i)], i);
    const Bytes body = body_of(list_direct<proto::VecMaskedTagOnePt>(tags));
    std::vector<MaskedTagOnePtInfo> got(5);
    samples::fill_sample(got[4], 9);
    ASSERT_TRUE(decode_wire_list(body.data(), body.size(), WireFields<proto::VecMaskedTagOnePt>::member, got));
    ASSERT_EQ(3u, got.size());
    for (size_t i = 0; i < 3; ++i) {
        MaskedTagOnePtInfo want;
        proto::MaskedTagOnePt msg;
        to_message(tags[i], msg);
        from_message(msg, want);
        EXPECT_TRUE(got[i] == want) << i;
    }
}

// Bytes for hand-made bodies.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bodies other than the encoders' own: the direct decoder takes the ones it can read as
// protobuf does and refuses the rest untouched, and the frame decoder's answer is
// always the parser's.
TEST(TZ_WIRE_SUITE, OtherBodiesGetTheParsersAnswer) {
    CollectorInfo sample;
    samples::fill_sample(sample, 2);
    const Bytes plain = body_of(direct(sample));
    const Bytes id_7 = {0x08, 0x07};  // Collector.id = 7
    struct Case {
        const char* name;
        Bytes body;
        bool taken;
    };
    const Case cases[] = {
        {"a field again: the last one wins", plain + id_7, true},
        {"fields out of order", id_7 + plain, true},
        {"empty body", {}, true},
        {"unknown field", plain + Bytes{0x98, 0x06, 0x01}, false},
        {"known field with another wire type", plain + Bytes{0x0A, 0x01, 0x41}, false},
        {"cut short", Bytes(plain.begin(), plain.end() - 1), false},
        {"varint of eleven bytes", Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false},
        {"varint past 64 bits", Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false},
        {"tag 0", plain + Bytes{0x00}, false},
        {"end of a group", plain + Bytes{0x0C}, false},
        {"a group", Bytes{0x0B, 0x08, 0x01, 0x0C} + plain, false},
        {"length past the end", Bytes{0x12, 0x7F, 0x41}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorInfo want;
        want.id = 4242;
        const bool parses = via_parser<proto::Collector>(c.body, want);
        CollectorInfo got;
        got.id = 4242;
        EXPECT_EQ(c.taken, decode_wire_body(c.body.data(), c.body.size(), got));
        if (!c.taken) {
            EXPECT_EQ(4242u, got.id) << "refused bodies leave the output untouched";
        }

        Bytes frame;
        encode_header_frame(FrameHeader{0, 103, 0, static_cast<int32_t>(c.body.size())}, frame);
        frame = frame + c.body;
        CollectorInfo decoded;
        decoded.id = 4242;
        int32_t val = -1;
        const uint32_t rc = decode_body_frame<proto::Collector>(frame.data(), static_cast<uint32_t>(frame.size()),
                                                                val, decoded);
        if (c.body.empty()) continue;  // header-only: the record keeps what it held
        EXPECT_EQ(parses ? 0u : ERR_REPLY_PARSE, rc);
        EXPECT_TRUE(decoded == want);
    }
}

// Required fields: the node name and the mask of a masked tag, the value of a member.
TEST(TZ_WIRE_SUITE, MissingRequiredFieldsAreLeftToTheParser) {
    const Bytes mask_only = {0x12, 0x00};  // MaskedTagOnePt.mask, empty; no node name
    MaskedTagOnePtInfo one;
    one.nodename = "kept";
    EXPECT_FALSE(decode_wire_body(mask_only.data(), mask_only.size(), one));
    EXPECT_EQ("kept", one.nodename);
    const Bytes empty_member = {0x0A, 0x00};  // VecString member without its value
    std::vector<std::string> texts = {"kept"};
    EXPECT_FALSE(decode_wire_list(empty_member.data(), empty_member.size(),
                                  WireFields<proto::VecString>::member, texts));
    EXPECT_EQ((std::vector<std::string>{"kept"}), texts);
}

// A nested message met twice merges into one in protobuf: the parser does it.
TEST(TZ_WIRE_SUITE, ANestedMessageMetTwiceIsMergedByTheParser) {
    MaskedTagOnePtInfo one;
    one.nodename = "n";
    one.mask = {-1, -1};
    one.tag.comm.tag_name = "first";
    one.tag.comm.tag_id = 5;
    // A second tag whose comm holds only desc (field 16).
    const Bytes second_tag = {0x1A, 0x06, 0x0A, 0x04, 0x82, 0x01, 0x01, 0x64};
    const Bytes merged = body_of(direct(one)) + second_tag;
    MaskedTagOnePtInfo want;
    ASSERT_TRUE((via_parser<proto::MaskedTagOnePt>(merged, want)));
    EXPECT_EQ(5u, want.tag.comm.tag_id);
    EXPECT_EQ("d", want.tag.comm.desc);

    MaskedTagOnePtInfo got;
    got.nodename = "kept";
    EXPECT_FALSE(decode_wire_body(merged.data(), merged.size(), got));
    EXPECT_EQ("kept", got.nodename);
    Bytes frame;
    encode_header_frame(FrameHeader{0, 152, 0, static_cast<int32_t>(merged.size())}, frame);
    frame = frame + merged;
    int32_t val = 0;
    ASSERT_EQ(0u, decode_body_frame<proto::MaskedTagOnePt>(frame.data(), static_cast<uint32_t>(frame.size()),
                                                            val, got));
    EXPECT_TRUE(got == want);
}

}  // namespace
