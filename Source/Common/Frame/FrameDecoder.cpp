/*
 * Decodes one frame in two steps. decode_frame checks the lengths, parses the Header and fills a
 * FrameView that points into the caller's buffer. parse_frame_body then parses the body from that
 * view, and decode_message_frame chains the two. The view owns no bytes, so the data must outlive
 * it.
 */
#include "Common/Frame/FrameDecoder.h"

#include "Common/Proto/protoc/proto_comm.pb.h"

uint32_t decode_frame(const uint8_t* data, size_t len, size_t min_len, FrameView* out) {
    *out = FrameView{};
    // With kGeneralMinFrame 4, a 4-byte frame is refused, and any frame must hold more than the
    // prefix.
    if (data == nullptr || len <= min_len || len <= kFramePrefixSize) return ERR_REPLY_TOO_SHORT;

    const int32_t header_len = read_frame_length(data);
    const size_t after_prefix = len - kFramePrefixSize;
    // For example, len 20 and H 10 leave after_prefix 16 and body_len 6; H 17 would be rejected.
    if (header_len < 0 || static_cast<size_t>(header_len) > after_prefix) return ERR_REPLY_PARSE;
    const size_t body_len = after_prefix - static_cast<size_t>(header_len);
    if (body_len > kMaxFrameBody) return ERR_REPLY_PARSE;

    // Partial parse plus IsInitialized: a missing field is a result code, not a log line.
    proto::Header header;
    if (!header.ParsePartialFromArray(data + kFramePrefixSize, header_len) || !header.IsInitialized() ||
        header.body_size() < 0) {
        return ERR_REPLY_PARSE;
    }

    frame_header_from_header(header, out->header);
    out->body = data + kFramePrefixSize + header_len;
    out->body_len = body_len;
    return 0;
}

uint32_t parse_frame_body(const FrameView& frame, google::protobuf::MessageLite& body) {
    if (frame.body_cut_short()) return ERR_REPLY_TOO_SHORT;
    // The int cast is in range because decode_frame caps body_len at kMaxFrameBody.
    if (!body.ParsePartialFromArray(frame.body, static_cast<int>(frame.body_len)) || !body.IsInitialized()) {
        return ERR_REPLY_PARSE;
    }
    return 0;
}

uint32_t decode_message_frame(const uint8_t* data, size_t len, size_t min_len, int32_t& val,
                              google::protobuf::MessageLite& body, bool& parsed) {
    parsed = false;
    FrameView frame;
    const uint32_t rc = decode_frame(data, len, min_len, &frame);
    // decode_frame resets the view first, so this copy is 0 whenever the Header failed to parse.
    val = frame.header.val;
    if (rc != 0) return rc;
    if (!frame.has_body()) return 0;
    if (const uint32_t body_rc = parse_frame_body(frame, body)) return body_rc;
    parsed = true;
    return 0;
}
