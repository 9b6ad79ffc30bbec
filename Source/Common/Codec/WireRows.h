// The machinery of the direct encoders (WireForms.cpp): a record is written as its
// message's wire bytes without building the message. The rows and their field order
// serve the direct decoders (WireDecoders.cpp) too. Internal to the codec.
//
// A walk visits a record's fields in field-number order and hands each to an output:
// first a Sizer, which adds up the sizes, notes the size of every nested message and
// the wire form of every text, then a Writer, which writes the bytes in a buffer of
// exactly that size. Both passes run the same walk, so they visit the same fields in
// the same order; the bytes are those that protobuf gives for the message that the
// converters would build (a set field is written even at its default).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "Common/Codec/CodecCharset.h"
#include "Common/Codec/WireFields.h"
#include "Common/Codec/WireForm.h"

namespace codec_wire {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

template <class>
inline constexpr bool kUnsupported = false;

inline size_t tag_size(int field) {
    return CodedOutputStream::VarintSize32(static_cast<uint32_t>(field) << 3);
}

inline size_t delimited_size(int field, size_t length) {
    return tag_size(field) + CodedOutputStream::VarintSize64(length) + length;
}

// Size of a number field, the value in its message field's type.
template <class T>
size_t num_size(int field, T v) {
    if constexpr (std::is_same_v<T, bool>) {
        return tag_size(field) + 1;
    } else if constexpr (std::is_same_v<T, float>) {
        return tag_size(field) + 4;
    } else if constexpr (std::is_same_v<T, double>) {
        return tag_size(field) + 8;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return tag_size(field) + WireFormatLite::Int32Size(v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return tag_size(field) + WireFormatLite::UInt32Size(v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return tag_size(field) + WireFormatLite::Int64Size(v);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return tag_size(field) + WireFormatLite::UInt64Size(v);
    } else {
        static_assert(kUnsupported<T>, "no wire form for this field type");
    }
}

template <class T>
uint8_t* write_num(int field, T v, uint8_t* p) {
    if constexpr (std::is_same_v<T, bool>) {
        return WireFormatLite::WriteBoolToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, float>) {
        return WireFormatLite::WriteFloatToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, double>) {
        return WireFormatLite::WriteDoubleToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return WireFormatLite::WriteInt32ToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return WireFormatLite::WriteUInt32ToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return WireFormatLite::WriteInt64ToArray(field, v, p);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return WireFormatLite::WriteUInt64ToArray(field, v, p);
    } else {
        static_assert(kUnsupported<T>, "no wire form for this field type");
    }
}

// First pass.
class Sizer {
public:
    template <class T>
    void num(int field, T v) {
        size_ += num_size(field, v);
    }
    // A record text, converted with the codec charset.
    void text(int field, std::string_view record_text) {
        std::string_view wire = codec_text_to_wire_view(record_text, scratch_);
        if (!wire.empty() && wire.data() == scratch_.data()) {
            converted_.push_back(std::move(scratch_));  // a deque keeps it in place
            scratch_.clear();
            wire = converted_.back();
        }
        raw(field, wire);
    }
    // A text that crosses unconverted.
    void raw(int field, std::string_view wire) {
        texts_.push_back(wire);
        size_ += delimited_size(field, wire.size());
    }
    template <class Body>
    void nested(int field, const Body& body) {
        const size_t slot = nested_.size();
        nested_.push_back(0);
        const size_t outer = size_;
        size_ = 0;
        body();
        nested_[slot] = size_;
        size_ = outer + delimited_size(field, nested_[slot]);
    }
    size_t size() const { return size_; }

private:
    friend class Writer;
    size_t size_ = 0;
    std::vector<size_t> nested_;          // pre-order, as the Writer meets them
    std::vector<std::string_view> texts_; // wire forms, in order
    std::deque<std::string> converted_;   // texts that conversion changed
    std::string scratch_;
};

// Second pass, into the buffer that the Sizer measured.
class Writer {
public:
    Writer(const Sizer& sizes, uint8_t* at)
        : p_(at), nested_(sizes.nested_.data()), texts_(sizes.texts_.data()) {}

    template <class T>
    void num(int field, T v) {
        p_ = write_num(field, v, p_);
    }
    void text(int field, std::string_view /*record_text*/) { put_text(field); }
    void raw(int field, std::string_view /*wire*/) { put_text(field); }
    template <class Body>
    void nested(int field, const Body& body) {
        put_length(field, *nested_++);
        body();
    }
    uint8_t* end() const { return p_; }

private:
    void put_length(int field, size_t length) {
        p_ = WireFormatLite::WriteTagToArray(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, p_);
        // The body fits in 2^31 bytes, so every length here does.
        p_ = CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(length), p_);
    }
    void put_text(int field) {
        const std::string_view wire = *texts_++;
        put_length(field, wire.size());
        if (!wire.empty()) std::memcpy(p_, wire.data(), wire.size());
        p_ += wire.size();
    }

    uint8_t* p_;
    const size_t* nested_;
    const std::string_view* texts_;
};

// ---- rows: one field of a record and its message field ----

// How a record field travels; the kinds of Records.def.
enum class Kind { Num, Text, Raw, RawOut, Rec, Recs, RecList, Texts, U32s };

// `Member` is the record field, `Field` the message field's number and `Cpp` its
// type in the generated class; `Bit` is the mask bit of a tag property, -1 for a field
// that always travels.
// The wire type that a row's field travels with.
template <class Cpp, Kind K>
constexpr int wire_type_of() {
    if constexpr (K != Kind::Num) {
        return WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    } else if constexpr (std::is_same_v<Cpp, float>) {
        return WireFormatLite::WIRETYPE_FIXED32;
    } else if constexpr (std::is_same_v<Cpp, double>) {
        return WireFormatLite::WIRETYPE_FIXED64;
    } else {
        return WireFormatLite::WIRETYPE_VARINT;
    }
}

template <auto Member, int Field, class Cpp, Kind K, int Bit>
struct Row {
    static constexpr int field = Field;
    static constexpr int wire_type = wire_type_of<Cpp, K>();
};

// The rows of a record, in the record's order, behind a leading marker.
struct RowsBegin {};
template <class... Rows>
struct RowList {};

// The positions of the rows sorted by field number: protobuf writes fields in that
// order, and the record's own order differs.
template <class... Rows>
struct FieldOrder {
    static constexpr size_t n = sizeof...(Rows);
    static constexpr std::array<size_t, n> order = [] {
        std::array<int, n> fields{Rows::field...};
        std::array<size_t, n> idx{};
        for (size_t i = 0; i < n; ++i) idx[i] = i;
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = i; j > 0 && fields[idx[j - 1]] > fields[idx[j]]; --j) {
                const size_t t = idx[j];
                idx[j] = idx[j - 1];
                idx[j - 1] = t;
            }
        }
        return idx;
    }();
    static constexpr bool distinct = [] {
        std::array<int, n> fields{Rows::field...};
        for (size_t i = 1; i < n; ++i) {
            if (fields[order[i - 1]] == fields[order[i]]) return false;
        }
        return true;
    }();
};

// A nested record's walk is found by argument-dependent lookup through the output
// type; WireForms.cpp declares every walk before it defines any.
template <class Row, class Rec, class Out>
struct EmitRow;

template <auto Member, int Field, class Cpp, Kind K, int Bit, class Rec, class Out>
struct EmitRow<Row<Member, Field, Cpp, K, Bit>, Rec, Out> {
    static void run(const Rec& r, int64_t mask, Out& o) {
        if constexpr (Bit >= 0) {
            if ((mask & (int64_t{1} << Bit)) == 0) return;
        }
        const auto& v = r.*Member;
        if constexpr (K == Kind::Num) {
            o.num(Field, static_cast<Cpp>(v));
        } else if constexpr (K == Kind::Text) {
            o.text(Field, v);
        } else if constexpr (K == Kind::Raw || K == Kind::RawOut) {
            o.raw(Field, v);
        } else if constexpr (K == Kind::Rec) {
            o.nested(Field, [&] { walk(v, o); });
        } else if constexpr (K == Kind::Recs) {
            for (const auto& e : v) o.nested(Field, [&] { walk(e, o); });
        } else if constexpr (K == Kind::RecList) {
            o.nested(Field, [&] {
                for (const auto& e : v) o.nested(WireFields<Cpp>::member, [&] { walk(e, o); });
            });
        } else if constexpr (K == Kind::Texts) {
            using Single = MemberOf<Cpp>;
            o.nested(Field, [&] {
                for (const auto& e : v) {
                    o.nested(WireFields<Cpp>::member, [&] { o.text(WireFields<Single>::value, e); });
                }
            });
        } else if constexpr (K == Kind::U32s) {
            using Single = MemberOf<Cpp>;
            o.nested(Field, [&] {
                for (const uint32_t e : v) {
                    o.nested(WireFields<Cpp>::member, [&] { o.num(WireFields<Single>::value, e); });
                }
            });
        }
    }
};

template <class... Rows, class Rec, class Out, size_t... I>
void emit_sorted(const Rec& r, int64_t mask, Out& o, std::index_sequence<I...>) {
    using Order = FieldOrder<Rows...>;
    static_assert(Order::distinct, "two record fields name one message field");
    using Tuple = std::tuple<Rows...>;
    (EmitRow<std::tuple_element_t<Order::order[I], Tuple>, Rec, Out>::run(r, mask, o), ...);
}

// Every row of `List` whose mask bit is set (rows without a bit always), by field number.
template <class List>
struct EmitRows;

template <class... Rows>
struct EmitRows<RowList<RowsBegin, Rows...>> {
    template <class Rec, class Out>
    static void run(const Rec& r, int64_t mask, Out& o) {
        emit_sorted<Rows...>(r, mask, o, std::index_sequence_for<Rows...>{});
    }
};

}  // namespace codec_wire
