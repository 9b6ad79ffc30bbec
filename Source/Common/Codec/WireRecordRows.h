// The rows of every record of Records.def for the direct encoders and decoders, and
// each record's message. Internal to the codec.
//
// RowsOf<R>::type lists R's fields that have a message field, in the record's order;
// MessageOf<R>::type is R's message.
#pragma once

#include <type_traits>
#include <utility>

#include "Common/Codec/Records.h"
#include "Common/Codec/WireRows.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

namespace codec_wire {

template <class R>
struct RowsOf;

template <class R>
struct MessageOf;

// Inside RowsOf<R>, `Rec`, `Msg` and `Fn` name the record, its message and the
// message's field numbers.
#define TZ_ROW(n, mf, bit, kind) \
    , Row<&Rec::n, Fn::mf, std::decay_t<decltype(std::declval<const Msg&>().mf())>, Kind::kind, bit>
#define TZ_ROW_Num(n, mf, bit) TZ_ROW(n, mf, bit, Num)
#define TZ_ROW_Text(n, mf, bit) TZ_ROW(n, mf, bit, Text)
#define TZ_ROW_Raw(n, mf, bit) TZ_ROW(n, mf, bit, Raw)
#define TZ_ROW_RawOut(n, mf, bit) TZ_ROW(n, mf, bit, RawOut)
#define TZ_ROW_Rec(n, mf, bit) TZ_ROW(n, mf, bit, Rec)
#define TZ_ROW_Recs(n, mf, bit) TZ_ROW(n, mf, bit, Recs)
#define TZ_ROW_RecList(n, mf, bit) TZ_ROW(n, mf, bit, RecList)
#define TZ_ROW_Texts(n, mf, bit) TZ_ROW(n, mf, bit, Texts)
#define TZ_ROW_U32s(n, mf, bit) TZ_ROW(n, mf, bit, U32s)
#define TZ_ROW_None(n, mf, bit)
#define TZ_F(T, n, mf, kind) TZ_ROW_##kind(n, mf, -1)
#define TZ_FD(T, n, mf, kind, value) TZ_ROW_##kind(n, mf, -1)
#define TZ_P(T, n, mf, kind, bit) TZ_ROW_##kind(n, mf, bit)
#define TZ_PD(T, n, mf, kind, bit, value) TZ_ROW_##kind(n, mf, bit)
#define TZ_REC(R, M, family, ...)                    \
    template <>                                      \
    struct RowsOf<R> {                               \
        using Rec = R;                               \
        using Msg = proto::M;                        \
        using Fn = WireFields<Msg>;                  \
        using type = RowList<RowsBegin __VA_ARGS__>; \
    };                                               \
    template <>                                      \
    struct MessageOf<R> {                            \
        using type = proto::M;                       \
    };
#include "Common/Codec/Records.def"
#undef TZ_REC
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD
#undef TZ_ROW
#undef TZ_ROW_Num
#undef TZ_ROW_Text
#undef TZ_ROW_Raw
#undef TZ_ROW_RawOut
#undef TZ_ROW_Rec
#undef TZ_ROW_Recs
#undef TZ_ROW_RecList
#undef TZ_ROW_Texts
#undef TZ_ROW_U32s
#undef TZ_ROW_None

// The plain values of the proto_comm wrappers.
template <>
struct MessageOf<uint32_t> {
    using type = proto::SingleUint32;
};
template <>
struct MessageOf<int32_t> {
    using type = proto::SingleInt32;
};
template <>
struct MessageOf<std::string> {
    using type = proto::SingleString;
};

template <class R>
using FieldsOf = WireFields<typename MessageOf<R>::type>;

}  // namespace codec_wire
