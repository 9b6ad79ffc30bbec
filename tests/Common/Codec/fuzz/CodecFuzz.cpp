// libFuzzer target over the general-protocol decoders.
//
// Every input is a frame. The family decoders see it as it is; when its Header parses,
// the decoders of the command that it names (or, for a number without command, of the
// command at that position in the table) see it too. Whatever decodes must survive a
// second round: encode(decode(frame)) is a fixed point of encode(decode(.)). The body
// also goes to the direct decoders of a few records: what they take must be what
// protobuf's parser and from_message make of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Codec/Commands.h"
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"

namespace {

// Aborts on a failed check, which libFuzzer reports as a crash with the input that caused it;
// unlike assert, it is not compiled out under NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

// dec(frame) -> value; enc(value) -> f2; dec(f2) -> value2 must succeed; enc(value2) == f2.
template <class T, class Dec, class Enc>
void fixed_point(const uint8_t* d, uint32_t n, Dec dec, Enc enc) {
    // Input that does not decode is ignored; only frames the decoder accepts are held to the round
    // trip.
    T first{};
    if (dec(d, n, first) != 0) return;
    Bytes f2;
    enc(first, f2);
    T second{};
    // The first encode may normalise the input, for example a field sent twice (last wins) is
    // written once, so the frame it writes must decode again.
    require(dec(f2.data(), static_cast<uint32_t>(f2.size()), second) == 0);
    Bytes f3;
    enc(second, f3);
    // f3 is compared with f2, not with the input: only the encoder's own form has to reproduce
    // itself.
    require(f2 == f3);
}

// For decoders without a value to re-encode: they only run, so that a crash or sanitizer report is
// still caught.
template <class Dec>
void plain(const uint8_t* d, uint32_t n, Dec dec) {
    (void)dec(d, n);
}

// Records compared field by field with floating fields by their bits: a NaN that
// both sides decode alike is the same value, though it never equals itself.
template <class F>
bool same_bits(F a, F b) {
    // Compares bytes: a NaN that both sides decode alike counts as the same, and 0.0 and -0.0
    // count as different.
    static_assert(std::is_floating_point_v<F>);
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(float a, float b) { return same_bits(a, b); }
bool same(double a, double b) { return same_bits(a, b); }
// Declared before any body so that records holding other records or vectors of them can compare
// them, whatever their order in Records.def.
#define TZ_REC(R, M, family, ...) bool same(const R& a, const R& b);
#include "Common/Codec/Records.def"
#undef TZ_REC
// Integers, bools, strings and Bytes compare with ==; the float, double and record overloads are
// exact matches and the vector template is more specialised, so each wins over this one.
template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
// Each field adds "&& same(a.name, b.name)", so a record's body becomes "return true && ..."; a
// record with no fields compares equal.
#define TZ_F(T, name, mf, kind) &&same(a.name, b.name)
#define TZ_FD(T, name, mf, kind, value) &&same(a.name, b.name)
#define TZ_P(T, name, mf, kind, bit) &&same(a.name, b.name)
#define TZ_PD(T, name, mf, kind, bit, value) &&same(a.name, b.name)
#define TZ_REC(R, M, family, ...) \
    bool same(const R& a, const R& b) { return true __VA_ARGS__; }
#include "Common/Codec/Records.def"
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD
#undef TZ_REC

template <class M, class R>
void same_as_message(const uint8_t* body, size_t len) {
    // Only a body the direct decoder accepts is checked: it may refuse bodies and leave them to
    // the parser.
    R direct;
    if (!decode_wire_body(body, len, direct)) return;
    M msg;
    // ParsePartialFromArray followed by IsInitialized refuses a body that lacks a required field,
    // which the direct decoder must refuse as well.
    require(msg.ParsePartialFromArray(body, static_cast<int>(len)) && msg.IsInitialized());
    R via;
    from_message(msg, via);
    require(same(via, direct));
}

template <class VecM, class R>
void list_same_as_message(const uint8_t* body, size_t len) {
    std::vector<R> direct;
    // The direct list starts empty, so its size is exactly the member count it read.
    if (!decode_wire_list(body, len, WireFields<VecM>::member, direct)) return;
    VecM msg;
    require(msg.ParsePartialFromArray(body, static_cast<int>(len)) && msg.IsInitialized());
    // The counts must match before the members are compared one by one.
    require(static_cast<size_t>(msg.member_size()) == direct.size());
    for (int i = 0; i < msg.member_size(); ++i) {
        R via;
        from_message(msg.member(i), via);
        require(same(via, direct[static_cast<size_t>(i)]));
    }
}

// The same body goes to every decoder below; most refuse most bodies, and each one that accepts is
// checked against the parser.
void direct_decoders(const uint8_t* body, size_t len) {
    list_same_as_message<proto::VecMaskedTagOnePt, MaskedTagOnePtInfo>(body, len);
    list_same_as_message<proto::VecString, std::string>(body, len);
    same_as_message<proto::MaskedTagsSpc, MaskedTagsSpcInfo>(body, len);
    same_as_message<proto::MaskedTagOneBigData, MaskedTagOneBigDataInfo>(body, len);
    same_as_message<proto::Collector, CollectorInfo>(body, len);
    same_as_message<proto::TagQueryCondition, TagQueryConditionInfo>(body, len);
    same_as_message<proto::TagQueryTagsBasicInfoByNameIn, TagQueryTagsBasicInfoByNameInInfo>(body, len);
    same_as_message<proto::DigitalSetFull, DigitalSetFullInfo>(body, len);
    same_as_message<proto::SingleUint32, uint32_t>(body, len);
}

// A command number and the function that runs its decoders over the whole frame.
struct Command {
    int32_t number;
    void (*run)(const uint8_t*, uint32_t);
};

}  // namespace

// Request kinds: Hdr and Own add nothing here, the U32, Str and Vec kinds round-trip as uint32_t,
// std::string and std::vector<T>, and each encoder is called with val 0.
#define TZ_REQ_F_Hdr(N, M, T)
#define TZ_REQ_F_Body(N, M, T) \
    fixed_point<T>(d, n, &decode_request_##N, [](const T& v, Bytes& o) { encode_request_##N(0, v, o); });
#define TZ_REQ_F_BodyV TZ_REQ_F_Body
#define TZ_REQ_F_U32(N, M, T) TZ_REQ_F_Body(N, M, uint32_t)
#define TZ_REQ_F_U32Ref TZ_REQ_F_U32
#define TZ_REQ_F_U32Z TZ_REQ_F_U32
#define TZ_REQ_F_Str(N, M, T) TZ_REQ_F_Body(N, M, std::string)
#define TZ_REQ_F_Vec(N, M, T) TZ_REQ_F_Body(N, M, std::vector<T>)
#define TZ_REQ_F_VecV TZ_REQ_F_Vec
#define TZ_REQ_F_Own(N, M, T)

// Reply kinds: header-only replies only run; AlwaysVecOL's encoder takes the output before the
// value, so it gets its own lambda.
#define TZ_REP_F_Hdr(N, M, T) plain(d, n, &decode_reply_##N);
#define TZ_REP_F_Body(N, M, T) \
    fixed_point<T>(d, n, &decode_reply_##N, [](const T& v, Bytes& o) { encode_reply_##N(0, v, o); });
#define TZ_REP_F_U32(N, M, T) TZ_REP_F_Body(N, M, uint32_t)
#define TZ_REP_F_U32Req TZ_REP_F_U32
#define TZ_REP_F_U32ReqZ TZ_REP_F_U32
#define TZ_REP_F_I32Req(N, M, T) TZ_REP_F_Body(N, M, int32_t)
#define TZ_REP_F_Str(N, M, T) TZ_REP_F_Body(N, M, std::string)
#define TZ_REP_F_Vec(N, M, T) TZ_REP_F_Body(N, M, std::vector<T>)
#define TZ_REP_F_AlwaysVecOL(N, M, T) \
    fixed_point<std::vector<T>>(d, n, &decode_reply_##N, [](const std::vector<T>& v, Bytes& o) { encode_reply_##N(0, o, v); });
#define TZ_REP_F_AlwaysVecLO(N, M, T) TZ_REP_F_Body(N, M, std::vector<T>)
#define TZ_REP_F_AlwaysBody(N, M, T) TZ_REP_F_Body(N, M, T)
#define TZ_REP_F_Raw(N, M, T) TZ_REP_F_Body(N, M, Bytes)
#define TZ_REP_F_Own(N, M, T)

// One entry per CommandTable.def row, then hand-written entries for decoders whose signatures
// fixed_point cannot take.
static const Command kCommands[] = {
#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) \
    {N, [](const uint8_t* d, uint32_t n) { TZ_REQ_F_##RQ(N, RQM, RQT) TZ_REP_F_##RP(N, RPM, RPT) }},
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD
    {159, [](const uint8_t* d, uint32_t n) {
         fixed_point<std::vector<DsStateInfoRecord>>(d, n, &decode_reply_159_ds_state,
             [](const std::vector<DsStateInfoRecord>& v, Bytes& o) { encode_reply_159_ds_state(0, v, o); });
     }},
    {358, [](const uint8_t* d, uint32_t n) {
         std::string user;
         std::vector<FilterItemInfo> filters;
         // The decoder fills two outputs, so the fixed_point steps are written out here; the
         // second decode reuses user and filters and must overwrite them.
         if (decode_request_358(d, n, user, filters) != 0) return;
         Bytes f2, f3;
         encode_request_358(0, user, filters, f2);
         require(decode_request_358(f2.data(), static_cast<uint32_t>(f2.size()), user, filters) == 0);
         encode_request_358(0, user, filters, f3);
         require(f2 == f3);
         int32_t value = 0;
         (void)decode_reply_358(d, n, value);
     }},
    {359, [](const uint8_t* d, uint32_t n) {
         std::string user;
         TagQueryTagsCondInInfo cond;
         // The decoder takes cond before user, the encoder user before cond.
         if (decode_request_359(d, n, cond, user) != 0) return;
         Bytes f2, f3;
         encode_request_359(0, user, cond, f2);
         require(decode_request_359(f2.data(), static_cast<uint32_t>(f2.size()), cond, user) == 0);
         encode_request_359(0, user, cond, f3);
         require(f2 == f3);
     }},
    {451, [](const uint8_t* d, uint32_t n) {
         fixed_point<int32_t>(d, n, &decode_reply_451, [](const int32_t& v, Bytes& o) { encode_reply_451(0, v, o); });
     }},
};

// The number of entries, used to pick an entry for command numbers that have none.
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 1 MiB (1048576 bytes) are skipped, so size fits in the uint32_t below.
    if (size > 1u << 20) return 0;
    const auto n = static_cast<uint32_t>(size);
    // These run before the Header is checked, so malformed frames reach them too.
    FrameHeader header;
    (void)decode_header_reply(data, n);
    int32_t val = 0;
    Bytes raw;
    (void)decode_raw_body_frame(data, n, val, raw);
    // From here the Header has parsed, so the prefix and Header lie inside the input and size -
    // behind does not wrap.
    if (decode_header_frame(data, n, header) != 0) return 0;
    const size_t behind = kFramePrefixSize + static_cast<size_t>(read_frame_length(data));
    direct_decoders(data + behind, size - behind);

    bool named = false;
    // Every entry with the number runs, so a number with both a table row and a hand-written entry
    // runs both.
    for (const Command& c : kCommands) {
        if (c.number == header.cmd) {
            c.run(data, n);
            named = true;
        }
    }
    // The cast lets negative numbers index as well: with 40 entries, cmd 1000 runs entry 0 and cmd
    // -1 (4294967295) runs entry 15.
    if (!named) kCommands[static_cast<uint32_t>(header.cmd) % kCommandCount].run(data, n);
    return 0;
}
