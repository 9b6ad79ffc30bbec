// Frame encoders of the general protocol: one native value in, one frame out.
//
// Every encoder empties `out` first (its capacity is kept) and leaves exactly one frame
// in it. The body message is picked by the explicit template argument; the native input
// goes through the overloaded `to_message` converters, so
//   encode_body_frame<proto::Collector>(0, 100, val, collector_info, out);
//   encode_vec_body_frame<proto::VecCollector>(0, 102, 0, collectors, out);
// A list body with no members is left out: the frame is then header-only. A body of
// 2^31 bytes or more cannot be announced in body_size: `out` is then left empty.
// Where the input has a wire form (WireForm.h) it is written straight into the frame;
// the bytes are the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "Common/Codec/CodecTypes.h"
#include "Common/Codec/ListMembers.h"
#include "Common/Codec/WireForm.h"
#include "Common/Frame/Frame.h"


// Header-only frame {proto_class, cmd, val, 0}; the same bytes as encode_header_request.
void encode_header_reply(int32_t proto_class, int32_t cmd, int32_t val, Bytes& out);

// One frame whose body is `body` copied unchanged (the raw reply of command 500).
void encode_raw_body_frame(int32_t proto_class, int32_t cmd, int32_t val, const Bytes& body,
                           Bytes& out);

// One frame with a single body message built from `in`.
template <class Msg, class In>
void encode_body_frame(int32_t proto_class, int32_t cmd, int32_t val, const In& in, Bytes& out) {
    if constexpr (codec_wire::has_wire_form<In, Msg>) {
        encode_wire_body_frame(FrameHeader{proto_class, cmd, val, 0}, in, out);
        return;
    }
    out.clear();
    Msg body;
    to_message(in, body);
    encode_frame(FrameHeader{proto_class, cmd, val, 0}, &body, out);
}

// The same for the messages built from a user name and a record.
template <class Msg, class In1, class In2>
void encode_body_frame(int32_t proto_class, int32_t cmd, int32_t val, const In1& in1,
                       const In2& in2, Bytes& out) {
    out.clear();
    Msg body;
    to_message(in1, in2, body);
    encode_frame(FrameHeader{proto_class, cmd, val, 0}, &body, out);
}

// One frame whose list body holds one member per element of `in`, in order.
template <class VecMsg, class Elem>
void encode_vec_body_frame(int32_t proto_class, int32_t cmd, int32_t val,
                           const std::vector<Elem>& in, Bytes& out) {
    if constexpr (codec_detail::VecMember<VecMsg>::kOwnConverter &&
                  codec_wire::has_wire_form<Elem, codec_wire::MemberOf<VecMsg>>) {
        encode_wire_list_frame(FrameHeader{proto_class, cmd, val, 0}, WireFields<VecMsg>::member, in,
                               out);
        return;
    }
    out.clear();
    // Lists can be large: an arena frees every member and text at once.
    google::protobuf::Arena arena;
    VecMsg& body = *google::protobuf::Arena::CreateMessage<VecMsg>(&arena);
    body.mutable_member()->Reserve(static_cast<int>(in.size()));
    for (const Elem& elem : in) codec_detail::VecMember<VecMsg>::to(elem, *body.add_member());
    encode_frame(FrameHeader{proto_class, cmd, val, 0}, &body, out);
}

// Standard reply with a SingleUint32 body: error != 0 gives the header-only frame with
// val = error; error 0 the body frame with val 0.
void encode_uint32_reply(int32_t proto_class, int32_t cmd, int32_t error, uint32_t value,
                         Bytes& out);
