// Frame decoders of the general protocol: one received frame in, the Header's val and
// the body's native value out.
//
// The length, Header and body checks are the shared frame rules of Common/Frame; these
// families add what happens to the body output. The body message is picked by the
// explicit template argument:
//   decode_body_frame<proto::Collector>(frame, len, val, collector_info);
//   decode_vec_body_frame<proto::VecCollector>(frame, len, val, collectors);
// Results: 0, ERR_REPLY_TOO_SHORT (116201) or ERR_REPLY_PARSE (116204). `val` is 0 until
// a Header has parsed; after that it holds the Header's val whatever the body does.
// No decoder looks at proto_class or cmd. Where the output has a wire form (WireForm.h)
// a plain body is read straight into it; any other goes through the message.
#pragma once

#include <cstdint>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>

#include "Common/Codec/CodecTypes.h"
#include "Common/Codec/ListMembers.h"
#include "Common/Codec/WireForm.h"
#include "Common/Frame/Frame.h"
#include "Common/Frame/FrameDecoder.h"

// All four Header fields; `out` is all 0 unless the result is 0. The body is not read.
uint32_t decode_header_frame(const uint8_t* frame, uint32_t len, FrameHeader& out);

// The decode status when it is not 0, else the Header's val.
uint32_t decode_header_reply(const uint8_t* frame, uint32_t len);

// Raw body (the reply of command 500): `out` receives body_size bytes from behind the
// Header. body_size 0 empties `out` and succeeds; more bytes announced than follow the
// Header, or a negative body_size, is ERR_REPLY_TOO_SHORT with `out` untouched.
uint32_t decode_raw_body_frame(const uint8_t* frame, uint32_t len, int32_t& val, Bytes& out);

namespace codec_detail {

// Frame rules up to the Header: val is 0 before, the Header's val after.
uint32_t open_frame(const uint8_t* frame, uint32_t len, int32_t& val, FrameView& view);

// protobuf's parser keeps a field of another wire type than its own as an unknown field.
// False when some list message inside `body` (at any depth) holds field 1 that way: a
// value where the members belong, which must not read as an empty list.
bool lists_well_typed(const google::protobuf::Message& body);

// parse_frame_body, then the list rule above: ERR_REPLY_PARSE when it fails.
uint32_t parse_checked_body(const FrameView& view, google::protobuf::Message& body);

// A frame's body read straight into `out` when it is plain: true when taken. A body cut
// short is ERR_REPLY_TOO_SHORT whatever its form, so that is left to parse_frame_body.
template <class Msg, class Out>
bool read_plain_body(const FrameView& view, Out& out) {
    if constexpr (codec_wire::has_wire_decoder<Out, Msg>) {
        return !view.body_cut_short() && decode_wire_body(view.body, view.body_len, out);
    } else {
        return false;
    }
}

}  // namespace codec_detail

// Single body, optional: a frame without body succeeds and leaves the outputs untouched.
// Two outputs for the messages that carry a user name beside their record.
template <class Msg, class... Outs>
uint32_t decode_body_frame(const uint8_t* frame, uint32_t len, int32_t& val, Outs&... outs) {
    FrameView view;
    if (const uint32_t rc = codec_detail::open_frame(frame, len, val, view)) return rc;
    if (!view.has_body()) return 0;
    if constexpr (sizeof...(Outs) == 1) {
        if (codec_detail::read_plain_body<Msg>(view, outs...)) return 0;
    }
    Msg body;
    if (const uint32_t rc = codec_detail::parse_checked_body(view, body)) return rc;
    from_message(body, outs...);
    return 0;
}

// Single body that must be there: a frame without body is ERR_REPLY_TOO_SHORT.
template <class Msg, class Out>
uint32_t decode_body_frame_required(const uint8_t* frame, uint32_t len, int32_t& val, Out& out) {
    FrameView view;
    if (const uint32_t rc = codec_detail::open_frame(frame, len, val, view)) return rc;
    if (!view.has_body()) return ERR_REPLY_TOO_SHORT;
    if (codec_detail::read_plain_body<Msg>(view, out)) return 0;
    Msg body;
    if (const uint32_t rc = codec_detail::parse_checked_body(view, body)) return rc;
    from_message(body, out);
    return 0;
}

// List body: `out` ends with exactly the members of the body. An empty list travels as a
// header-only frame, so a frame without body empties `out`.
template <class VecMsg, class Elem>
uint32_t decode_vec_body_frame(const uint8_t* frame, uint32_t len, int32_t& val,
                               std::vector<Elem>& out) {
    FrameView view;
    if (const uint32_t rc = codec_detail::open_frame(frame, len, val, view)) return rc;
    if (!view.has_body()) {
        out.clear();
        return 0;
    }
    if constexpr (codec_detail::VecMember<VecMsg>::kOwnConverter &&
                  codec_wire::has_wire_decoder<Elem, codec_wire::MemberOf<VecMsg>>) {
        static_assert(WireFields<VecMsg>::required_fields == 0, "list messages hold no required field");
        if (!view.body_cut_short() && decode_wire_list(view.body, view.body_len, WireFields<VecMsg>::member, out)) {
            return 0;
        }
    }
    google::protobuf::Arena arena;  // frees every member and text at once
    VecMsg& body = *google::protobuf::Arena::CreateMessage<VecMsg>(&arena);
    if (const uint32_t rc = codec_detail::parse_checked_body(view, body)) return rc;
    const int n = body.member_size();
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) codec_detail::VecMember<VecMsg>::from(body.member(i), out[i]);
    return 0;
}
