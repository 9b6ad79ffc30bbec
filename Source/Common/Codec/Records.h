// Native records of the server's general protocol: one plain value type per
// message of proto_tz5.proto, named {Message}Info ({Message}Record where the
// message name already ends in Info), fields named after the message fields.
// The fields of every record are listed once, in Records.def.
//
// Every record has a default constructor (every field at its default), deep
// copy, reset() (every field back to its default) and ==.
//
// One rename: StTagExtPropInfo::reset_flag is the message field `reset`, since
// every record has a reset() member.
//
// The record of proto::DataNode is the sync client's DataNodeInfo
// (Common/CcClient/SyncRequests.h).
// Plain values stand for the proto_comm wrappers: proto::SingleUint32 is a
// uint32_t, SingleInt32 an int32_t, SingleString a std::string, and the list
// messages VecX are std::vector of X's native value or record.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/CcClient/SyncRequests.h"

namespace codec_detail {

// Resets one field to the zero default: numbers to 0, texts and vectors
// emptied (their storage kept for the next fill), records reset.
template <class T>
inline void reset_field(T& field) {
    if constexpr (std::is_arithmetic_v<T>) {
        field = T{};
    } else if constexpr (std::is_same_v<T, std::string>) {
        field.clear();
    } else {
        field.reset();
    }
}

template <class T>
inline void reset_field(std::vector<T>& field) {
    field.clear();
}

}  // namespace codec_detail

// Structs.
#define TZ_F(T, name, mf, kind) T name{};
#define TZ_FD(T, name, mf, kind, value) T name{value};
#define TZ_P(T, name, mf, kind, bit) T name{};
#define TZ_PD(T, name, mf, kind, bit, value) T name{value};
#define TZ_REC(R, M, family, ...) TZ_REC_##family(R, __VA_ARGS__)
#define TZ_REC_STRUCT(R, ...) \
    struct R {                \
        __VA_ARGS__           \
        void reset();         \
    };
#define TZ_REC_All TZ_REC_STRUCT
#define TZ_REC_Present TZ_REC_STRUCT
#define TZ_REC_Props TZ_REC_STRUCT
#define TZ_REC_Custom TZ_REC_STRUCT
#define TZ_REC_Extern(R, ...)
#include "Common/Codec/Records.def"
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD
#undef TZ_REC_STRUCT

// reset().
#define TZ_F(T, name, mf, kind) codec_detail::reset_field(name);
#define TZ_FD(T, name, mf, kind, value) name = value;
#define TZ_P(T, name, mf, kind, bit) codec_detail::reset_field(name);
#define TZ_PD(T, name, mf, kind, bit, value) name = value;
#define TZ_REC_STRUCT(R, ...) \
    inline void R::reset() { __VA_ARGS__ }
#include "Common/Codec/Records.def"
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD
#undef TZ_REC_STRUCT
#undef TZ_REC_Extern

// == and !=, field by field (the sync client's DataNodeInfo included).
#define TZ_F(T, name, mf, kind) &&a.name == b.name
#define TZ_FD(T, name, mf, kind, value) &&a.name == b.name
#define TZ_P(T, name, mf, kind, bit) &&a.name == b.name
#define TZ_PD(T, name, mf, kind, bit, value) &&a.name == b.name
#define TZ_REC_STRUCT(R, ...)                                                          \
    inline bool operator==(const R& a, const R& b) { return true __VA_ARGS__; }        \
    inline bool operator!=(const R& a, const R& b) { return !(a == b); }
#define TZ_REC_Extern TZ_REC_STRUCT
#include "Common/Codec/Records.def"
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD
#undef TZ_REC_STRUCT
#undef TZ_REC_Extern
#undef TZ_REC_All
#undef TZ_REC_Present
#undef TZ_REC_Props
#undef TZ_REC_Custom
#undef TZ_REC
