// The direct decoders: a body read straight into records, as parsing the message and
// `from_message` would fill them, without building the message.
//
// They take the plain form only, the form that the encoders write: every field known
// to the record with its own wire type, numbers and lengths in safe forms and every
// required field there. Anything else (an unknown field, a group, a field that the
// record does not hold, a nested record met twice, a malformed or cut number) is left
// to protobuf's parser, which has the last word on what parses. A first pass checks
// the whole body without writing, so the outputs stay untouched unless it is taken.
#include "Common/Codec/WireForm.h"

#include <array>
#include <cstring>

#include "Common/Codec/Converters.h"
#include "Common/Codec/WireRecordRows.h"

namespace codec_wire {
namespace {

// ---- the plain wire ----

// Called for every field of every record: kept out of line they cost more than the
// work they do.
#define TZ_WIRE_INLINE inline __attribute__((always_inline))

struct Span {
    const uint8_t* p;
    const uint8_t* end;
};

// At most ten bytes, the tenth 0 or 1: a value that fits 64 bits. Unrolled, so that
// each length ends on a branch of its own (a body repeats its lengths record by record).
bool read_long_varint(Span& s, uint64_t& v) {
    const uint8_t* p = s.p;
    if (s.end - p < 10) {
        uint64_t r = 0;
        for (int i = 0; p + i < s.end && i < 10; ++i) {
            r |= uint64_t{p[i] & 0x7Fu} << (7 * i);
            if (p[i] < 0x80) {
                if (i == 9 && p[i] > 1) return false;
                s.p = p + i + 1;
                v = r;
                return true;
            }
        }
        return false;
    }
    uint64_t r = p[0] & 0x7Fu;
#define TZ_VARINT_BYTE(i)                         \
    r |= uint64_t{p[i] & 0x7Fu} << (7 * (i));      \
    if (p[i] < 0x80) {                             \
        s.p = p + (i) + 1;                         \
        v = r;                                     \
        return true;                               \
    }
    TZ_VARINT_BYTE(1)
    TZ_VARINT_BYTE(2)
    TZ_VARINT_BYTE(3)
    TZ_VARINT_BYTE(4)
    TZ_VARINT_BYTE(5)
    TZ_VARINT_BYTE(6)
    TZ_VARINT_BYTE(7)
    TZ_VARINT_BYTE(8)
#undef TZ_VARINT_BYTE
    if (p[9] > 1) return false;
    r |= uint64_t{p[9]} << 63;
    s.p = p + 10;
    v = r;
    return true;
}

TZ_WIRE_INLINE bool read_varint(Span& s, uint64_t& v) {
    if (s.p < s.end && *s.p < 0x80) {
        v = *s.p++;
        return true;
    }
    return read_long_varint(s, v);
}

// A tag of at most five bytes whose value fits 32 bits, with a field number.
TZ_WIRE_INLINE bool read_tag(Span& s, uint32_t& field, uint32_t& wire_type) {
    const uint8_t* start = s.p;
    uint64_t tag = 0;
    if (!read_varint(s, tag) || s.p - start > 5 || tag > 0xFFFFFFFFu) return false;
    field = static_cast<uint32_t>(tag >> 3);
    wire_type = static_cast<uint32_t>(tag & 7);
    return field != 0;
}

// A length of at most five bytes that stays within the span; `sub` is what it covers.
TZ_WIRE_INLINE bool read_length(Span& s, Span& sub) {
    const uint8_t* start = s.p;
    uint64_t n = 0;
    if (!read_varint(s, n) || s.p - start > 5 || n > static_cast<uint64_t>(s.end - s.p)) return false;
    sub = Span{s.p, s.p + n};
    s.p += n;
    return true;
}

TZ_WIRE_INLINE bool read_fixed(Span& s, void* out, size_t n) {
    if (static_cast<size_t>(s.end - s.p) < n) return false;
    std::memcpy(out, s.p, n);
    s.p += n;
    return true;
}

TZ_WIRE_INLINE std::string_view view_of(const Span& s) {
    return {reinterpret_cast<const char*>(s.p), static_cast<size_t>(s.end - s.p)};
}

// A number field's value in its generated type, as protobuf reads it.
template <class Cpp>
TZ_WIRE_INLINE bool read_number(Span& s, Cpp& out) {
    if constexpr (std::is_same_v<Cpp, float> || std::is_same_v<Cpp, double>) {
        return read_fixed(s, &out, sizeof out);
    } else {
        uint64_t v = 0;
        if (!read_varint(s, v)) return false;
        if constexpr (std::is_same_v<Cpp, bool>) {
            out = v != 0;
        } else {
            out = static_cast<Cpp>(v);  // 32-bit fields keep the low bits
        }
        return true;
    }
}

// ---- the records ----

// `from_message` of an empty message: where a record starts before its fields are read.
// A tag, read only inside the masked tags, starts reset.
template <class R, class = void>
struct HasFromMessage : std::false_type {};
template <class R>
struct HasFromMessage<R, std::void_t<decltype(from_message(
                             std::declval<const typename MessageOf<R>::type&>(), std::declval<R&>()))>>
    : std::true_type {};

template <class R>
void start_record(R& r) {
    if constexpr (HasFromMessage<R>::value) {
        from_message(MessageOf<R>::type::default_instance(), r);
    } else {
        r.reset();
    }
}

// Reads the fields of one message into `r` (nullptr: checks them only). Declared for
// every record first: nested records are read through these.
template <bool kApply, class R>
bool read_fields(Span s, R* r);

template <bool kApply>
bool read_fields(Span s, uint32_t* r);
template <bool kApply>
bool read_fields(Span s, std::string* r);

// The members of a list message, appended to `out`.
template <bool kApply, class Elem>
bool read_members(Span s, int member_field, std::vector<Elem>* out) {
    while (s.p < s.end) {
        uint32_t field = 0, wire_type = 0;
        Span sub{};
        if (!read_tag(s, field, wire_type) || static_cast<int>(field) != member_field ||
            wire_type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !read_length(s, sub)) {
            return false;
        }
        Elem* elem = nullptr;
        if constexpr (kApply) {
            elem = &out->emplace_back();
            start_record(*elem);
        }
        if (!read_fields<kApply>(sub, elem)) return false;
    }
    return true;
}

// One field of `r`, read by the second pass (the first checks through CheckRow).
template <bool kApply, class Row, class R>
struct ReadRow;

template <bool kApply, auto Member, int Field, class Cpp, Kind K, int Bit, class R>
struct ReadRow<kApply, Row<Member, Field, Cpp, K, Bit>, R> {
    using Value = std::remove_reference_t<decltype(std::declval<R&>().*Member)>;

    static bool run(Span& s, uint32_t wire_type, R* r) {
        if (wire_type != static_cast<uint32_t>(Row<Member, Field, Cpp, K, Bit>::wire_type)) return false;
        if constexpr (K == Kind::Num) {
            Cpp v{};
            if (!read_number(s, v)) return false;
            if constexpr (kApply) r->*Member = static_cast<Value>(v);
            return true;
        } else {
            Span sub{};
            if (!read_length(s, sub)) return false;
            Value* field = nullptr;
            if constexpr (kApply) field = &(r->*Member);
            if constexpr (K == Kind::Text || K == Kind::RawOut) {
                if constexpr (kApply) codec_text_from_wire(view_of(sub), *field);
                return true;
            } else if constexpr (K == Kind::Raw) {
                if constexpr (kApply) field->assign(view_of(sub));
                return true;
            } else if constexpr (K == Kind::Rec) {
                if constexpr (kApply) start_record(*field);
                return read_fields<kApply>(sub, field);
            } else if constexpr (K == Kind::Recs) {
                typename Value::value_type* elem = nullptr;
                if constexpr (kApply) {
                    elem = &field->emplace_back();
                    start_record(*elem);
                }
                return read_fields<kApply>(sub, elem);
            } else {
                // RecList, Texts, U32s: a list message whose members append.
                static_assert(WireFields<Cpp>::required_fields == 0, "list messages hold no required field");
                return read_members<kApply>(sub, WireFields<Cpp>::member, field);
            }
        }
    }
};

// What the first pass needs of a row: its number, its wire type and, for a nested
// message, the check of that message.
struct CheckRow {
    int field;
    uint32_t wire_type;
    bool (*nested)(Span);
    bool once;  // a nested record: met twice, protobuf would merge the two
};

template <class T>
bool check_message(Span s) {
    return read_fields<false>(s, static_cast<T*>(nullptr));
}

template <class Elem, int MemberField>
bool check_list(Span s) {
    return read_members<false>(s, MemberField, static_cast<std::vector<Elem>*>(nullptr));
}

template <class Row, class R>
struct CheckOf;

template <auto Member, int Field, class Cpp, Kind K, int Bit, class R>
struct CheckOf<Row<Member, Field, Cpp, K, Bit>, R> {
    using Value = std::remove_reference_t<decltype(std::declval<R&>().*Member)>;
    static constexpr CheckRow row() {
        constexpr uint32_t wire_type = static_cast<uint32_t>(Row<Member, Field, Cpp, K, Bit>::wire_type);
        if constexpr (K == Kind::Rec) {
            return {Field, wire_type, &check_message<Value>, true};
        } else if constexpr (K == Kind::Recs) {
            return {Field, wire_type, &check_message<typename Value::value_type>, false};
        } else if constexpr (K == Kind::RecList || K == Kind::Texts || K == Kind::U32s) {
            // Met twice, the members of both append, as they do here.
            return {Field, wire_type, &check_list<typename Value::value_type, WireFields<Cpp>::member>, false};
        } else {
            return {Field, wire_type, nullptr, false};
        }
    }
};

// Steps over one field's value of the given wire type; a nested message is checked.
TZ_WIRE_INLINE bool check_value(Span& s, const CheckRow& row) {
    switch (row.wire_type) {
        case WireFormatLite::WIRETYPE_VARINT: {
            uint64_t v = 0;
            return read_varint(s, v);
        }
        case WireFormatLite::WIRETYPE_FIXED32: {
            uint32_t v = 0;
            return read_fixed(s, &v, sizeof v);
        }
        case WireFormatLite::WIRETYPE_FIXED64: {
            uint64_t v = 0;
            return read_fixed(s, &v, sizeof v);
        }
        default: {
            Span sub{};
            return read_length(s, sub) && (row.nested == nullptr || row.nested(sub));
        }
    }
}

template <class List>
struct ReadRows;

template <class... Rows>
struct ReadRows<RowList<RowsBegin, Rows...>> {
    static constexpr size_t n = sizeof...(Rows);
    static_assert(n <= 64, "rows are tracked in 64 bits");
    using Order = FieldOrder<Rows...>;
    using Tuple = std::tuple<Rows...>;

    template <bool kApply, class R>
    using Handler = bool (*)(Span&, uint32_t, R*);

    template <size_t... I>
    static constexpr std::array<int, n> fields_by_number(std::index_sequence<I...>) {
        return {std::tuple_element_t<Order::order[I], Tuple>::field...};
    }
    template <bool kApply, class R, size_t... I>
    static constexpr std::array<Handler<kApply, R>, n> handlers(std::index_sequence<I...>) {
        return {&ReadRow<kApply, std::tuple_element_t<Order::order[I], Tuple>, R>::run...};
    }

    template <class R, size_t... I>
    static constexpr std::array<CheckRow, n> checks(std::index_sequence<I...>) {
        return {CheckOf<std::tuple_element_t<Order::order[I], Tuple>, R>::row()...};
    }

    // Where `field` stands among the rows; `next` is the likely place, as plain bodies
    // come in field order. n when the record has no such field.
    static size_t find(const std::array<int, n>& fields, size_t next, uint32_t field) {
        if (next < n && fields[next] == static_cast<int>(field)) return next;
        size_t i = 0;
        while (i < n && fields[i] != static_cast<int>(field)) ++i;
        return i;
    }

    template <bool kApply, class R, class Msg, size_t... I>
    static bool run(Span s, R* r, std::index_sequence<I...> seq) {
        static constexpr std::array<int, n> fields = fields_by_number(seq);
        uint64_t met_fields = 0;
        size_t next = 0;
        if constexpr (!kApply) {
            static constexpr std::array<CheckRow, n> rows = checks<R>(seq);
            uint64_t met_rows = 0;
            while (s.p < s.end) {
                uint32_t field = 0, wire_type = 0;
                if (!read_tag(s, field, wire_type)) return false;
                const size_t i = find(fields, next, field);
                if (i == n || wire_type != rows[i].wire_type) return false;
                if (rows[i].once && ((met_rows >> i) & 1) != 0) return false;
                if (!check_value(s, rows[i])) return false;
                met_rows |= uint64_t{1} << i;
                if (field < 64) met_fields |= uint64_t{1} << field;
                next = i + 1;
            }
            constexpr uint64_t required = WireFields<Msg>::required_fields;
            return (met_fields & required) == required;
        } else {
            // The body has been checked: every field is the record's and reads.
            static constexpr std::array<Handler<kApply, R>, n> read = handlers<kApply, R>(seq);
            while (s.p < s.end) {
                uint32_t field = 0, wire_type = 0;
                read_tag(s, field, wire_type);
                const size_t i = find(fields, next, field);
                read[i](s, wire_type, r);
                next = i + 1;
            }
            return true;
        }
    }
};

template <bool kApply, class R>
bool read_fields(Span s, R* r) {
    using Rows = ReadRows<typename RowsOf<R>::type>;
    return Rows::template run<kApply, R, typename RowsOf<R>::Msg>(s, r, std::make_index_sequence<Rows::n>{});
}

// The plain values: one required field named value.
template <bool kApply, class T, class Read>
bool read_value(Span s, int value_field, uint32_t value_wire_type, const Read& read) {
    bool met = false;
    while (s.p < s.end) {
        uint32_t field = 0, wire_type = 0;
        if (!read_tag(s, field, wire_type) || static_cast<int>(field) != value_field ||
            wire_type != value_wire_type || !read(s)) {
            return false;
        }
        met = true;
    }
    return met;
}

template <bool kApply>
bool read_fields(Span s, uint32_t* r) {
    return read_value<kApply, uint32_t>(s, FieldsOf<uint32_t>::value, WireFormatLite::WIRETYPE_VARINT,
                                        [r](Span& in) {
                                            uint32_t v = 0;
                                            if (!read_number(in, v)) return false;
                                            if constexpr (kApply) *r = v;
                                            return true;
                                        });
}

template <bool kApply>
bool read_fields(Span s, std::string* r) {
    return read_value<kApply, std::string>(s, FieldsOf<std::string>::value,
                                           WireFormatLite::WIRETYPE_LENGTH_DELIMITED, [r](Span& in) {
                                               Span text{};
                                               if (!read_length(in, text)) return false;
                                               if constexpr (kApply) codec_text_from_wire(view_of(text), *r);
                                               return true;
                                           });
}

// ---- bodies ----

template <class R>
bool body(const uint8_t* data, size_t len, R& out) {
    const Span s{data, data + len};
    if (!read_fields<false>(s, static_cast<R*>(nullptr))) return false;
    start_record(out);
    return read_fields<true>(s, &out);
}

// The members of a list body go into `out`'s own elements, whose storage is reused.
template <class R>
bool list(const uint8_t* data, size_t len, int member_field, std::vector<R>& out) {
    Span s{data, data + len};
    size_t count = 0;
    while (s.p < s.end) {
        uint32_t field = 0, wire_type = 0;
        Span sub{};
        if (!read_tag(s, field, wire_type) || static_cast<int>(field) != member_field ||
            wire_type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !read_length(s, sub) ||
            !read_fields<false>(sub, static_cast<R*>(nullptr))) {
            return false;
        }
        ++count;
    }
    out.resize(count);
    s.p = data;
    for (R& elem : out) {
        uint32_t field = 0, wire_type = 0;
        Span sub{};
        read_tag(s, field, wire_type);
        read_length(s, sub);
        start_record(elem);
        read_fields<true>(sub, &elem);
    }
    return true;
}

}  // namespace
}  // namespace codec_wire

#undef TZ_WIRE_INLINE

#define TZ_WIRE_DECODE(R)                                                                 \
    bool decode_wire_body(const uint8_t* body, size_t len, R& rec) {                      \
        return codec_wire::body(body, len, rec);                                          \
    }                                                                                     \
    bool decode_wire_list(const uint8_t* body, size_t len, int member_field, std::vector<R>& out) { \
        return codec_wire::list(body, len, member_field, out);                            \
    }

#define TZ_WIRE_FORM(R, M) TZ_WIRE_DECODE(R)
#define TZ_WIRE_FORM_ENCODE_ONLY(R, M)
#include "Common/Codec/WireForms.def"
#undef TZ_WIRE_DECODE
