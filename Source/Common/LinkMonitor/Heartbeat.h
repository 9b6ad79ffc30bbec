// The heartbeat of the general protocol (command 451): a header-only request whose
// val is the link's time-out, answered with a proto::SingleInt32 whose value 1 says
// that the answering side is the active one. The general codec's 451 functions are
// these.
#pragma once

#include "Platform/tzNetClient/tzNetClient.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace proto {
class SingleInt32;
}

constexpr int32_t CMD_HEARTBEAT = 451;

// The request frame {proto_class 0, cmd 451, val, body_size 0}.
void encode_heartbeat_request(int32_t val, std::vector<uint8_t>& out);

// A reply that must carry a proto::SingleInt32: 116201 for a frame of 4 bytes or
// fewer or one without its body (or with a body cut short), 116204 when the Header or
// the body does not parse. `val` is set once the Header has parsed; `value` only on 0.
int32_t decode_single_int32_reply(const uint8_t* data, size_t len, int32_t& val, int32_t& value);

// The decode status when non-zero, else the reply's val; a reply without body that
// carries a non-zero val gives that val.
int32_t decode_int32_reply_result(const uint8_t* data, size_t len, int32_t& value);

void single_int32_to_int(const proto::SingleInt32& in, int32_t& out);

// One heartbeat exchange on h (used at connection time as well as by the monitor):
// the transport's code, else decode_int32_reply_result's. `value` is set only on 0.
// The caller holds the side's exchange lock.
int32_t probe_active(netclient_t h, int32_t& value, int32_t timeout);
