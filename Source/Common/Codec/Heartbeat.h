// The heartbeat of the general protocol (command 451), shared by the link monitor and the
// codec's command table: one implementation for both.
//
// Request: the header-only frame {0, 451, val = the link's time-out, 0}.
// Reply: a proto::SingleInt32 body; value 1 = the answering side is the active one.
#pragma once

#include <cstdint>

#include "Common/Codec/CodecTypes.h"

constexpr int32_t CMD_HEARTBEAT = 451;

void encode_heartbeat_request(int32_t val, Bytes& out);

// Reply with a required SingleInt32 body: 0, 116201 (too short or no body) or 116204.
// `val` is 0 until the Header has parsed.
uint32_t decode_single_int32_reply(const uint8_t* frame, uint32_t len, int32_t& val,
                                   int32_t& value);

// The decode status when it is not 0, else the reply's val. A reply without body that
// carries a non-zero val gives that val: the server sends its errors header-only.
uint32_t decode_int32_reply_result(const uint8_t* frame, uint32_t len, int32_t& value);
