// The decoding core shared by every frame decoder of both codecs. It checks the
// frame's length, parses the Header and hands back the bytes that follow it; what a
// decoder does with the body is its own, through parse_frame_body.
#pragma once

#include "Common/Frame/Frame.h"

#include <cstddef>
#include <cstdint>

namespace google::protobuf {
class MessageLite;
}

// Frames of this many bytes or fewer are too short for the codec.
constexpr size_t kGeneralMinFrame = 4;
constexpr size_t kSyncMinFrame = 8;

struct FrameView {
    FrameHeader header;              // all zero until the Header has parsed
    const uint8_t* body = nullptr;   // first byte after the Header
    size_t body_len = 0;             // every byte after the Header

    // A frame carries a body exactly when its body_size is above 0.
    bool has_body() const { return header.body_size > 0; }
    // Fewer bytes follow the Header than body_size says: ERR_REPLY_TOO_SHORT.
    bool body_cut_short() const { return body_len < static_cast<size_t>(header.body_size); }
};

// Resets `out`, then:
// - `len` <= `min_len` (or no data): ERR_REPLY_TOO_SHORT;
// - H negative or beyond the frame, or 2^31 bytes or more after the Header: ERR_REPLY_PARSE;
// - the Header does not parse, lacks a required field or has a negative body_size:
//   ERR_REPLY_PARSE.
// On 0, `out` holds the Header and the span after it. The received proto_class and
// cmd are not checked.
uint32_t decode_frame(const uint8_t* data, size_t len, size_t min_len, FrameView* out);

// Parses the body of a frame that has one (has_body()). Every byte after the Header
// belongs to the body, but fewer than body_size bytes mean it was cut short:
// ERR_REPLY_TOO_SHORT. A body that does not parse or lacks a required field:
// ERR_REPLY_PARSE; `body` is then in an unspecified state and must not be used.
uint32_t parse_frame_body(const FrameView& frame, google::protobuf::MessageLite& body);

// decode_frame, then parse_frame_body when the frame carries a body: the common
// shape of a decoder whose body is optional. `val` receives the Header's val (0
// when the Header did not parse), also when the body then fails; `parsed` tells
// whether `body` now holds a parsed body.
uint32_t decode_message_frame(const uint8_t* data, size_t len, size_t min_len, int32_t& val,
                              google::protobuf::MessageLite& body, bool& parsed);
