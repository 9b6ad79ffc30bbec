/*
 * Builds the heartbeat request, decodes its single-integer reply and runs one exchange on a
 * transport handle. probe_active encodes the request, sends it, waits for the reply under the same
 * time-out, and passes the reply to decode_int32_reply_result, which folds the frame's decode
 * status and the header's val into one result.
 */
#include "Common/LinkMonitor/Heartbeat.h"

#include "Common/Frame/Frame.h"
#include "Common/Frame/FrameDecoder.h"
#include "Common/Proto/protoc/proto_comm.pb.h"

void encode_heartbeat_request(int32_t val, std::vector<uint8_t>& out) {
    encode_header_request(PROTO_CLASS_GENERAL, CMD_HEARTBEAT, val, out);
}

int32_t decode_single_int32_reply(const uint8_t* data, size_t len, int32_t& val, int32_t& value) {
    FrameView frame;
    if (const uint32_t r = decode_frame(data, len, kGeneralMinFrame, &frame); r != 0) return static_cast<int32_t>(r);
    val = frame.header.val;
    if (!frame.has_body()) return static_cast<int32_t>(ERR_REPLY_TOO_SHORT);
    proto::SingleInt32 body;
    if (const uint32_t r = parse_frame_body(frame, body); r != 0) return static_cast<int32_t>(r);
    single_int32_to_int(body, value);
    return 0;
}

int32_t decode_int32_reply_result(const uint8_t* data, size_t len, int32_t& value) {
    int32_t val = 0;
    const int32_t r = decode_single_int32_reply(data, len, val, value);
    // The server sends its errors header-only: that is its code, not a short frame.
    if (r == static_cast<int32_t>(ERR_REPLY_TOO_SHORT) && val != 0) return val;
    // A full reply gives its header val as the result: val 0 with body value 1 returns 0 and sets
    // value to 1, while a header-only reply with val 7 returns 7 through the check above.
    return r != 0 ? r : val;
}

void single_int32_to_int(const proto::SingleInt32& in, int32_t& out) { out = in.value(); }

int32_t probe_active(netclient_t h, int32_t& value, int32_t timeout) {
    std::vector<uint8_t> request;
    encode_heartbeat_request(timeout, request);
    int32_t r = netclient_send(h, request.data(), static_cast<uint32_t>(request.size()), timeout);
    if (r != 0) return r;
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    r = netclient_recv(h, &buffer, &length, timeout);
    if (r == 0) {
        int32_t decoded = 0;
        r = decode_int32_reply_result(buffer, static_cast<size_t>(length), decoded);
        // Only a clean decode writes the caller's value, so a failed probe leaves it as it was.
        if (r == 0) value = decoded;
    }
    netclient_free(buffer);
    return r;
}
