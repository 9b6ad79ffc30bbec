// The length-prefixed frame shared by the sync protocol and the general protocol:
// a 32-bit little-endian length H, a serialized proto::Header of H bytes, then
// `body_size` bytes of one body message (none when `body_size` is 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace google::protobuf {
class MessageLite;
}
namespace proto {
class Header;
}

// Header.proto_class values.
constexpr int32_t PROTO_CLASS_GENERAL = 0;
constexpr int32_t PROTO_CLASS_SYNC = 1;

// Decoder results shared by both codecs.
constexpr uint32_t ERR_REPLY_TOO_SHORT = 116201;  // frame too short, or a body missing or cut short
constexpr uint32_t ERR_REPLY_PARSE = 116204;      // Header length out of range, Header or body unparsable

// Bytes of the length prefix.
constexpr size_t kFramePrefixSize = 4;
// Largest body either side accepts: body_size is an int32 on the wire.
constexpr size_t kMaxFrameBody = 0x7FFFFFFF;

// Native mirror of proto::Header.
struct FrameHeader {
    int32_t proto_class = 0;
    int32_t cmd = 0;
    int32_t val = 0;
    int32_t body_size = 0;
};

// Byte-order hook: every supported host is little-endian.
bool is_big_endian_host();
// Reverses the four bytes at `bytes` on a big-endian host; otherwise leaves them.
void swap_int32_bytes(uint8_t* bytes);
// The Header length H held in the first four bytes of `frame`.
int32_t read_frame_length(const uint8_t* frame);

// Clears `out` and sets all four fields from `in`.
void fill_header(const FrameHeader& in, proto::Header& out);
// Zeroes `out`, then copies the four fields of `in`.
void frame_header_from_header(const proto::Header& in, FrameHeader& out);

// A frame of the prefix and the Header alone, carrying the given body_size.
void encode_header_frame(const FrameHeader& header, std::vector<uint8_t>& out);
// encode_header_frame of {proto_class, cmd, val, 0}.
void encode_header_request(int32_t proto_class, int32_t cmd, int32_t val, std::vector<uint8_t>& out);

// One frame with `body` (nullptr: none); body_size is taken from the body, not from
// `header`. The output is sized once and both messages are serialized in place.
// A body of 2^31 bytes or more cannot be announced: returns false with `out` empty.
bool encode_frame(const FrameHeader& header, const google::protobuf::MessageLite* body,
                  std::vector<uint8_t>& out);
// The prefix and Header of a frame whose `body_size` body bytes the caller writes at
// the returned place; nullptr with `out` empty when the body is too large.
uint8_t* begin_frame(const FrameHeader& header, size_t body_size, std::vector<uint8_t>& out);
// One frame whose body is `size` raw bytes; false with `out` empty when too large.
bool encode_raw_frame(const FrameHeader& header, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& out);
