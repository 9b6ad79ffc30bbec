/*
 * Builds the header-only heartbeat request and reads a reply with a required SingleInt32 body,
 * folding a header-only error reply into the returned status.
 */
#include "Common/Codec/Heartbeat.h"

#include "Common/Codec/FrameDecoders.h"
#include "Common/Frame/Frame.h"

void encode_heartbeat_request(int32_t val, Bytes& out) {
    encode_header_request(0, CMD_HEARTBEAT, val, out);
}

uint32_t decode_single_int32_reply(const uint8_t* frame, uint32_t len, int32_t& val,
                                   int32_t& value) {
    return decode_body_frame_required<proto::SingleInt32>(frame, len, val, value);
}

uint32_t decode_int32_reply_result(const uint8_t* frame, uint32_t len, int32_t& value) {
    int32_t val = 0;
    const uint32_t rc = decode_single_int32_reply(frame, len, val, value);
    // A reply whose header parsed with a non-zero val but has no body is an error sent
    // header-only, so that val is returned in place of the too-short code.
    if (rc == ERR_REPLY_TOO_SHORT && val != 0) return static_cast<uint32_t>(val);
    // Otherwise a decode failure wins; on success the header's val is the result.
    return rc != 0 ? rc : static_cast<uint32_t>(val);
}
