// Per-command functions of the general protocol (Header.proto_class 0), named by the
// command number: encode_request_N and decode_reply_N for a client, decode_request_N and
// encode_reply_N for a server. CommandTable.def gives every command's shapes; the few
// irregular ones are declared by hand at the end.
//
// Encoders return nothing and leave one frame in `out`. Request decoders return the
// decode status (the request's val is dropped). Reply decoders return the decode status
// when it is not 0, else the reply's val, the server's result code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Codec/CodecTypes.h"
#include "Common/Codec/Records.h"

// ---- request declarations by shape ----
#define TZ_REQ_DECL_Hdr(N, M, T) void encode_request_##N(int32_t val, Bytes& out);
#define TZ_REQ_DECL_Body(N, M, T)                                    \
    void encode_request_##N(int32_t val, const T& in, Bytes& out);   \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, T& out);
#define TZ_REQ_DECL_BodyV(N, M, T)                                   \
    void encode_request_##N(int32_t val, T in, Bytes& out);          \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, T& out);
#define TZ_REQ_DECL_U32(N, M, T)                                     \
    void encode_request_##N(int32_t val, uint32_t in, Bytes& out);   \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, uint32_t& out);
#define TZ_REQ_DECL_U32Ref(N, M, T)                                        \
    void encode_request_##N(int32_t val, const uint32_t& in, Bytes& out);  \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, uint32_t& out);
#define TZ_REQ_DECL_U32Z(N, M, T) TZ_REQ_DECL_U32(N, M, T)
#define TZ_REQ_DECL_Str(N, M, T) TZ_REQ_DECL_Body(N, M, std::string)
#define TZ_REQ_DECL_Vec(N, M, T)                                                \
    void encode_request_##N(int32_t val, const std::vector<T>& in, Bytes& out); \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out);
#define TZ_REQ_DECL_VecV(N, M, T)                                        \
    void encode_request_##N(int32_t val, std::vector<T> in, Bytes& out); \
    uint32_t decode_request_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out);
#define TZ_REQ_DECL_Own(N, M, T)

// ---- reply declarations by shape ----
#define TZ_REP_DECL_Hdr(N, M, T)                       \
    void encode_reply_##N(int32_t error, Bytes& out);  \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len);
#define TZ_REP_DECL_Body(N, M, T)                                     \
    void encode_reply_##N(int32_t error, const T& in, Bytes& out);    \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, T& out);
#define TZ_REP_DECL_U32(N, M, T)                                      \
    void encode_reply_##N(int32_t error, uint32_t in, Bytes& out);    \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, uint32_t& out);
#define TZ_REP_DECL_U32Req(N, M, T) TZ_REP_DECL_U32(N, M, T)
#define TZ_REP_DECL_U32ReqZ(N, M, T) TZ_REP_DECL_U32(N, M, T)
#define TZ_REP_DECL_I32Req(N, M, T)                                   \
    void encode_reply_##N(int32_t error, int32_t in, Bytes& out);     \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, int32_t& out);
#define TZ_REP_DECL_Str(N, M, T) TZ_REP_DECL_Body(N, M, std::string)
#define TZ_REP_DECL_Vec(N, M, T)                                                  \
    void encode_reply_##N(int32_t error, const std::vector<T>& in, Bytes& out);   \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out);
#define TZ_REP_DECL_AlwaysVecOL(N, M, T)                                              \
    void encode_reply_##N(int32_t val, Bytes& out, const std::vector<T>& results);    \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out);
#define TZ_REP_DECL_AlwaysVecLO(N, M, T)                                              \
    void encode_reply_##N(int32_t val, const std::vector<T>& results, Bytes& out);    \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, std::vector<T>& out);
#define TZ_REP_DECL_AlwaysBody(N, M, T)                               \
    void encode_reply_##N(int32_t val, const T& in, Bytes& out);      \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, T& out);
#define TZ_REP_DECL_Raw(N, M, T)                                      \
    void encode_reply_##N(int32_t error, const Bytes& in, Bytes& out); \
    uint32_t decode_reply_##N(const uint8_t* frame, uint32_t len, Bytes& out);
#define TZ_REP_DECL_Own(N, M, T)

#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) TZ_REQ_DECL_##RQ(N, RQM, RQT) TZ_REP_DECL_##RP(N, RPM, RPT)
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD
#undef TZ_REQ_DECL_Hdr
#undef TZ_REQ_DECL_Body
#undef TZ_REQ_DECL_BodyV
#undef TZ_REQ_DECL_U32
#undef TZ_REQ_DECL_U32Ref
#undef TZ_REQ_DECL_U32Z
#undef TZ_REQ_DECL_Str
#undef TZ_REQ_DECL_Vec
#undef TZ_REQ_DECL_VecV
#undef TZ_REQ_DECL_Own
#undef TZ_REP_DECL_Hdr
#undef TZ_REP_DECL_Body
#undef TZ_REP_DECL_U32
#undef TZ_REP_DECL_U32Req
#undef TZ_REP_DECL_U32ReqZ
#undef TZ_REP_DECL_I32Req
#undef TZ_REP_DECL_Str
#undef TZ_REP_DECL_Vec
#undef TZ_REP_DECL_AlwaysVecOL
#undef TZ_REP_DECL_AlwaysVecLO
#undef TZ_REP_DECL_AlwaysBody
#undef TZ_REP_DECL_Raw
#undef TZ_REP_DECL_Own

// ---- irregular commands ----

// 159 has a second reply body, the states of a digital set.
void encode_reply_159_ds_state(int32_t error, const std::vector<DsStateInfoRecord>& in, Bytes& out);
uint32_t decode_reply_159_ds_state(const uint8_t* frame, uint32_t len,
                                   std::vector<DsStateInfoRecord>& out);

// 358 and 359 carry a user name beside their record.
void encode_request_358(int32_t val, const std::string& username,
                        const std::vector<FilterItemInfo>& filters, Bytes& out);
uint32_t decode_request_358(const uint8_t* frame, uint32_t len, std::string& username,
                            std::vector<FilterItemInfo>& filters);
void encode_request_359(int32_t val, const std::string& username,
                        const TagQueryTagsCondInInfo& cond, Bytes& out);
uint32_t decode_request_359(const uint8_t* frame, uint32_t len, TagQueryTagsCondInInfo& cond,
                            std::string& username);

// 451, the heartbeat: the request encoder and the reply decoder are the link monitor's
// (Common/LinkMonitor/Heartbeat.h); value 1 in the reply = the answering side is active.
void encode_request_451(int32_t val, Bytes& out);
void encode_reply_451(int32_t error, int32_t value, Bytes& out);
uint32_t decode_reply_451(const uint8_t* frame, uint32_t len, int32_t& value);

// Commands that take their number from the caller.
void encode_string_list_request(int32_t val, int32_t cmd, const std::vector<std::string>& texts,
                                Bytes& out);
uint32_t decode_string_list_request(const uint8_t* frame, uint32_t len,
                                    std::vector<std::string>& texts);
void encode_string_list_reply(int32_t cmd, int32_t error, const std::vector<std::string>& texts,
                              Bytes& out);
uint32_t decode_string_list_reply(const uint8_t* frame, uint32_t len,
                                  std::vector<std::string>& texts);
void encode_int32_list_reply(int32_t cmd, int32_t error, const std::vector<int32_t>& values,
                             Bytes& out);
uint32_t decode_int32_list_reply(const uint8_t* frame, uint32_t len, std::vector<int32_t>& values);
