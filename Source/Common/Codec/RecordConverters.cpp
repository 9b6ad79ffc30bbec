// Converters of the plain values and of the All and Present families,
// expanded from Records.def.
#include "Common/Codec/Converters.h"

#include "Common/Codec/ConverterMacros.h"
#include "Common/LinkMonitor/Heartbeat.h"

void to_message(uint32_t value, proto::SingleUint32& msg) {
    msg.Clear();
    msg.set_value(value);
}

// The value is read unconditionally, so an absent field gives the field's default.
void from_message(const proto::SingleUint32& msg, uint32_t& value) { value = msg.value(); }

void to_message(int32_t value, proto::SingleInt32& msg) {
    msg.Clear();
    msg.set_value(value);
}

// The heartbeat's converter: one conversion of this wrapper in the system.
void from_message(const proto::SingleInt32& msg, int32_t& value) { single_int32_to_int(msg, value); }

void to_message(const std::string& text, proto::SingleString& msg) {
    msg.Clear();
    msg.set_value(codec_text_to_wire(text));
}

// Text goes through the codec's wire conversion in both directions.
void from_message(const proto::SingleString& msg, std::string& text) {
    text = codec_text_from_wire(msg.value());
}

// to_message: every field.
#define TZ_F(T, n, mf, kind) TZ_TO_##kind(n, mf)
// A TZ_FD default plays no part towards the wire: the field's current value is written like any
// other.
#define TZ_FD(T, n, mf, kind, value) TZ_TO_##kind(n, mf)
// Each record expands by its family. All, Present and Extern get a to_message that clears the
// message and sets every field. Props and Custom produce nothing here, and since their macros drop
// their arguments unexpanded, their TZ_P rows need no definition in this pass.
#define TZ_REC(R, M, family, ...) TZ_TO_##family(R, M, __VA_ARGS__)
#define TZ_TO_BODY(R, M, ...)                    \
    void to_message(const R& r, proto::M& m) {   \
        m.Clear();                               \
        __VA_ARGS__                              \
    }
#define TZ_TO_All TZ_TO_BODY
#define TZ_TO_Present TZ_TO_BODY
#define TZ_TO_Props(R, M, ...)
#define TZ_TO_Custom(R, M, ...)
#define TZ_TO_Extern TZ_TO_BODY
#include "Common/Codec/Records.def"
#undef TZ_F
#undef TZ_FD
#undef TZ_REC

// from_message: reset, then all fields or the present ones.
#define TZ_F(T, n, mf, kind) TZ_FROM_##kind(T, n, mf)
// The TZ_FD default is restored by r.reset() before any field is read, so the value argument is
// not needed here either.
#define TZ_FD(T, n, mf, kind, value) TZ_FROM_##kind(T, n, mf)
#define TZ_REC(R, M, family, ...) TZ_FROM_REC_##family(R, M, __VA_ARGS__)
// kAllFields is seen by each field's TZ_FROM_<kind> expansion: true for All, where every field is
// taken, false for Present, where only present fields are.
#define TZ_FROM_BODY(R, M, all, ...)                         \
    void from_message(const proto::M& m, R& r) {             \
        [[maybe_unused]] constexpr bool kAllFields = all;    \
        r.reset();                                           \
        __VA_ARGS__                                          \
    }
#define TZ_FROM_REC_All(R, M, ...) TZ_FROM_BODY(R, M, true, __VA_ARGS__)
#define TZ_FROM_REC_Present(R, M, ...) TZ_FROM_BODY(R, M, false, __VA_ARGS__)
#define TZ_FROM_REC_Props(R, M, ...)
#define TZ_FROM_REC_Custom(R, M, ...)
// Extern records, whose struct Records.h does not declare, are read like All.
#define TZ_FROM_REC_Extern TZ_FROM_REC_All
#include "Common/Codec/Records.def"
