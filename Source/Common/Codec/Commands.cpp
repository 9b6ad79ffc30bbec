// Per-command functions, expanded from CommandTable.def by shape.
#include "Common/Codec/Commands.h"

#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"
#include "Common/LinkMonitor/Heartbeat.h"

namespace {

// Every frame built or named here carries this protocol class.
constexpr int32_t kGeneral = 0;  // Header.proto_class of the general protocol

// Reply result: the decode status, else the server's code.
uint32_t reply_result(uint32_t rc, int32_t val) { return rc != 0 ? rc : static_cast<uint32_t>(val); }

// Reply result of a body-required decoder: the server sends its errors header-only, so a
// missing body with a non-zero val is the server's code, not a short frame.
uint32_t required_reply_result(uint32_t rc, int32_t val) {
    // For example, a header-only reply with val 7 returns 7. With val 0, a missing body is still a
    // short frame and returns ERR_REPLY_TOO_SHORT.
    if (rc == ERR_REPLY_TOO_SHORT && val != 0) return static_cast<uint32_t>(val);
    // The decode status takes priority. Only a clean decode lets the header's val through as the
    // result.
    return reply_result(rc, val);
}

// Standard reply rule: an error goes out header-only, success with its body.
template <class Msg, class In>
void standard_reply(int32_t cmd, int32_t error, const In& in, Bytes& out) {
    // An error reply carries only the header with the error code. A success always sends val 0
    // together with the encoded body.
    if (error != 0) {
        encode_header_reply(kGeneral, cmd, error, out);
    } else {
        encode_body_frame<Msg>(kGeneral, cmd, 0, in, out);
    }
}

// Same rule as standard_reply, for replies whose body is a list of elements.
template <class VecMsg, class Elem>
void standard_list_reply(int32_t cmd, int32_t error, const std::vector<Elem>& in, Bytes& out) {
    if (error != 0) {
        encode_header_reply(kGeneral, cmd, error, out);
    } else {
        encode_vec_body_frame<VecMsg>(kGeneral, cmd, 0, in, out);
    }
}

// Request decoders read the header's val but drop it, so the caller sees only the decode status.
template <class Msg, class Out>
uint32_t request_body(const uint8_t* frame, uint32_t len, Out& out) {
    int32_t val = 0;
    return decode_body_frame<Msg>(frame, len, val, out);
}

// Same as request_body, but uses the body-required decoder, so a header-only request counts as a
// decode failure.
template <class Msg, class Out>
uint32_t request_body_required(const uint8_t* frame, uint32_t len, Out& out) {
    int32_t val = 0;
    return decode_body_frame_required<Msg>(frame, len, val, out);
}

// List form of request_body; val is dropped here as well.
template <class VecMsg, class Elem>
uint32_t request_list(const uint8_t* frame, uint32_t len, std::vector<Elem>& out) {
    int32_t val = 0;
    return decode_vec_body_frame<VecMsg>(frame, len, val, out);
}

// Folds the reply header's val into the result. For example, rc 0 with val 5 gives 5, and success
// means both are 0.
template <class Msg, class Out>
uint32_t reply_body(const uint8_t* frame, uint32_t len, Out& out) {
    int32_t val = 0;
    const uint32_t rc = decode_body_frame<Msg>(frame, len, val, out);
    return reply_result(rc, val);
}

// Like reply_body, except that a missing body with a non-zero val is reported as the server's
// code, not as a short frame.
template <class Msg, class Out>
uint32_t reply_body_required(const uint8_t* frame, uint32_t len, Out& out) {
    int32_t val = 0;
    const uint32_t rc = decode_body_frame_required<Msg>(frame, len, val, out);
    return required_reply_result(rc, val);
}

// List form of reply_body, with the same folding of val into the result.
template <class VecMsg, class Elem>
uint32_t reply_list(const uint8_t* frame, uint32_t len, std::vector<Elem>& out) {
    int32_t val = 0;
    const uint32_t rc = decode_vec_body_frame<VecMsg>(frame, len, val, out);
    return reply_result(rc, val);
}

}  // namespace

// ---- request definitions by shape ----
#define TZ_REQ_DEF_Hdr(N, M, T) \
    void encode_request_##N(int32_t val, Bytes& out) { encode_header_request(kGeneral, N, val, out); }
// Request with a message body, taken by const reference. The header val is sent on encode and
// dropped on decode.
#define TZ_REQ_DEF_Body(N, M, T)                                                       \
    void encode_request_##N(int32_t val, const T& in, Bytes& out) {                    \
        encode_body_frame<proto::M>(kGeneral, N, val, in, out);                        \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, T& out) {          \
        return request_body<proto::M>(frame, len, out);                                \
    }
// Same frame as the Body shape, except that the input is taken by value.
#define TZ_REQ_DEF_BodyV(N, M, T)                                                      \
    void encode_request_##N(int32_t val, T in, Bytes& out) {                           \
        encode_body_frame<proto::M>(kGeneral, N, val, in, out);                        \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, T& out) {          \
        return request_body<proto::M>(frame, len, out);                                \
    }
// The message name M is ignored: the body is always SingleUint32. Decoding requires the body.
#define TZ_REQ_DEF_U32(N, M, T)                                                        \
    void encode_request_##N(int32_t val, uint32_t in, Bytes& out) {                    \
        encode_body_frame<proto::SingleUint32>(kGeneral, N, val, in, out);             \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {   \
        return request_body_required<proto::SingleUint32>(frame, len, out);            \
    }
// Same wire form as the U32 shape, with the value passed by const reference.
#define TZ_REQ_DEF_U32Ref(N, M, T)                                                     \
    void encode_request_##N(int32_t val, const uint32_t& in, Bytes& out) {             \
        encode_body_frame<proto::SingleUint32>(kGeneral, N, val, in, out);             \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {   \
        return request_body_required<proto::SingleUint32>(frame, len, out);            \
    }
// Decodes into a local and then assigns out on every path. On a failed decode, out holds whatever
// the decoder left in the local, which is 0 if it wrote nothing.
#define TZ_REQ_DEF_U32Z(N, M, T)                                                       \
    void encode_request_##N(int32_t val, uint32_t in, Bytes& out) {                    \
        encode_body_frame<proto::SingleUint32>(kGeneral, N, val, in, out);             \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {   \
        uint32_t value = 0;                                                            \
        const uint32_t rc = request_body_required<proto::SingleUint32>(frame, len, value); \
        out = value;                                                                   \
        return rc;                                                                     \
    }
// The M and T in the table row are ignored. The body is always a SingleString decoded into
// std::string.
#define TZ_REQ_DEF_Str(N, M, T) TZ_REQ_DEF_Body(N, SingleString, std::string)
// Request whose body is a list of T, encoded through the list message M.
#define TZ_REQ_DEF_Vec(N, M, T)                                                        \
    void encode_request_##N(int32_t val, const std::vector<T>& in, Bytes& out) {       \
        encode_vec_body_frame<proto::M>(kGeneral, N, val, in, out);                    \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out) { \
        return request_list<proto::M>(frame, len, out);                                \
    }
// Same as the Vec shape, with the vector taken by value.
#define TZ_REQ_DEF_VecV(N, M, T)                                                       \
    void encode_request_##N(int32_t val, std::vector<T> in, Bytes& out) {              \
        encode_vec_body_frame<proto::M>(kGeneral, N, val, in, out);                    \
    }                                                                                  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out) { \
        return request_list<proto::M>(frame, len, out);                                \
    }
// Expands to nothing, so a row with this request shape produces no request functions from these
// macros.
#define TZ_REQ_DEF_Own(N, M, T)

// ---- reply definitions by shape ----
#define TZ_REP_DEF_Hdr(N, M, T)                                                        \
    void encode_reply_##N(int32_t error, Bytes& out) {                                 \
        encode_header_reply(kGeneral, N, error, out);                                  \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len) {                    \
        return decode_header_reply(frame, len);                                        \
    }
// Encodes by the standard reply rule. Decoding folds val into the result, and a header-only
// success leaves out untouched by any body.
#define TZ_REP_DEF_Body(N, M, T)                                                       \
    void encode_reply_##N(int32_t error, const T& in, Bytes& out) {                    \
        standard_reply<proto::M>(N, error, in, out);                                   \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, T& out) {            \
        return reply_body<proto::M>(frame, len, out);                                  \
    }
// Encoding goes through encode_uint32_reply. Decoding accepts a frame without a body, unlike the
// U32Req shape.
#define TZ_REP_DEF_U32(N, M, T)                                                        \
    void encode_reply_##N(int32_t error, uint32_t in, Bytes& out) {                    \
        encode_uint32_reply(kGeneral, N, error, in, out);                              \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {     \
        return reply_body<proto::SingleUint32>(frame, len, out);                       \
    }
// A body is required on decode. A header-only reply with a non-zero val returns that server code.
#define TZ_REP_DEF_U32Req(N, M, T)                                                     \
    void encode_reply_##N(int32_t error, uint32_t in, Bytes& out) {                    \
        standard_reply<proto::SingleUint32>(N, error, in, out);                        \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {     \
        return reply_body_required<proto::SingleUint32>(frame, len, out);              \
    }
// Same as the U32Req shape, but out is assigned from a local on every path, including failures.
#define TZ_REP_DEF_U32ReqZ(N, M, T)                                                    \
    void encode_reply_##N(int32_t error, uint32_t in, Bytes& out) {                    \
        standard_reply<proto::SingleUint32>(N, error, in, out);                        \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, uint32_t& out) {     \
        uint32_t value = 0;                                                            \
        const uint32_t rc = reply_body_required<proto::SingleUint32>(frame, len, value); \
        out = value;                                                                   \
        return rc;                                                                     \
    }
// Signed counterpart of the U32Req shape, using SingleInt32.
#define TZ_REP_DEF_I32Req(N, M, T)                                                     \
    void encode_reply_##N(int32_t error, int32_t in, Bytes& out) {                     \
        standard_reply<proto::SingleInt32>(N, error, in, out);                         \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, int32_t& out) {      \
        return reply_body_required<proto::SingleInt32>(frame, len, out);               \
    }
// The M and T in the table row are ignored here too; the body is always SingleString.
#define TZ_REP_DEF_Str(N, M, T) TZ_REP_DEF_Body(N, SingleString, std::string)
// List reply: header-only on error, body on success.
#define TZ_REP_DEF_Vec(N, M, T)                                                        \
    void encode_reply_##N(int32_t error, const std::vector<T>& in, Bytes& out) {       \
        standard_list_reply<proto::M>(N, error, in, out);                              \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out) { \
        return reply_list<proto::M>(frame, len, out);                                  \
    }
// Always sends the list body with the caller's val, even when val is non-zero. This shape and the
// next differ only in where the out parameter sits.
#define TZ_REP_DEF_AlwaysVecOL(N, M, T)                                                \
    void encode_reply_##N(int32_t val, Bytes& out, const std::vector<T>& results) {    \
        encode_vec_body_frame<proto::M>(kGeneral, N, val, results, out);               \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out) { \
        return reply_list<proto::M>(frame, len, out);                                  \
    }
// Same frame as the AlwaysVecOL shape, with the output buffer as the last parameter.
#define TZ_REP_DEF_AlwaysVecLO(N, M, T)                                                \
    void encode_reply_##N(int32_t val, const std::vector<T>& results, Bytes& out) {    \
        encode_vec_body_frame<proto::M>(kGeneral, N, val, results, out);               \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out) { \
        return reply_list<proto::M>(frame, len, out);                                  \
    }
// Always sends the body with the caller's val, never a header-only frame.
#define TZ_REP_DEF_AlwaysBody(N, M, T)                                                 \
    void encode_reply_##N(int32_t val, const T& in, Bytes& out) {                      \
        encode_body_frame<proto::M>(kGeneral, N, val, in, out);                        \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, T& out) {            \
        return reply_body<proto::M>(frame, len, out);                                  \
    }
// The body bytes are carried as they are, with no message encoding. Errors still go out
// header-only.
#define TZ_REP_DEF_Raw(N, M, T)                                                        \
    void encode_reply_##N(int32_t error, const Bytes& in, Bytes& out) {                \
        if (error != 0) {                                                              \
            encode_header_reply(kGeneral, N, error, out);                              \
        } else {                                                                       \
            encode_raw_body_frame(kGeneral, N, 0, in, out);                            \
        }                                                                              \
    }                                                                                  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, Bytes& out) {        \
        int32_t val = 0;                                                               \
        const uint32_t rc = decode_raw_body_frame(frame, len, val, out);               \
        return reply_result(rc, val);                                                  \
    }
// Expands to nothing, so a row with this reply shape produces no reply functions from these
// macros.
#define TZ_REP_DEF_Own(N, M, T)

// Each row of CommandTable.def pastes its shape names onto the macro prefixes. For example, a row
// with request shape Hdr and reply shape U32 expands to TZ_REQ_DEF_Hdr followed by TZ_REP_DEF_U32,
// both given the same command number.
#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) TZ_REQ_DEF_##RQ(N, RQM, RQT) TZ_REP_DEF_##RP(N, RPM, RPT)
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD

// ---- irregular commands ----

void encode_reply_159_ds_state(int32_t error, const std::vector<DsStateInfoRecord>& in, Bytes& out) {
    // Command 159 uses the standard list reply with VecDsStateInfo elements.
    standard_list_reply<proto::VecDsStateInfo>(159, error, in, out);
}

uint32_t decode_reply_159_ds_state(const uint8_t* frame, uint32_t len,
                                   std::vector<DsStateInfoRecord>& out) {
    return reply_list<proto::VecDsStateInfo>(frame, len, out);
}

// The body carries two values, username and filters, in a single TagNumQueryAccess message.
void encode_request_358(int32_t val, const std::string& username,
                        const std::vector<FilterItemInfo>& filters, Bytes& out) {
    encode_body_frame<proto::TagNumQueryAccess>(kGeneral, 358, val, username, filters, out);
}

// The header val is read and dropped, as with the other request decoders.
uint32_t decode_request_358(const uint8_t* frame, uint32_t len, std::string& username,
                            std::vector<FilterItemInfo>& filters) {
    int32_t val = 0;
    return decode_body_frame<proto::TagNumQueryAccess>(frame, len, val, username, filters);
}

// Takes username before cond, while the decoder below takes cond before username. Callers must
// match each function's own parameter order.
void encode_request_359(int32_t val, const std::string& username,
                        const TagQueryTagsCondInInfo& cond, Bytes& out) {
    encode_body_frame<proto::TagQueryTagsCondAccessIn>(kGeneral, 359, val, username, cond, out);
}

uint32_t decode_request_359(const uint8_t* frame, uint32_t len, TagQueryTagsCondInInfo& cond,
                            std::string& username) {
    int32_t val = 0;
    return decode_body_frame<proto::TagQueryTagsCondAccessIn>(frame, len, val, cond, username);
}

// The heartbeat frame is built entirely by the LinkMonitor helper, not by this file's encoders.
void encode_request_451(int32_t val, Bytes& out) { encode_heartbeat_request(val, out); }

void encode_reply_451(int32_t error, int32_t value, Bytes& out) {
    standard_reply<proto::SingleInt32>(451, error, value, out);
}

// The signed result is cast to uint32. For example, -1 becomes 4294967295.
uint32_t decode_reply_451(const uint8_t* frame, uint32_t len, int32_t& value) {
    return static_cast<uint32_t>(decode_int32_reply_result(frame, len, value));
}

// Command-independent: the caller supplies cmd, and the body is a VecString.
void encode_string_list_request(int32_t val, int32_t cmd, const std::vector<std::string>& texts,
                                Bytes& out) {
    encode_vec_body_frame<proto::VecString>(kGeneral, cmd, val, texts, out);
}

// Returns only the decode status; val is dropped.
uint32_t decode_string_list_request(const uint8_t* frame, uint32_t len,
                                    std::vector<std::string>& texts) {
    return request_list<proto::VecString>(frame, len, texts);
}

// Standard list rule for any command: header-only on error, strings on success.
void encode_string_list_reply(int32_t cmd, int32_t error, const std::vector<std::string>& texts,
                              Bytes& out) {
    standard_list_reply<proto::VecString>(cmd, error, texts, out);
}

// Folds the header val into the result, as reply_list does.
uint32_t decode_string_list_reply(const uint8_t* frame, uint32_t len,
                                  std::vector<std::string>& texts) {
    return reply_list<proto::VecString>(frame, len, texts);
}

// Int32 counterpart of encode_string_list_reply, following the same standard list rule.
void encode_int32_list_reply(int32_t cmd, int32_t error, const std::vector<int32_t>& values,
                             Bytes& out) {
    standard_list_reply<proto::VecInt32>(cmd, error, values, out);
}

// Reply decoder for encode_int32_list_reply; the header val is folded into the result.
uint32_t decode_int32_list_reply(const uint8_t* frame, uint32_t len, std::vector<int32_t>& values) {
    return reply_list<proto::VecInt32>(frame, len, values);
}
