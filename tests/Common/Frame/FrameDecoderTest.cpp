/*
 * Feeds hand-built frames to decode_message_frame and decode_frame and checks the returned code,
 * the val handed out and the parsed body. Each frame is a four-byte little-endian Header length,
 * the protobuf Header, then body bytes. The table runs from input that is too short, through
 * broken Headers, to body cases. The rows show that val is handed out only once the Header is
 * accepted, and that a zero body_size means no body is parsed. The last test shows that a failure
 * clears a view left over from an earlier success.
 */
#include "Common/Frame/FrameDecoder.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "support/ExactBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tztest::ExactBytes;
using tztest::hex_bytes;

// Prefix + the given Header bytes + the given body bytes.
std::vector<uint8_t> frame(std::string_view header_hex, std::string_view body_hex = "") {
    const auto header = hex_bytes(header_hex);
    // Only the low prefix byte carries the length, so Headers built here must stay under 256
    // bytes. The prefix counts the Header alone, never the body.
    std::vector<uint8_t> out = {static_cast<uint8_t>(header.size()), 0, 0, 0};
    out.insert(out.end(), header.begin(), header.end());
    const auto body = hex_bytes(body_hex);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A Header {1, 3, val 5, body_size bs}.
std::string header_with_body_size(std::string_view bs) { return "08 01 10 03 18 05 20 " + std::string(bs); }

// One table row. min_len is the minimum frame length passed to the decoder and code is the
// expected return. A nonzero value means the body must parse to that value, while zero means
// parsed must come back false.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t min_len;
    uint32_t code;
    int32_t val;        // what the decoder hands out as val
    uint32_t value = 0; // the parsed body's value on success
};

// Lets gtest name a failing row by its name instead of printing the whole struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class FrameDecoderCases : public ::testing::TestWithParam<MalformedCase> {};

// Decodes a frame whose body, when present, must be a proto::SingleUint32.
TEST_P(FrameDecoderCases, GivesItsCodeWithinBounds) {
    const MalformedCase& c = GetParam();
    const ExactBytes bytes(c.bytes);
    proto::SingleUint32 body;
    // Both start at values the decoder must overwrite, so a call that leaves them alone fails the
    // checks.
    int32_t val = -1;
    bool parsed = true;
    const uint32_t rc = decode_message_frame(bytes.data(), bytes.size(), c.min_len, val, body, parsed);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(val, c.val);
    EXPECT_EQ(parsed, c.value != 0);
    EXPECT_EQ(parsed ? body.value() : 0u, c.value);
}

// Copies h in host byte order, so on a little-endian host it reads as the prefix, and the other
// total - 4 bytes are 0x08. For with_prefix(17, 20), the Header claims 17 of the 16 bytes that
// follow.
std::vector<uint8_t> with_prefix(int32_t h, size_t total) {
    std::vector<uint8_t> out(total, 0x08);
    std::memcpy(out.data(), &h, 4);
    return out;
}

// Row names become test names. Eight bytes fail kSyncMinFrame but pass kGeneralMinFrame, and with
// FourBytesGeneral and OneHeaderByte this puts the general minimum above four bytes and at most
// five. BytesBeyondBodySizeMerged shows that the body runs to the end of the input, with body_size
// only a lower bound.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDecoderCases,
    ::testing::Values(
        MalformedCase{"Empty", {}, kSyncMinFrame, ERR_REPLY_TOO_SHORT, 0},
        MalformedCase{"FourBytesGeneral", hex_bytes("04 00 00 00"), kGeneralMinFrame, ERR_REPLY_TOO_SHORT, 0},
        MalformedCase{"EightBytesSync", hex_bytes("04 00 00 00 08 01 10 03"), kSyncMinFrame,
                      ERR_REPLY_TOO_SHORT, 0},
        // The general codec reads it, but four Header bytes cannot hold four fields.
        MalformedCase{"EightBytesGeneral", hex_bytes("04 00 00 00 08 01 10 03"), kGeneralMinFrame,
                      ERR_REPLY_PARSE, 0},
        MalformedCase{"OneHeaderByte", hex_bytes("01 00 00 00 08"), kGeneralMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"HeaderLengthBeyondFrame", with_prefix(1000, 20), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"HeaderLengthOneTooMany", with_prefix(17, 20), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NegativeHeaderLength", with_prefix(-1, 20), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"MostNegativeHeaderLength", with_prefix(INT32_MIN, 20), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"ZeroHeaderLength", frame("", "08 01 10 03 18 05 20 00"), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NoProtoClass", frame("10 03 18 05 20 00"), kGeneralMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NoCmd", frame("08 01 18 05 20 00"), kGeneralMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NoVal", frame("08 01 10 03 20 00"), kGeneralMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NoBodySize", frame("08 01 10 03 18 05"), kGeneralMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"HeaderNotProtobuf", frame("FF FF FF FF FF FF FF FF"), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"HeaderVarintCutShort", frame("08 01 10 03 18 05 20 80"), kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"NegativeBodySize", frame(header_with_body_size("FF FF FF FF FF FF FF FF FF 01"), "08 07"),
                      kSyncMinFrame, ERR_REPLY_PARSE, 0},
        MalformedCase{"HeaderOnly", frame(header_with_body_size("00")), kSyncMinFrame, 0, 5},
        MalformedCase{"HeaderOnlyWithTrailingBytes", frame(header_with_body_size("00"), "08 07"), kSyncMinFrame, 0,
                      5},
        MalformedCase{"BodyAnnouncedNothingFollows", frame(header_with_body_size("02")), kSyncMinFrame,
                      ERR_REPLY_TOO_SHORT, 5},
        MalformedCase{"BodyCutShort", frame(header_with_body_size("03"), "08 07"), kSyncMinFrame,
                      ERR_REPLY_TOO_SHORT, 5},
        MalformedCase{"Body", frame(header_with_body_size("02"), "08 07"), kSyncMinFrame, 0, 5, 7},
        // Bytes after body_size still belong to the body: a later field wins.
        MalformedCase{"BytesBeyondBodySizeMerged", frame(header_with_body_size("02"), "08 07 08 09"), kSyncMinFrame,
                      0, 5, 9},
        MalformedCase{"GarbageBeyondBodySize", frame(header_with_body_size("02"), "08 07 FF"), kSyncMinFrame,
                      ERR_REPLY_PARSE, 5},
        MalformedCase{"BodyMissingRequiredField", frame(header_with_body_size("02"), "10 01"), kSyncMinFrame,
                      ERR_REPLY_PARSE, 5},
        MalformedCase{"BodyNotProtobuf", frame(header_with_body_size("02"), "FF FF"), kSyncMinFrame,
                      ERR_REPLY_PARSE, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The Header is 18 bytes. C3 03 is cmd 451 (0x43 + 3 * 128), and the ten-byte varint F9 FF ... 01
// is val -7. The view's body must point at the input's last two bytes, not at a copy.
TEST(FrameDecoder, GivesHeaderAndBodySpan) {
    const ExactBytes bytes(frame("08 00 10 C3 03 18 F9 FF FF FF FF FF FF FF FF 01 20 02", "08 01"));
    FrameView view;
    ASSERT_EQ(decode_frame(bytes.data(), bytes.size(), kGeneralMinFrame, &view), 0u);
    EXPECT_EQ(view.header.proto_class, 0);
    EXPECT_EQ(view.header.cmd, 451);
    EXPECT_EQ(view.header.val, -7);
    EXPECT_EQ(view.header.body_size, 2);
    EXPECT_EQ(view.body, bytes.data() + bytes.size() - 2);
    EXPECT_EQ(view.body_len, 2u);
}

// A two-byte input fails the length check and must zero the view's Header and null its body. A
// null buffer with a nonzero size also counts as too short.
TEST(FrameDecoder, FailureResetsAViewThatHeldAFrame) {
    const ExactBytes good(frame(header_with_body_size("00")));
    FrameView view;
    ASSERT_EQ(decode_frame(good.data(), good.size(), kSyncMinFrame, &view), 0u);
    ASSERT_EQ(view.header.val, 5);
    const ExactBytes shorty(hex_bytes("01 00"));
    EXPECT_EQ(decode_frame(shorty.data(), shorty.size(), kGeneralMinFrame, &view), ERR_REPLY_TOO_SHORT);
    EXPECT_EQ(view.header.val, 0);
    EXPECT_EQ(view.body, nullptr);
    EXPECT_EQ(decode_frame(nullptr, 100, kGeneralMinFrame, &view), ERR_REPLY_TOO_SHORT);
}

TEST(FrameDecoder, RefusesTwoGigabytesAfterTheHeader) {
    // Only the prefix and the Header are real: a refused frame must not touch the rest.
    const ExactBytes bytes(frame(header_with_body_size("02")));
    // The claimed length leaves 2^31 bytes after the Header, one more than INT32_MAX, and the
    // decoder must answer ERR_REPLY_PARSE.
    const size_t claimed = bytes.size() + (size_t{1} << 31);
    FrameView view;
    EXPECT_EQ(decode_frame(bytes.data(), claimed, kSyncMinFrame, &view), ERR_REPLY_PARSE);
}

}  // namespace
