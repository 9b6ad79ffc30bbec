// Converters of the tag property records (family Props of Records.def):
// masked towards the wire, present fields from it.
#include "Common/Codec/Converters.h"

#include "Common/Codec/ConverterMacros.h"

// Each property row expands TZ_MASKED with its bit, and the bit, tested against mask, governs that
// field. A TZ_PD default plays no part towards the wire.
#define TZ_P(T, n, mf, kind, bit) TZ_MASKED(kind, n, mf, bit)
#define TZ_PD(T, n, mf, kind, bit, value) TZ_MASKED(kind, n, mf, bit)
#define TZ_REC(R, M, family, ...) TZ_MASKED_##family(R, M, __VA_ARGS__)
// Only Props records get to_message_masked; the other families expand to nothing. Clearing first
// means a field whose bit is not in mask stays absent rather than keeping an old value.
#define TZ_MASKED_Props(R, M, ...)                                    \
    void to_message_masked(int64_t mask, const R& r, proto::M& m) {   \
        m.Clear();                                                    \
        __VA_ARGS__                                                   \
    }
#define TZ_MASKED_All(R, M, ...)
#define TZ_MASKED_Present(R, M, ...)
#define TZ_MASKED_Custom(R, M, ...)
#define TZ_MASKED_Extern(R, M, ...)
#include "Common/Codec/Records.def"
#undef TZ_P
#undef TZ_PD
#undef TZ_REC

#define TZ_P(T, n, mf, kind, bit) TZ_FROM_##kind(T, n, mf)
#define TZ_PD(T, n, mf, kind, bit, value) TZ_FROM_##kind(T, n, mf)
#define TZ_REC(R, M, family, ...) TZ_FROM_REC_##family(R, M, __VA_ARGS__)
// After reset() restores the defaults, including the TZ_PD values, a property is taken only when
// its field is present.
#define TZ_FROM_REC_Props(R, M, ...)                            \
    void from_message(const proto::M& m, R& r) {                \
        [[maybe_unused]] constexpr bool kAllFields = false;     \
        r.reset();                                              \
        __VA_ARGS__                                             \
    }
#define TZ_FROM_REC_All(R, M, ...)
#define TZ_FROM_REC_Present(R, M, ...)
#define TZ_FROM_REC_Custom(R, M, ...)
#define TZ_FROM_REC_Extern(R, M, ...)
#include "Common/Codec/Records.def"
#undef TZ_P
#undef TZ_PD
#undef TZ_REC

// The four properties of a common-prop list member are written unconditionally, with no mask;
// every other field of CommTagProp stays absent after Clear.
void to_message_common_prop_out(const CommTagPropInfo& r, proto::CommTagProp& m) {
    m.Clear();
    m.set_tag_name(codec_text_to_wire(r.tag_name));
    m.set_desc(codec_text_to_wire(r.desc));
    m.set_tag_id(r.tag_id);
    m.set_tag_type(r.tag_type);
}

// The record is reset first, so a property the message lacks keeps the record default and fields
// outside these four are never filled.
void from_message_common_prop_out(const proto::CommTagProp& m, CommTagPropInfo& r) {
    r.reset();
    if (m.has_tag_name()) r.tag_name = codec_text_from_wire(m.tag_name());
    if (m.has_desc()) r.desc = codec_text_from_wire(m.desc());
    if (m.has_tag_id()) r.tag_id = m.tag_id();
    if (m.has_tag_type()) r.tag_type = m.tag_type();
}
