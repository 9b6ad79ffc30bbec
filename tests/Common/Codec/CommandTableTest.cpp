// Every command of the general protocol, expanded from the command table: requests and
// replies (success, an error code, empty lists) encode and decode back to equal values,
// with the Header fields checked on every frame.
#include <gtest/gtest.h>

#include "Common/Codec/Commands.h"
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"
#include "Common/LinkMonitor/Heartbeat.h"
#include "Common/Codec/CodecSamples.h"

using codec_samples::sample;
using codec_samples::sample_list;

namespace {

// kVal is a non-zero val, so an echoed val can be told apart from the 0 of a successful reply.
// kError is a non-zero server code.
constexpr int32_t kVal = 7;
constexpr int32_t kError = 5;

// The frame is {0, cmd, val, body_size} with body_size the bytes behind the Header.
void expect_header(const Bytes& f, int32_t cmd, int32_t val, bool with_body) {
    FrameHeader h;
    // The header must decode cleanly before its fields mean anything.
    ASSERT_EQ(0u, decode_header_frame(f.data(), static_cast<uint32_t>(f.size()), h));
    EXPECT_EQ(0, h.proto_class);
    EXPECT_EQ(cmd, h.cmd);
    EXPECT_EQ(val, h.val);
    // A 4-byte length prefix precedes a header of read_frame_length bytes, so the rest of the
    // frame is body. For example, a 40-byte frame whose length reads 16 leaves 40 - 4 - 16 = 20
    // bytes, which must equal body_size.
    const size_t behind = f.size() - 4 - static_cast<size_t>(read_frame_length(f.data()));
    EXPECT_EQ(behind, static_cast<size_t>(h.body_size));
    EXPECT_EQ(with_body, h.body_size > 0);
}

uint32_t size_of(const Bytes& f) { return static_cast<uint32_t>(f.size()); }

// Builds a bare header with proto class 0, used to hand decoders a frame that lacks its body.
Bytes header_only(int32_t cmd, int32_t val) {
    Bytes f;
    encode_header_reply(0, cmd, val, f);
    return f;
}

// ---- requests ----

template <class M, class T, class Enc, class Dec>
void check_body_request(int32_t cmd, Enc enc, Dec dec) {
    // The sample is the reflection-filled record, the same value the golden-frame tool uses.
    const T s = sample<M, T>();
    Bytes f;
    enc(kVal, s, f);
    expect_header(f, cmd, kVal, true);
    T got{};
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
}

template <class Enc, class Dec>
void check_u32_request(int32_t cmd, Enc enc, Dec dec, bool zeroing) {
    Bytes f;
    // The value has its top bit set, so a round trip through a signed 32-bit integer would show.
    enc(kVal, 0xFFFFFFF0u, f);
    expect_header(f, cmd, kVal, true);
    uint32_t got = 0;
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_EQ(0xFFFFFFF0u, got);
    // The value must be there.
    got = 99;
    const Bytes empty = header_only(cmd, kVal);
    // A header-only frame lacks the required value and must be rejected.
    EXPECT_EQ(ERR_REPLY_TOO_SHORT, dec(empty.data(), size_of(empty), got));
    EXPECT_EQ(zeroing ? 0u : 99u, got);
}

template <class VecM, class E, class Enc, class Dec>
void check_list_request(int32_t cmd, Enc enc, Dec dec) {
    // Two members, so order and count both matter.
    const std::vector<E> s = sample_list<VecM, E>();
    Bytes f;
    enc(kVal, s, f);
    expect_header(f, cmd, kVal, true);
    std::vector<E> got;
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_EQ(s.size(), got.size());
    EXPECT_TRUE(s == got);
    // An empty list travels header-only and decodes to an empty list.
    enc(kVal, std::vector<E>{}, f);
    expect_header(f, cmd, kVal, false);
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
}

template <class Enc>
void check_header_request(int32_t cmd, Enc enc) {
    Bytes f;
    enc(kVal, f);
    expect_header(f, cmd, kVal, false);
}

// ---- replies ----

template <class Enc, class Dec>
void check_header_reply(int32_t cmd, Enc enc, Dec dec) {
    Bytes f;
    // A header-only reply carries its status in val, and the decoder returns that status.
    enc(0, f);
    expect_header(f, cmd, 0, false);
    EXPECT_EQ(0u, dec(f.data(), size_of(f)));
    enc(kError, f);
    expect_header(f, cmd, kError, false);
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f)));
}

// Standard shape with one body; `required`: the decoder needs the body.
template <class M, class T, class Enc, class Dec>
void check_body_reply(int32_t cmd, Enc enc, Dec dec, bool required, bool zeroing = false) {
    const T s = sample<M, T>();
    Bytes f;
    enc(0, s, f);
    expect_header(f, cmd, 0, true);
    T got{};
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
    // An error goes header-only; every decoder hands the server's code on.
    enc(kError, s, f);
    expect_header(f, cmd, kError, false);
    T kept = got;
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    // On error the decoder either resets the output to T{} (zeroing) or leaves the previously
    // decoded value, kept, untouched.
    EXPECT_TRUE((zeroing ? T{} : kept) == got);
    // Success without the body that it must carry.
    const Bytes empty = header_only(cmd, 0);
    // `required` decides whether a success reply without a body is ERR_REPLY_TOO_SHORT or is
    // accepted with 0.
    EXPECT_EQ(required ? ERR_REPLY_TOO_SHORT : 0u, dec(empty.data(), size_of(empty), got));
}

template <class VecM, class E, class Enc, class Dec>
void check_list_reply(int32_t cmd, Enc enc, Dec dec) {
    const std::vector<E> s = sample_list<VecM, E>();
    Bytes f;
    enc(0, s, f);
    expect_header(f, cmd, 0, true);
    std::vector<E> got;
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
    enc(kError, s, f);
    expect_header(f, cmd, kError, false);
    // An error reply clears a list that held two members.
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
    // Filling got first shows that an empty success reply also clears the list rather than leaving
    // old members.
    got = s;
    enc(0, std::vector<E>{}, f);
    expect_header(f, cmd, 0, false);
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
}

// Always-body lists: val is the caller's value, error or not.
template <class VecM, class E, class Enc, class Dec>
void check_always_list_reply(int32_t cmd, Enc enc, Dec dec) {
    const std::vector<E> s = sample_list<VecM, E>();
    Bytes f;
    // These replies keep their body even with an error: the decoder returns kError and still fills
    // the list.
    enc(kError, s, f);
    expect_header(f, cmd, kError, true);
    std::vector<E> got;
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
    enc(0, s, f);
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
    // With an empty list, even an error reply is header-only.
    enc(kError, std::vector<E>{}, f);
    expect_header(f, cmd, kError, false);
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
}

template <class M, class T, class Enc, class Dec>
void check_always_body_reply(int32_t cmd, Enc enc, Dec dec) {
    const T s = sample<M, T>();
    Bytes f;
    enc(kError, s, f);
    expect_header(f, cmd, kError, true);
    T got{};
    // Both the error code and the body must arrive.
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    EXPECT_TRUE(s == got);
}

template <class Enc, class Dec>
void check_raw_reply(int32_t cmd, Enc enc, Dec dec) {
    // The bytes include a 0 and 0xFF, so the body must be handled as counted bytes, not as a C
    // string.
    const Bytes s = {'a', 'b', 'c', 0, 0xFF};
    Bytes f;
    enc(0, s, f);
    expect_header(f, cmd, 0, true);
    Bytes got;
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_EQ(s, got);
    enc(kError, s, f);
    expect_header(f, cmd, kError, false);
    EXPECT_EQ(static_cast<uint32_t>(kError), dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
    // An empty success reply is header-only and decodes to no bytes.
    got = s;
    enc(0, Bytes{}, f);
    expect_header(f, cmd, 0, false);
    EXPECT_EQ(0u, dec(f.data(), size_of(f), got));
    EXPECT_TRUE(got.empty());
}

// Adapters from the table's argument orders to (val, input, out).
template <class Fn>
auto list_last(Fn fn) {
    // Some of the table's encoders take (val, out, in); this adapter turns them into the (val, in,
    // out) order that the checks call.
    return [fn](int32_t val, const auto& in, Bytes& out) { fn(val, out, in); };
}

}  // namespace

// Each request kind of the table maps to a check. Str uses the SingleString sample of std::string,
// U32Z expects a failed decode to zero the output, and Own rows are tested by hand below.
#define TZ_REQ_CHECK_Hdr(N, M, T) check_header_request(N, &encode_request_##N);
#define TZ_REQ_CHECK_Body(N, M, T) check_body_request<proto::M, T>(N, &encode_request_##N, &decode_request_##N);
#define TZ_REQ_CHECK_BodyV(N, M, T) TZ_REQ_CHECK_Body(N, M, T)
#define TZ_REQ_CHECK_U32(N, M, T) check_u32_request(N, &encode_request_##N, &decode_request_##N, false);
#define TZ_REQ_CHECK_U32Ref(N, M, T) TZ_REQ_CHECK_U32(N, M, T)
#define TZ_REQ_CHECK_U32Z(N, M, T) check_u32_request(N, &encode_request_##N, &decode_request_##N, true);
#define TZ_REQ_CHECK_Str(N, M, T) TZ_REQ_CHECK_Body(N, SingleString, std::string)
#define TZ_REQ_CHECK_Vec(N, M, T) check_list_request<proto::M, T>(N, &encode_request_##N, &decode_request_##N);
#define TZ_REQ_CHECK_VecV(N, M, T) TZ_REQ_CHECK_Vec(N, M, T)
#define TZ_REQ_CHECK_Own(N, M, T)

// Among the reply kinds, U32 takes an optional body and U32Req a required one, and U32ReqZ also
// expects zeroing on error. AlwaysVecOL needs list_last, while AlwaysVecLO already matches the
// check's argument order.
#define TZ_REP_CHECK_Hdr(N, M, T) check_header_reply(N, &encode_reply_##N, &decode_reply_##N);
#define TZ_REP_CHECK_Body(N, M, T) check_body_reply<proto::M, T>(N, &encode_reply_##N, &decode_reply_##N, false);
#define TZ_REP_CHECK_U32(N, M, T) TZ_REP_CHECK_Body(N, SingleUint32, uint32_t)
#define TZ_REP_CHECK_U32Req(N, M, T) \
    check_body_reply<proto::SingleUint32, uint32_t>(N, &encode_reply_##N, &decode_reply_##N, true);
#define TZ_REP_CHECK_U32ReqZ(N, M, T) \
    check_body_reply<proto::SingleUint32, uint32_t>(N, &encode_reply_##N, &decode_reply_##N, true, true);
#define TZ_REP_CHECK_I32Req(N, M, T) \
    check_body_reply<proto::SingleInt32, int32_t>(N, &encode_reply_##N, &decode_reply_##N, true);
#define TZ_REP_CHECK_Str(N, M, T) TZ_REP_CHECK_Body(N, SingleString, std::string)
#define TZ_REP_CHECK_Vec(N, M, T) check_list_reply<proto::M, T>(N, &encode_reply_##N, &decode_reply_##N);
#define TZ_REP_CHECK_AlwaysVecOL(N, M, T) \
    check_always_list_reply<proto::M, T>(N, list_last(&encode_reply_##N), &decode_reply_##N);
#define TZ_REP_CHECK_AlwaysVecLO(N, M, T) \
    check_always_list_reply<proto::M, T>(N, &encode_reply_##N, &decode_reply_##N);
#define TZ_REP_CHECK_AlwaysBody(N, M, T) \
    check_always_body_reply<proto::M, T>(N, &encode_reply_##N, &decode_reply_##N);
#define TZ_REP_CHECK_Raw(N, M, T) check_raw_reply(N, &encode_reply_##N, &decode_reply_##N);
#define TZ_REP_CHECK_Own(N, M, T)

// Each row of CommandTable.def becomes a test CommandRoundTrip.CmdN that checks its request kind
// and then its reply kind.
#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) \
    TEST(CommandRoundTrip, Cmd##N) { TZ_REQ_CHECK_##RQ(N, RQM, RQT) TZ_REP_CHECK_##RP(N, RPM, RPT) }
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD

// ---- the hand-written commands ----

TEST(CommandRoundTrip, SecondReplyOf159CarriesDigitalSetStates) {
    // Command 159 has a second reply shape, a list of digital set states, with its own encoder and
    // decoder.
    check_list_reply<proto::VecDsStateInfo, DsStateInfoRecord>(159, &encode_reply_159_ds_state,
                                                               &decode_reply_159_ds_state);
}

TEST(CommandRoundTrip, Cmd358CarriesUserNameAndFilters) {
    const auto filters = sample_list<proto::VecFilterItem, FilterItemInfo>();
    Bytes f;
    // The request carries the user name together with the two filter members.
    encode_request_358(kVal, "operator", filters, f);
    expect_header(f, 358, kVal, true);
    std::string user;
    std::vector<FilterItemInfo> got;
    EXPECT_EQ(0u, decode_request_358(f.data(), size_of(f), user, got));
    EXPECT_EQ("operator", user);
    EXPECT_TRUE(filters == got);
}

TEST(CommandRoundTrip, Cmd359CarriesUserNameAndCondition) {
    const auto cond = sample<proto::TagQueryTagsCondIn, TagQueryTagsCondInInfo>();
    Bytes f;
    encode_request_359(kVal, "operator", cond, f);
    expect_header(f, 359, kVal, true);
    std::string user;
    TagQueryTagsCondInInfo got;
    // The decoder takes the condition before the user name, which is the reverse of the encoder's
    // order.
    EXPECT_EQ(0u, decode_request_359(f.data(), size_of(f), got, user));
    EXPECT_EQ("operator", user);
    EXPECT_TRUE(cond == got);
}

TEST(CommandRoundTrip, Cmd451IsTheHeartbeat) {
    Bytes f;
    // Command 451 must produce the same bytes as the heartbeat request for the same val, with no
    // body.
    encode_request_451(3, f);
    Bytes hb;
    encode_heartbeat_request(3, hb);
    EXPECT_EQ(hb, f);
    expect_header(f, 451, 3, false);

    // Its reply must carry an int32 body.
    check_body_reply<proto::SingleInt32, int32_t>(451, &encode_reply_451, &decode_reply_451, true);
}

TEST(CommandRoundTrip, CommandNumberFromTheCaller) {
    const std::vector<std::string> texts = {"a", "", "c"};
    // These encoders take the command number as an argument, and expect_header proves that the
    // number reaches the frame.
    const auto enc_req = [](int32_t val, const std::vector<std::string>& in, Bytes& out) {
        encode_string_list_request(val, 229, in, out);
    };
    check_list_request<proto::VecString, std::string>(229, enc_req, &decode_string_list_request);
    const auto enc_strs = [](int32_t error, const std::vector<std::string>& in, Bytes& out) {
        encode_string_list_reply(1234, error, in, out);
    };
    check_list_reply<proto::VecString, std::string>(1234, enc_strs, &decode_string_list_reply);
    const auto enc_ints = [](int32_t error, const std::vector<int32_t>& in, Bytes& out) {
        encode_int32_list_reply(77, error, in, out);
    };
    check_list_reply<proto::VecInt32, int32_t>(77, enc_ints, &decode_int32_list_reply);
}
