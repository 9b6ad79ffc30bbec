// Converters between the native records (Records.h) and the messages of the
// general protocol.
//
//   to_message(record, message)    clears the message, sets every field that
//                                  has a message field and marks it present
//                                  (0, false and "" included)
//   from_message(message, record)  resets the record, then copies every field
//                                  or only the present ones, as Records.def
//                                  says of the record
//   to_message_masked(mask, props, message)
//                                  tag properties: only the fields whose mask
//                                  bit is set
//
// Texts go through the codec charset (CodecCharset.h) unless Records.def marks
// them Raw; narrow record fields take the low bits of the int32 they travel as.
// List messages (VecX) have no converter of their own: walk their members with
// the member's converter. Tag records (PtTagInfo ...) travel only inside the
// masked composites. The one list whose members use a converter of their own
// is proto::VecTagsCommonPropOut: see to_message_common_prop_out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Codec/Records.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

// ---- plain values of the proto_comm wrappers ----
void to_message(uint32_t value, proto::SingleUint32& msg);
void from_message(const proto::SingleUint32& msg, uint32_t& value);
void to_message(int32_t value, proto::SingleInt32& msg);
void from_message(const proto::SingleInt32& msg, int32_t& value);
void to_message(const std::string& text, proto::SingleString& msg);
void from_message(const proto::SingleString& msg, std::string& text);

// ---- records of the regular families, expanded from Records.def ----
#define TZ_REC(R, M, family, ...) TZ_DECL_##family(R, M)
#define TZ_DECL_PAIR(R, M)                             \
    void to_message(const R& rec, proto::M& msg);      \
    void from_message(const proto::M& msg, R& rec);
#define TZ_DECL_All TZ_DECL_PAIR
#define TZ_DECL_Present TZ_DECL_PAIR
#define TZ_DECL_Props(R, M)                                          \
    void to_message_masked(int64_t mask, const R& rec, proto::M& msg); \
    void from_message(const proto::M& msg, R& rec);
#define TZ_DECL_Custom(R, M)
#define TZ_DECL_Extern TZ_DECL_PAIR
#include "Common/Codec/Records.def"
#undef TZ_REC
#undef TZ_DECL_PAIR
#undef TZ_DECL_All
#undef TZ_DECL_Present
#undef TZ_DECL_Props
#undef TZ_DECL_Custom
#undef TZ_DECL_Extern

// ---- members of proto::VecTagsCommonPropOut: tag_name, desc, tag_id, tag_type only ----
void to_message_common_prop_out(const CommTagPropInfo& rec, proto::CommTagProp& msg);
void from_message_common_prop_out(const proto::CommTagProp& msg, CommTagPropInfo& rec);

// ---- masked tags (TagConverters.cpp) ----
// Towards the wire the mask steers which properties travel; from the wire
// every property that the message holds is taken, whatever its mask says.
#define TZ_MASKED_DECL(K)                                                  \
    void to_message(const MaskedTags##K##Info& rec, proto::MaskedTags##K& msg);     \
    void from_message(const proto::MaskedTags##K& msg, MaskedTags##K##Info& rec);   \
    void to_message(const MaskedTagOne##K##Info& rec, proto::MaskedTagOne##K& msg); \
    void from_message(const proto::MaskedTagOne##K& msg, MaskedTagOne##K##Info& rec);
TZ_MASKED_DECL(Pt)
TZ_MASKED_DECL(Am)
TZ_MASKED_DECL(St)
TZ_MASKED_DECL(Ca)
TZ_MASKED_DECL(Spc)
TZ_MASKED_DECL(Cloud)
TZ_MASKED_DECL(BigData)
#undef TZ_MASKED_DECL

// ---- tag query results carrying properties (TagConverters.cpp) ----
// Members under prop_mask.
void to_message(const TagQueryTagsCondOutInfo& rec, proto::TagQueryTagsCondOut& msg);
void from_message(const proto::TagQueryTagsCondOut& msg, TagQueryTagsCondOutInfo& rec);
// error != 0 sends no prop; otherwise all 35 properties.
void to_message(const CommTagPropWithErrorInfo& rec, proto::CommTagPropWithError& msg);
void from_message(const proto::CommTagPropWithError& msg, CommTagPropWithErrorInfo& rec);
// prop_mask travels but does not reduce the properties of the members.
void to_message(const TagQueryTagsCommonPropOutInfo& rec, proto::TagQueryTagsCommonPropOut& msg);
void from_message(const proto::TagQueryTagsCommonPropOut& msg, TagQueryTagsCommonPropOutInfo& rec);

// ---- irregular converters (IrregularConverters.cpp) ----
// ntagnum travels as given; each name list is sent over its own length.
// from_message resets only ntagnum: a name list whose field is absent keeps
// what the record held.
void to_message(const TagUpdateTagNamesInInfo& rec, proto::TagUpdateTagNamesIn& msg);
void from_message(const proto::TagUpdateTagNamesIn& msg, TagUpdateTagNamesInInfo& rec);

// Messages without a record of their own: the user name travels beside.
void to_message(const std::string& username, const std::vector<FilterItemInfo>& filters,
                proto::TagNumQueryAccess& msg);
void from_message(const proto::TagNumQueryAccess& msg, std::string& username,
                  std::vector<FilterItemInfo>& filters);
void to_message(const std::string& username, const TagQueryTagsCondInInfo& rec,
                proto::TagQueryTagsCondAccessIn& msg);
void from_message(const proto::TagQueryTagsCondAccessIn& msg, TagQueryTagsCondInInfo& rec,
                  std::string& username);
