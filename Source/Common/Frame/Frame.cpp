/*
 * Builds and reads the length-prefixed frame: a four-byte Header length H, a serialized
 * proto::Header of H bytes, then the body. Each encoder goes through write_prefix_and_header,
 * which sizes the output vector once, writes the prefix in wire order through swap_int32_bytes and
 * serializes the Header in place. The caller then puts the body at the returned pointer.
 * fill_header and frame_header_from_header convert between the native FrameHeader and
 * proto::Header, and read_frame_length reads back the prefix the encoders write.
 */
#include "Common/Frame/Frame.h"

#include "Common/Proto/protoc/proto_comm.pb.h"

#include <algorithm>
#include <cstring>

bool is_big_endian_host() { return false; }

void swap_int32_bytes(uint8_t* bytes) {
    if (is_big_endian_host()) std::reverse(bytes, bytes + 4);
}

int32_t read_frame_length(const uint8_t* frame) {
    uint8_t raw[4];
    // Copying into a local array lets the bytes be reordered without touching the caller's buffer
    // and avoids an unaligned int32 read from an arbitrary offset.
    std::memcpy(raw, frame, sizeof raw);
    swap_int32_bytes(raw);
    int32_t length = 0;
    std::memcpy(&length, raw, sizeof length);
    return length;
}

void fill_header(const FrameHeader& in, proto::Header& out) {
    out.Clear();
    out.set_proto_class(in.proto_class);
    out.set_cmd(in.cmd);
    out.set_val(in.val);
    out.set_body_size(in.body_size);
}

void frame_header_from_header(const proto::Header& in, FrameHeader& out) {
    out = FrameHeader{};
    out.proto_class = in.proto_class();
    out.cmd = in.cmd();
    out.val = in.val();
    out.body_size = in.body_size();
}

namespace {

// Sizes `out` once for the prefix, the Header and `body_bytes` body bytes, writes
// the prefix and the Header, and returns where the body goes.
uint8_t* write_prefix_and_header(const FrameHeader& frame, size_t body_bytes,
                                 std::vector<uint8_t>& out) {
    proto::Header header;
    fill_header(frame, header);
    const size_t header_size = header.ByteSizeLong();
    // assign zero-fills the whole frame, so body bytes a begin_frame caller leaves unwritten read
    // as zeros; for example, H = 8 and a 10-byte body give 4 + 8 + 10 = 22 bytes.
    out.assign(kFramePrefixSize + header_size + body_bytes, 0);

    // The prefix carries only the Header length, never the body length; the body length travels
    // inside the Header as body_size.
    const int32_t prefix = static_cast<int32_t>(header_size);
    std::memcpy(out.data(), &prefix, sizeof prefix);
    swap_int32_bytes(out.data());
    // All four fields are set, so the Header always serializes.
    return header.SerializeWithCachedSizesToArray(out.data() + kFramePrefixSize);
}

FrameHeader with_body_size(const FrameHeader& header, size_t body_size) {
    FrameHeader out = header;
    // The narrowing cast cannot overflow because every caller rejects sizes above kMaxFrameBody
    // first.
    out.body_size = static_cast<int32_t>(body_size);
    return out;
}

}  // namespace

void encode_header_frame(const FrameHeader& header, std::vector<uint8_t>& out) {
    // The header's own body_size is sent unchanged, even though no body bytes follow it.
    write_prefix_and_header(header, 0, out);
}

void encode_header_request(int32_t proto_class, int32_t cmd, int32_t val, std::vector<uint8_t>& out) {
    encode_header_frame(FrameHeader{proto_class, cmd, val, 0}, out);
}

bool encode_frame(const FrameHeader& header, const google::protobuf::MessageLite* body,
                  std::vector<uint8_t>& out) {
    out.clear();
    const size_t body_size = body != nullptr ? body->ByteSizeLong() : 0;
    if (body_size > kMaxFrameBody) return false;
    uint8_t* at = write_prefix_and_header(with_body_size(header, body_size), body_size, out);
    // ByteSizeLong above cached the sizes that this serialization uses.
    if (body_size > 0) body->SerializeWithCachedSizesToArray(at);
    return true;
}

uint8_t* begin_frame(const FrameHeader& header, size_t body_size, std::vector<uint8_t>& out) {
    out.clear();
    if (body_size > kMaxFrameBody) return nullptr;
    return write_prefix_and_header(with_body_size(header, body_size), body_size, out);
}

bool encode_raw_frame(const FrameHeader& header, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& out) {
    out.clear();
    // A null pointer is accepted only together with a size of 0.
    if (size > kMaxFrameBody || (size > 0 && data == nullptr)) return false;
    uint8_t* at = write_prefix_and_header(with_body_size(header, size), size, out);
    if (size > 0) std::memcpy(at, data, size);
    return true;
}
