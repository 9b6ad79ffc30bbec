// Direct encoders and decoders: a record, or a list of records, written straight into a
// frame as the wire bytes of its message, and read straight back, with no message
// built on the way. The bytes are those of `to_message` and serialization, the records
// those of parsing and `from_message`; the frame encoders and decoders take this path
// wherever a record has a wire form and the message path otherwise.
//
// Wire forms exist for the plain values of the proto_comm wrappers, the records of
// the All, Present and Extern families of Records.def and the masked tags, as
// WireForms.def lists them. Tag
// property records travel inside the masked tags only; the other hand-converted
// records keep the message path.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/Codec/CodecTypes.h"
#include "Common/Codec/Records.h"
#include "Common/Codec/WireFields.h"
#include "Common/Frame/Frame.h"

namespace codec_wire {

// WireForm<R>::Message is the message whose bytes the wire form of R gives.
template <class R>
struct WireForm {};

// The member type of a list message (VecX::member).
template <class VecMsg>
using MemberOf = std::decay_t<decltype(std::declval<const VecMsg&>().member(0))>;

template <class R, class Msg, class = void>
struct HasWireForm : std::false_type {};
template <class R, class Msg>
struct HasWireForm<R, Msg, std::enable_if_t<std::is_same_v<typename WireForm<R>::Message, Msg>>>
    : std::true_type {};

template <class R, class Msg>
inline constexpr bool has_wire_form = HasWireForm<R, Msg>::value;

// SingleInt32 is read through the message (WireForms.def).
template <class R, class Msg>
inline constexpr bool has_wire_decoder = has_wire_form<R, Msg> && !std::is_same_v<R, int32_t>;

}  // namespace codec_wire

#define TZ_WIRE_FORM_DECL_ENCODERS(R, M)                                                        \
    namespace codec_wire {                                                                      \
    template <>                                                                                 \
    struct WireForm<R> {                                                                        \
        using Message = proto::M;                                                               \
    };                                                                                          \
    }                                                                                           \
    /* One frame with `rec`'s message as body; false with `out` empty when too large. */        \
    bool encode_wire_body_frame(const FrameHeader& header, const R& rec, Bytes& out);           \
    /* One frame whose list body holds, as field `member_field`, one member per element. */    \
    bool encode_wire_list_frame(const FrameHeader& header, int member_field,                    \
                                const std::vector<R>& in, Bytes& out);
// A body read straight into `rec` or `out` as parsing the message and from_message
// would; false, with the output untouched, when the body is not in the plain form that
// the encoders write (the caller then parses the message, which has the last word).
#define TZ_WIRE_DECODER_DECL(R)                                                         \
    bool decode_wire_body(const uint8_t* body, size_t len, R& rec);                     \
    bool decode_wire_list(const uint8_t* body, size_t len, int member_field, std::vector<R>& out);

#define TZ_WIRE_FORM(R, M) TZ_WIRE_FORM_DECL_ENCODERS(R, M) TZ_WIRE_DECODER_DECL(R)
#define TZ_WIRE_FORM_ENCODE_ONLY TZ_WIRE_FORM_DECL_ENCODERS
#include "Common/Codec/WireForms.def"
#undef TZ_WIRE_FORM_DECL_ENCODERS
#undef TZ_WIRE_DECODER_DECL
