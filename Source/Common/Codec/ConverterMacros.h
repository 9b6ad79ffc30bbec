// Field converters used by the expansions of Records.def. Internal to the
// codec's .cpp files; `r` is the record and `m` the message in scope, and
// from-wire rows read `kAllFields` (copy absent fields too) from the function.
#pragma once

#include "Common/Codec/CodecCharset.h"

// Towards the wire: set and mark present.
#define TZ_TO_Num(n, mf) m.set_##mf(r.n);
// Texts pass through the codec charset on the way out; TZ_FROM_Text undoes this on the way in.
#define TZ_TO_Text(n, mf) m.set_##mf(codec_text_to_wire(r.n));
#define TZ_TO_Raw(n, mf) m.set_##mf(r.n);
// RawOut sends its bytes unchanged like Raw, but its from-wire row is TZ_FROM_Text, so on reading
// it goes through the codec charset.
#define TZ_TO_RawOut(n, mf) m.set_##mf(r.n);
// The nested record is written into the submessage; mutable_ marks that submessage present even
// when every one of its fields is default.
#define TZ_TO_Rec(n, mf) to_message(r.n, *m.mutable_##mf());
// Members are appended straight to a repeated field of the message, in record order; Reserve only
// avoids regrowth.
#define TZ_TO_Recs(n, mf)                                    \
    {                                                        \
        auto& list_ = *m.mutable_##mf();                     \
        list_.Reserve(static_cast<int>(r.n.size()));         \
        for (const auto& e_ : r.n) to_message(e_, *list_.Add()); \
    }
// The list goes inside a wrapper submessage's member field; mutable_ marks the wrapper present, so
// an empty vector still sends an empty wrapper.
#define TZ_TO_RecList(n, mf)                                          \
    {                                                                 \
        auto& list_ = *m.mutable_##mf()->mutable_member();            \
        list_.Reserve(static_cast<int>(r.n.size()));                  \
        for (const auto& e_ : r.n) to_message(e_, *list_.Add());      \
    }
// Each text becomes one wrapper member whose value field holds the charset-converted string.
#define TZ_TO_Texts(n, mf)                                                   \
    {                                                                        \
        auto& list_ = *m.mutable_##mf()->mutable_member();                   \
        list_.Reserve(static_cast<int>(r.n.size()));                         \
        for (const auto& e_ : r.n) list_.Add()->set_value(codec_text_to_wire(e_)); \
    }
#define TZ_TO_U32s(n, mf)                                     \
    {                                                         \
        auto& list_ = *m.mutable_##mf()->mutable_member();    \
        list_.Reserve(static_cast<int>(r.n.size()));          \
        for (const uint32_t e_ : r.n) list_.Add()->set_value(e_); \
    }
// Rows without a message field expand to nothing in both directions.
#define TZ_TO_None(n, mf)

// From the wire.
#define TZ_WANT(mf) (kAllFields || m.has_##mf())
// kAllFields is a constant of the enclosing function: when true, absent fields are copied as well
// and take the getter's default (0, false or empty). Num casts to the record's type T, so a narrow
// field keeps the low bits: 300 into a uint8_t field gives 44.
#define TZ_FROM_Num(T, n, mf) \
    if (TZ_WANT(mf)) r.n = static_cast<T>(m.mf());
// The record text is written by codec_text_from_wire rather than assigned.
#define TZ_FROM_Text(T, n, mf) \
    if (TZ_WANT(mf)) codec_text_from_wire(m.mf(), r.n);
// Raw bytes are copied with no charset conversion.
#define TZ_FROM_Raw(T, n, mf) \
    if (TZ_WANT(mf)) r.n = m.mf();
#define TZ_FROM_RawOut TZ_FROM_Text
// An absent submessage read under kAllFields converts the default instance.
#define TZ_FROM_Rec(T, n, mf) \
    if (TZ_WANT(mf)) from_message(m.mf(), r.n);
// No TZ_WANT guard: a repeated field has no presence, so the record list always ends with exactly
// the message's count, and an empty message field empties it.
#define TZ_FROM_Recs(T, n, mf)                                              \
    {                                                                       \
        const auto& list_ = m.mf();                                         \
        r.n.resize(static_cast<size_t>(list_.size()));                      \
        for (int i_ = 0; i_ < list_.size(); ++i_)                           \
            from_message(list_.Get(i_), r.n[static_cast<size_t>(i_)]);      \
    }
// An absent wrapper leaves the record list as it was; a present one resizes it to the member count
// (3 members shrink a 5-element list to 3), then fills each slot by index.
#define TZ_FROM_RecList(T, n, mf)                                           \
    if (TZ_WANT(mf)) {                                                      \
        const auto& list_ = m.mf().member();                                \
        r.n.resize(static_cast<size_t>(list_.size()));                      \
        for (int i_ = 0; i_ < list_.size(); ++i_)                           \
            from_message(list_.Get(i_), r.n[static_cast<size_t>(i_)]);      \
    }
// Each member's value goes through the codec charset into its slot.
#define TZ_FROM_Texts(T, n, mf)                                                          \
    if (TZ_WANT(mf)) {                                                                   \
        const auto& list_ = m.mf().member();                                             \
        r.n.resize(static_cast<size_t>(list_.size()));                                   \
        for (int i_ = 0; i_ < list_.size(); ++i_)                                        \
            codec_text_from_wire(list_.Get(i_).value(), r.n[static_cast<size_t>(i_)]);   \
    }
// Each member's value is copied as is.
#define TZ_FROM_U32s(T, n, mf)                                              \
    if (TZ_WANT(mf)) {                                                      \
        const auto& list_ = m.mf().member();                                \
        r.n.resize(static_cast<size_t>(list_.size()));                      \
        for (int i_ = 0; i_ < list_.size(); ++i_)                           \
            r.n[static_cast<size_t>(i_)] = list_.Get(i_).value();           \
    }
// Nothing is read for rows without a message field.
#define TZ_FROM_None(T, n, mf)

// Masked towards the wire: a row travels when its bit is set.
#define TZ_MASKED(kind, n, mf, bit) \
    if (mask & (int64_t{1} << (bit))) { TZ_TO_##kind(n, mf) }
