// The frame encoder and decoder families: the exact bytes of the protocol's examples,
// and a table of malformed frames across every decoder family.
#include <gtest/gtest.h>

#include "Common/Codec/Commands.h"
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"
#include "Common/LinkMonitor/Heartbeat.h"
#include "support/ExactBytes.h"

using tztest::ExactBytes;
using tztest::hex_bytes;
using tztest::to_hex;

namespace {

uint32_t size_of(const Bytes& f) { return static_cast<uint32_t>(f.size()); }

TEST(FrameEncoders, ExactBytesOfTheProtocolExamples) {
    Bytes f;
    encode_request_6(3, 7, f);
    EXPECT_EQ("08 00 00 00 08 00 10 06 18 03 20 02 08 07", to_hex(f));

    encode_header_reply(0, 404, 116201, f);
    EXPECT_EQ("0B 00 00 00 08 00 10 94 03 18 E9 8B 07 20 00", to_hex(f));

    encode_request_350(0, {}, f);
    EXPECT_EQ("09 00 00 00 08 00 10 DE 02 18 00 20 00", to_hex(f));
    encode_request_350(0, {1, 2}, f);
    EXPECT_EQ("09 00 00 00 08 00 10 DE 02 18 00 20 08 0A 02 08 01 0A 02 08 02", to_hex(f));

    encode_raw_body_frame(0, 500, 0, Bytes{'a', 'b', 'c'}, f);
    EXPECT_EQ("09 00 00 00 08 00 10 F4 03 18 00 20 03 61 62 63", to_hex(f));

    encode_request_451(3, f);
    EXPECT_EQ("09 00 00 00 08 00 10 C3 03 18 03 20 00", to_hex(f));

    // An empty text is still a body: field tag and length 0.
    encode_request_204(0, "", f);
    EXPECT_EQ("09 00 00 00 08 00 10 CC 01 18 00 20 02 0A 00", to_hex(f));
}

TEST(FrameEncoders, NegativeValTakesTenBytesAndOldContentIsReplaced) {
    Bytes f(100, 0xAA);
    encode_header_reply(0, 404, -1, f);
    EXPECT_EQ(18, read_frame_length(f.data()));
    EXPECT_EQ(4u + 18u, f.size());

    encode_request_6(3, 7, f);
    EXPECT_EQ(14u, f.size());
}

TEST(FrameEncoders, ReplyShapes) {
    Bytes f;
    // Standard: an error goes out header-only with the command's number.
    encode_reply_212(5, {SecUserInfo{}, SecUserInfo{}}, f);
    FrameHeader h;
    ASSERT_EQ(0u, decode_header_frame(f.data(), size_of(f), h));
    EXPECT_EQ(212, h.cmd);
    EXPECT_EQ(5, h.val);
    EXPECT_EQ(0, h.body_size);

    // A reply without body is header-only for 0 as well.
    encode_reply_7(0, f);
    EXPECT_EQ("08 00 00 00 08 00 10 07 18 00 20 00", to_hex(f));
    EXPECT_EQ(0u, decode_reply_7(f.data(), size_of(f)));

    // Always-body: the caller's val rides with the body.
    encode_reply_238(3, f, {0, 7});
    std::vector<int32_t> results;
    EXPECT_EQ(3u, decode_reply_238(f.data(), size_of(f), results));
    EXPECT_EQ((std::vector<int32_t>{0, 7}), results);

    encode_reply_550(9, {}, f);
    ASSERT_EQ(0u, decode_header_frame(f.data(), size_of(f), h));
    EXPECT_EQ(9, h.val);
    EXPECT_EQ(0, h.body_size);
}

TEST(FrameDecoders, HeaderOnlyErrorReplyGivesTheServersCode) {
    Bytes f;
    encode_header_reply(0, 100, 9, f);
    uint32_t u = 42;
    EXPECT_EQ(9u, decode_reply_100(f.data(), size_of(f), u));
    EXPECT_EQ(42u, u);
    int32_t i = 0;
    // Body-required replies too: the server sends its errors without body.
    EXPECT_EQ(9u, decode_reply_248(f.data(), size_of(f), i));
    EXPECT_EQ(9u, decode_reply_358(f.data(), size_of(f), i));
    EXPECT_EQ(9u, decode_reply_160(f.data(), size_of(f), u));
    EXPECT_EQ(9u, decode_reply_451(f.data(), size_of(f), i));
    // A success reply without the body that it must carry is short.
    encode_header_reply(0, 248, 0, f);
    EXPECT_EQ(ERR_REPLY_TOO_SHORT, decode_reply_248(f.data(), size_of(f), i));
    EXPECT_EQ(ERR_REPLY_TOO_SHORT, decode_reply_451(f.data(), size_of(f), i));
    const Bytes seven = hex_bytes("08 00 00 00 08 00 10 07 18 07 20 00");
    EXPECT_EQ(7u, decode_header_reply(seven.data(), size_of(seven)));
}

TEST(FrameDecoders, ZeroingDecodersLeaveZeroAfterAFailure) {
    const Bytes bad = hex_bytes("05 00 00 00 08");
    uint32_t v = 77;
    EXPECT_EQ(ERR_REPLY_PARSE, decode_request_215(bad.data(), size_of(bad), v));
    EXPECT_EQ(0u, v);
    v = 77;
    EXPECT_EQ(ERR_REPLY_PARSE, decode_reply_229(bad.data(), size_of(bad), v));
    EXPECT_EQ(0u, v);
    v = 77;
    EXPECT_EQ(ERR_REPLY_PARSE, decode_request_101(bad.data(), size_of(bad), v));
    EXPECT_EQ(77u, v);
}

// ---- malformed frames ----

enum Family { kHeader, kOptional, kRequired, kList, kRaw, kFamilies };
const char* const kFamilyNames[kFamilies] = {"header", "optional", "required", "list", "raw"};

// Runs one family's decoder over `frame`; `val` and the outputs start at sentinels.
struct Outcome {
    uint32_t rc;
    int32_t val;
};

Outcome decode_with(Family family, const ExactBytes& frame) {
    const auto len = static_cast<uint32_t>(frame.size());
    int32_t val = -99;
    uint32_t rc = 0;
    switch (family) {
        case kHeader: {
            FrameHeader h;
            rc = decode_header_frame(frame.data(), len, h);
            val = h.val;
            break;
        }
        case kOptional: {
            uint32_t v = 0;
            rc = decode_body_frame<proto::SingleUint32>(frame.data(), len, val, v);
            break;
        }
        case kRequired: {
            uint32_t v = 0;
            rc = decode_body_frame_required<proto::SingleUint32>(frame.data(), len, val, v);
            break;
        }
        case kList: {
            std::vector<uint32_t> v;
            rc = decode_vec_body_frame<proto::VecUint32>(frame.data(), len, val, v);
            break;
        }
        case kRaw: {
            Bytes v;
            rc = decode_raw_body_frame(frame.data(), len, val, v);
            break;
        }
        default: break;
    }
    return {rc, val};
}

constexpr uint32_t S = ERR_REPLY_TOO_SHORT;
constexpr uint32_t P = ERR_REPLY_PARSE;

struct BadFrame {
    const char* name;
    const char* hex;
    uint32_t rc[kFamilies];  // header, optional, required, list, raw
    int32_t val;             // val handed out (0 when no Header parsed)
};

// Header {0, 6, 3, body_size}; body bytes behind it. "08 07" is SingleUint32 7; the list
// bodies use "0A 02 08 07", one member 7.
const BadFrame kBadFrames[] = {
    {"empty", "", {S, S, S, S, S}, 0},
    {"prefix only", "08 00 00 00", {S, S, S, S, S}, 0},
    {"header cut to one byte", "01 00 00 00 08", {P, P, P, P, P}, 0},
    {"H beyond the frame", "E8 03 00 00 08 00 10 06 18 03 20 00 00 00 00 00 00 00 00 00", {P, P, P, P, P}, 0},
    {"negative H", "FF FF FF FF 08 00 10 06 18 03 20 00", {P, P, P, P, P}, 0},
    {"H past the bytes", "09 00 00 00 08 00 10 06 18 03 20 00", {P, P, P, P, P}, 0},
    {"header without body_size", "06 00 00 00 08 00 10 06 18 03", {P, P, P, P, P}, 0},
    {"header without val", "06 00 00 00 08 00 10 06 20 00", {P, P, P, P, P}, 0},
    {"header garbage", "04 00 00 00 FF FF FF FF", {P, P, P, P, P}, 0},
    {"negative body_size", "11 00 00 00 08 00 10 06 18 03 20 FF FF FF FF FF FF FF FF FF 01", {P, P, P, P, P}, 0},
    {"eight bytes", "04 00 00 00 08 00 10 06", {P, P, P, P, P}, 0},
    {"header only", "08 00 00 00 08 00 10 06 18 03 20 00", {0, 0, S, 0, 0}, 3},
    {"body announced, none follows", "08 00 00 00 08 00 10 06 18 03 20 02", {0, S, S, S, S}, 3},
    {"body shorter than body_size", "08 00 00 00 08 00 10 06 18 03 20 04 08 07", {0, S, S, S, S}, 3},
    {"body that does not parse", "08 00 00 00 08 00 10 06 18 03 20 02 FF FF", {0, P, P, P, 0}, 3},
    {"body without its required field", "08 00 00 00 08 00 10 06 18 03 20 02 10 07", {0, P, P, 0, 0}, 3},
    {"list member without its value", "08 00 00 00 08 00 10 06 18 03 20 02 0A 00", {0, P, P, P, 0}, 3},
    // A value where a list is expected: field 1 as a varint is no member, and no empty list.
    {"good value", "08 00 00 00 08 00 10 06 18 03 20 02 08 07", {0, 0, 0, P, 0}, 3},
    {"good list", "08 00 00 00 08 00 10 06 18 03 20 04 0A 02 08 07", {0, P, P, 0, 0}, 3},
};

TEST(FrameDecoders, MalformedFramesAcrossFamilies) {
    for (const BadFrame& row : kBadFrames) {
        const ExactBytes frame(hex_bytes(row.hex));
        for (int f = 0; f < kFamilies; ++f) {
            SCOPED_TRACE(std::string(row.name) + " / " + kFamilyNames[f]);
            const Outcome got = decode_with(static_cast<Family>(f), frame);
            EXPECT_EQ(row.rc[f], got.rc);
            // 0 until a Header has parsed, then its val whatever the body does.
            EXPECT_EQ(row.val, got.val);
        }
    }
}

TEST(FrameDecoders, BodyTakesEveryByteAfterTheHeader) {
    // body_size 2, but four bytes follow: the message parse takes them all (last value
    // wins), the raw decoder only body_size of them.
    const ExactBytes frame(hex_bytes("08 00 00 00 08 00 10 06 18 03 20 02 08 07 08 09"));
    int32_t val = 0;
    uint32_t v = 0;
    EXPECT_EQ(0u, decode_body_frame<proto::SingleUint32>(frame.data(), 16, val, v));
    EXPECT_EQ(9u, v);
    Bytes raw;
    EXPECT_EQ(0u, decode_raw_body_frame(frame.data(), 16, val, raw));
    EXPECT_EQ((Bytes{0x08, 0x07}), raw);

    // Raw: body_size 10 with 6 bytes behind the Header copies nothing.
    const ExactBytes cut(hex_bytes("08 00 00 00 08 00 10 06 18 03 20 0A 01 02 03 04 05 06"));
    raw = {1};
    EXPECT_EQ(ERR_REPLY_TOO_SHORT, decode_raw_body_frame(cut.data(), 18, val, raw));
    EXPECT_EQ((Bytes{1}), raw);
}

TEST(FrameDecoders, OutputsOnHeaderOnlyFrames) {
    const Bytes f = hex_bytes("08 00 00 00 08 00 10 06 18 00 20 00");
    int32_t val = 0;
    // A single record keeps what it held ...
    CollectorInfo c;
    c.id = 55;
    EXPECT_EQ(0u, decode_body_frame<proto::Collector>(f.data(), size_of(f), val, c));
    EXPECT_EQ(55u, c.id);
    // ... a list ends empty: an empty list travels as a header-only frame.
    std::vector<uint32_t> list = {1, 2, 3, 4, 5};
    EXPECT_EQ(0u, decode_vec_body_frame<proto::VecUint32>(f.data(), size_of(f), val, list));
    EXPECT_TRUE(list.empty());
    Bytes raw = {1, 2};
    EXPECT_EQ(0u, decode_raw_body_frame(f.data(), size_of(f), val, raw));
    EXPECT_TRUE(raw.empty());

    // A list that held five and receives two holds exactly two.
    list = {1, 2, 3, 4, 5};
    Bytes two;
    encode_vec_body_frame<proto::VecUint32>(0, 350, 0, std::vector<uint32_t>{8, 9}, two);
    EXPECT_EQ(0u, decode_vec_body_frame<proto::VecUint32>(two.data(), size_of(two), val, list));
    EXPECT_EQ((std::vector<uint32_t>{8, 9}), list);
}

// A list body whose field 1 comes with another wire type than a length-delimited member
// is another message's body: a parse failure, both where the members are read directly
// and where protobuf reads the list (which would skip the field and give no members).
TEST(FrameDecoders, AListBodyThatIsAnotherMessageIsAParseFailure) {
    const auto frame = [](const char* body_hex) {
        const Bytes body = hex_bytes(body_hex);
        Bytes f;
        encode_header_frame(FrameHeader{0, 350, 0, static_cast<int32_t>(body.size())}, f);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    const struct {
        const char* body;
        uint32_t rc;
        size_t members;
    } cases[] = {
        {"", 0, 0},                           // header only
        {"0A 02 08 07 0A 02 08 09", 0, 2},    // two members
        {"08 01", ERR_REPLY_PARSE, 0},        // a SingleUint32
        {"0D 01 00 00 00", ERR_REPLY_PARSE, 0},  // field 1 as fixed32
        {"0A 02 08 07 08 01", ERR_REPLY_PARSE, 0},
    };
    // A list inside a record, read by protobuf once the direct reader refuses the body.
    {
        TagQueryTagsCommonPropInInfo in;
        const Bytes good = frame("08 05 12 04 0A 02 08 09 18 07");
        EXPECT_EQ(0u, decode_request_354(good.data(), size_of(good), in));
        EXPECT_EQ((std::vector<uint32_t>{9}), in.vec_id);
        const Bytes nested_value = frame("08 05 12 02 08 01 18 07");
        EXPECT_EQ(ERR_REPLY_PARSE, decode_request_354(nested_value.data(), size_of(nested_value), in));
    }
    for (const auto& c : cases) {
        const Bytes f = frame(c.body);
        int32_t val = -1;
        std::vector<uint32_t> values = {1, 2, 3};
        EXPECT_EQ(c.rc, decode_vec_body_frame<proto::VecUint32>(f.data(), size_of(f), val, values)) << c.body;
        if (c.rc == 0) {
            EXPECT_EQ(c.members, values.size()) << c.body;
        }
        std::vector<CommTagPropInfo> props(3);
        const uint32_t props_rc = decode_vec_body_frame<proto::VecTagsCommonPropOut>(f.data(), size_of(f), val, props);
        if (c.rc != 0) {
            EXPECT_EQ(c.rc, props_rc) << c.body;
        }
    }
}

}  // namespace
