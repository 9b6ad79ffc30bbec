// The direct encoders: walks of the records expanded from Records.def, the walks of
// the masked tags written out by hand (they mirror TagConverters.cpp), and the frame
// entry points of WireForm.h.
#include "Common/Codec/WireForm.h"

#include "Common/Codec/WireRecordRows.h"

namespace codec_wire {

// ---- every walk, declared first ----

template <class Out>
void walk(uint32_t v, Out& o);
// The plain-value walks are declared with every record walk before any is defined, because a row's
// nested walk is an unqualified call that must find the walk of any record or plain value.
template <class Out>
void walk(int32_t v, Out& o);
template <class Out>
void walk(const std::string& v, Out& o);

// Each Records.def entry declares a walk chosen by its family token: All, Present and Extern
// records get `walk`, while Props records get `walk_masked`, which takes the mask that picks their
// rows.
#define TZ_REC(R, M, family, ...) TZ_WALK_DECL_##family(R)
#define TZ_WALK_DECL_PLAIN(R) \
    template <class Out>      \
    void walk(const R& r, Out& o);
#define TZ_WALK_DECL_All TZ_WALK_DECL_PLAIN
#define TZ_WALK_DECL_Present TZ_WALK_DECL_PLAIN
#define TZ_WALK_DECL_Extern TZ_WALK_DECL_PLAIN
#define TZ_WALK_DECL_Props(R) \
    template <class Out>      \
    void walk_masked(int64_t mask, const R& r, Out& o);
// Custom records are declared here but get no row-based walk from the expansion below.
#define TZ_WALK_DECL_Custom TZ_WALK_DECL_PLAIN
#include "Common/Codec/Records.def"
#undef TZ_REC

// ---- the plain values: one field named value ----

template <class Out>
void walk(uint32_t v, Out& o) {
    // A negative int32 goes out as a ten-byte varint, as protobuf writes it.
    o.num(WireFields<proto::SingleUint32>::value, v);
}
template <class Out>
void walk(int32_t v, Out& o) {
    o.num(WireFields<proto::SingleInt32>::value, v);
}
template <class Out>
void walk(const std::string& v, Out& o) {
    // The Sizer converts the text and keeps its wire form; the Writer only copies that form, so
    // conversion runs once.
    o.text(WireFields<proto::SingleString>::value, v);
}

// ---- the records that Records.def describes: their rows by field number ----

#define TZ_WALK_PLAIN(R)                          \
    template <class Out>                          \
    void walk(const R& r, Out& o) {               \
        EmitRows<RowsOf<R>::type>::run(r, -1, o); \
    }
// The mask -1 has every bit set, so rows carrying a mask bit also pass, and the whole record goes
// out.
#define TZ_REC(R, M, family, ...) TZ_WALK_##family(R)
#define TZ_WALK_All TZ_WALK_PLAIN
#define TZ_WALK_Present TZ_WALK_PLAIN
#define TZ_WALK_Extern TZ_WALK_PLAIN
// A row with mask bit 3 goes out only when `mask & 8` is nonzero; rows with bit -1 always go out.
#define TZ_WALK_Props(R)                                 \
    template <class Out>                                 \
    void walk_masked(int64_t mask, const R& r, Out& o) { \
        EmitRows<RowsOf<R>::type>::run(r, mask, o);      \
    }
#define TZ_WALK_Custom(R)
#include "Common/Codec/Records.def"
#undef TZ_REC

// ---- the masked tags, by hand ----
// As the converters build them: a tag's property messages are there even when their
// mask is 0, the mask always, and the node name unconverted.

template <class R>
using FieldsOf = WireFields<typename MessageOf<R>::type>;

// Five kinds: common properties under mask.first, the kind's own under mask.second.
template <class TagRec, class Out>
auto walk_tag(const MaskInfo& mask, const TagRec& tag, Out& o) -> decltype(tag.ext, void()) {
    using F = FieldsOf<TagRec>;
    // This overload exists only for tags with an `ext` member; Cloud and BigData match the exact
    // overloads below instead.
    static_assert(F::comm < F::ext, "fields go out by number");
    // With a mask of 0 the nested body is empty, yet the tag and a zero length still go out, two
    // bytes for fields below 16.
    o.nested(F::comm, [&] { walk_masked(mask.first, tag.comm, o); });
    o.nested(F::ext, [&] { walk_masked(mask.second, tag.ext, o); });
}

// Cloud and big data: one property set under mask.first.
template <class Out>
void walk_tag(const MaskInfo& mask, const CloudTagInfo& tag, Out& o) {
    o.nested(FieldsOf<CloudTagInfo>::cloudtagprop, [&] { walk_masked(mask.first, tag.cloudtagprop, o); });
}

template <class Out>
void walk_tag(const MaskInfo& mask, const BigDataTagInfo& tag, Out& o) {
    o.nested(FieldsOf<BigDataTagInfo>::bigdatatagprop,
             [&] { walk_masked(mask.first, tag.bigdatatagprop, o); });
}

template <class Rec, class Out>
void walk_masked_tags(const Rec& rec, Out& o) {
    using F = FieldsOf<Rec>;
    static_assert(F::mask < F::member, "fields go out by number");
    o.nested(F::mask, [&] { walk(rec.mask, o); });
    // The mask goes out once, then each tag as its own repeated member entry; an empty list leaves
    // only the mask.
    for (const auto& tag : rec.member) o.nested(F::member, [&] { walk_tag(rec.mask, tag, o); });
}

// HasNodename detects whether a one-tag record has a `nodename` member; only such records write
// it.
template <class Rec, class = void>
struct HasNodename : std::false_type {};
template <class Rec>
struct HasNodename<Rec, std::void_t<decltype(std::declval<Rec&>().nodename)>> : std::true_type {};

template <class Rec, class Out>
void walk_masked_one(const Rec& rec, Out& o) {
    using F = FieldsOf<Rec>;
    static_assert(F::mask < F::tag, "fields go out by number");
    if constexpr (HasNodename<Rec>::value) {
        static_assert(F::nodename < F::mask, "fields go out by number");
        // The node name crosses as `raw`, so no charset conversion is applied, and it precedes the
        // mask by field number.
        o.raw(F::nodename, rec.nodename);
    }
    o.nested(F::mask, [&] { walk(rec.mask, o); });
    o.nested(F::tag, [&] { walk_tag(rec.mask, rec.tag, o); });
}

#define TZ_WALK_MASKED(K)                                   \
    template <class Out>                                    \
    void walk(const MaskedTags##K##Info& rec, Out& o) {     \
        walk_masked_tags(rec, o);                           \
    }                                                       \
    template <class Out>                                    \
    void walk(const MaskedTagOne##K##Info& rec, Out& o) {   \
        walk_masked_one(rec, o);                            \
    }
// Each kind gets walks for both the list record and the single-tag record.
TZ_WALK_MASKED(Pt)
TZ_WALK_MASKED(Am)
TZ_WALK_MASKED(St)
TZ_WALK_MASKED(Ca)
TZ_WALK_MASKED(Spc)
TZ_WALK_MASKED(Cloud)
TZ_WALK_MASKED(BigData)
#undef TZ_WALK_MASKED

// ---- frames ----

// Measures `body`, then writes it behind the Header; `body(out)` runs the walk.
template <class Body>
bool write_frame(const FrameHeader& header, const Body& body, Bytes& out) {
    Sizer sizer;
    body(sizer);
    // On a null result the walk never runs and `out` gets no body.
    uint8_t* at = begin_frame(header, sizer.size(), out);
    if (at == nullptr) return false;
    // The Writer reads the Sizer's nested sizes and text views through pointers, so the Sizer must
    // live until the second walk ends, and `body` must visit exactly what it visited before.
    Writer writer(sizer, at);
    body(writer);
    return true;
}

template <class R>
bool body_frame(const FrameHeader& header, const R& rec, Bytes& out) {
    return write_frame(header, [&](auto& o) { walk(rec, o); }, out);
}

template <class R>
bool list_frame(const FrameHeader& header, int member_field, const std::vector<R>& in, Bytes& out) {
    return write_frame(
        header,
        [&](auto& o) {
            // Each element becomes one `member_field` entry; an empty vector gives an empty body.
            for (const R& e : in) o.nested(member_field, [&] { walk(e, o); });
        },
        out);
}

}  // namespace codec_wire

// This defines the global entry points that WireForm.h declares, once per WireForms.def entry.
#define TZ_WIRE_ENTRY(R)                                                               \
    bool encode_wire_body_frame(const FrameHeader& header, const R& rec, Bytes& out) { \
        return codec_wire::body_frame(header, rec, out);                               \
    }                                                                                  \
    bool encode_wire_list_frame(const FrameHeader& header, int member_field,           \
                                const std::vector<R>& in, Bytes& out) {                \
        return codec_wire::list_frame(header, member_field, in, out);                  \
    }

#define TZ_WIRE_FORM(R, M) TZ_WIRE_ENTRY(R)
// Encode-only entries get the same encoders; no decoders are defined here.
#define TZ_WIRE_FORM_ENCODE_ONLY(R, M) TZ_WIRE_ENTRY(R)
#include "Common/Codec/WireForms.def"
#undef TZ_WIRE_ENTRY
