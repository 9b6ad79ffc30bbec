/*
 * Checks the exact bytes each frame encoder writes, read back as hex: the four-byte Header length,
 * the Header's four varint fields and any body. The encoders replace what the output vector held.
 * They take body_size from the body, except encode_header_frame, which keeps the caller's. A null
 * or oversized body is refused with false or null and an emptied vector. The last tests cover the
 * byte-order helpers and the copies between FrameHeader and proto::Header.
 */
#include "Common/Frame/Frame.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "support/ExactBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using tztest::hex_bytes;
using tztest::to_hex;

TEST(FrameEncoder, HeartbeatRequestBytes) {
    // The stale bytes show the encoder replaces the vector rather than appending. The Header is 9
    // bytes: 08 00 for the general class, C3 03 for cmd 451, then val 3 and body_size 0.
    std::vector<uint8_t> out{1, 2, 3};
    encode_header_request(PROTO_CLASS_GENERAL, 451, 3, out);
    EXPECT_EQ(to_hex(out), "09 00 00 00 08 00 10 C3 03 18 03 20 00");
}

TEST(FrameEncoder, HeaderOnlyFrameKeepsAnnouncedBodySize) {
    std::vector<uint8_t> out;
    encode_header_frame(FrameHeader{1, 4, 300, 0}, out);
    // 300 is 0x12C: its low seven bits with the continuation bit give AC, and 300 >> 7 gives 02.
    EXPECT_EQ(to_hex(out), "09 00 00 00 08 01 10 04 18 AC 02 20 00");

    encode_header_frame(FrameHeader{1, 4, -1, 0}, out);
    EXPECT_EQ(out.size(), 21u);  // a negative val takes ten bytes
    EXPECT_EQ(out[0], 17);

    // body_size 7 stays in the Header even though no body follows.
    encode_header_frame(FrameHeader{0, 1, 0, 7}, out);
    EXPECT_EQ(to_hex(out), "08 00 00 00 08 00 10 01 18 00 20 07");
}

TEST(FrameEncoder, BodyFrameBytes) {
    proto::SingleInt32 body;
    body.set_value(7);
    std::vector<uint8_t> out{9, 9};
    ASSERT_TRUE(encode_frame(FrameHeader{1, 3, 5, 0}, &body, out));
    EXPECT_EQ(to_hex(out), "08 00 00 00 08 01 10 03 18 05 20 02 08 07");
}

TEST(FrameEncoder, BodySizeComesFromTheBody) {
    proto::SingleString body;
    body.set_value("abc");
    std::vector<uint8_t> out;
    // A stale body_size in the caller's header does not leak into the frame.
    ASSERT_TRUE(encode_frame(FrameHeader{0, 2, 0, 999}, &body, out));
    // The body 0A 03 61 62 63 is five bytes, so body_size is 5, not 999. With no body it is 0.
    EXPECT_EQ(to_hex(out), "08 00 00 00 08 00 10 02 18 00 20 05 0A 03 61 62 63");

    ASSERT_TRUE(encode_frame(FrameHeader{0, 2, 0, 999}, nullptr, out));
    EXPECT_EQ(to_hex(out), "08 00 00 00 08 00 10 02 18 00 20 00");
}

TEST(FrameEncoder, RawFrame) {
    const uint8_t raw[] = {0xDE, 0xAD};
    std::vector<uint8_t> out;
    ASSERT_TRUE(encode_raw_frame(FrameHeader{0, 500, 0, 0}, raw, sizeof raw, out));
    EXPECT_EQ(to_hex(out), "09 00 00 00 08 00 10 F4 03 18 00 20 02 DE AD");
    // A null body with a nonzero length is refused and leaves the vector empty.
    EXPECT_FALSE(encode_raw_frame(FrameHeader{}, nullptr, 3, out));
    EXPECT_TRUE(out.empty());
}

// A message that claims to need 2 GiB, to show the encoder refuses it before
// allocating or serializing anything.
class HugeMessage : public google::protobuf::MessageLite {
public:
    std::string GetTypeName() const override { return "HugeMessage"; }
    MessageLite* New(google::protobuf::Arena*) const override { return nullptr; }
    void Clear() override {}
    bool IsInitialized() const override { return true; }
    void CheckTypeAndMergeFrom(const MessageLite&) override {}
    // One past INT32_MAX. The ADD_FAILURE in _InternalSerialize catches an encoder that goes on to
    // serialize.
    size_t ByteSizeLong() const override { return size_t{1} << 31; }
    int GetCachedSize() const override { return INT_MAX; }
    uint8_t* _InternalSerialize(uint8_t*, google::protobuf::io::EpsCopyOutputStream*) const override {
        ADD_FAILURE() << "serialized a refused body";
        return nullptr;
    }
};

TEST(FrameEncoder, RefusesBodiesThatOverflowBodySize) {
    HugeMessage huge;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(encode_frame(FrameHeader{1, 0, 5, 0}, &huge, out));
    EXPECT_TRUE(out.empty());
}

// A frame whose body the caller writes: the same bytes as the raw frame.
TEST(FrameEncoder, BeginFrameLeavesTheBodyToTheCaller) {
    const uint8_t body[] = {9, 8, 7};
    std::vector<uint8_t> raw;
    ASSERT_TRUE(encode_raw_frame(FrameHeader{0, 150, 5, 0}, body, sizeof body, raw));
    std::vector<uint8_t> out;
    // Writes the prefix and Header and returns where the body bytes go, at the vector's end.
    // Filling them must give encode_raw_frame's bytes.
    uint8_t* at = begin_frame(FrameHeader{0, 150, 5, 0}, sizeof body, out);
    ASSERT_NE(at, nullptr);
    ASSERT_EQ(out.data() + out.size() - sizeof body, at);
    std::memcpy(at, body, sizeof body);
    EXPECT_EQ(raw, out);

    out = {1, 2, 3};
    EXPECT_EQ(begin_frame(FrameHeader{0, 150, 5, 0}, kMaxFrameBody + 1, out), nullptr);
    EXPECT_TRUE(out.empty());
}

TEST(FrameEncoder, ByteOrderHelpers) {
    EXPECT_FALSE(is_big_endian_host());
    uint8_t bytes[4] = {1, 2, 3, 4};
    // On this little-endian host the first and last bytes stay in place.
    swap_int32_bytes(bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    const auto frame = hex_bytes("FE FF FF FF");
    // FE FF FF FF read as a little-endian int32 is -2.
    EXPECT_EQ(read_frame_length(frame.data()), -2);
}

TEST(FrameEncoder, HeaderMirrors) {
    proto::Header header;
    fill_header(FrameHeader{1, 2, -3, 4}, header);
    EXPECT_TRUE(header.IsInitialized());
    // Nines in every field show that each one is overwritten.
    FrameHeader back{9, 9, 9, 9};
    frame_header_from_header(header, back);
    EXPECT_EQ(back.proto_class, 1);
    EXPECT_EQ(back.cmd, 2);
    EXPECT_EQ(back.val, -3);
    EXPECT_EQ(back.body_size, 4);

    // Zero values are still marked present.
    fill_header(FrameHeader{}, header);
    EXPECT_TRUE(header.IsInitialized());
    // Each of the four fields is a tag byte plus a zero byte, giving 8.
    EXPECT_EQ(header.ByteSizeLong(), 8u);
}

}  // namespace
