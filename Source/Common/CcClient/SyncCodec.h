// Request encoder and reply decoder of the sync protocol, and the converters of
// received messages into the service's records. Its only state is the charset id
// with which received texts are converted; one codec per config-centre client.
#pragma once

#include "Common/CcClient/SyncRecords.h"
#include "Common/CcClient/SyncRequests.h"
#include "Common/Frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace proto {
class DataNode;
class DataNodeKey;
class QueryandID;
class SyncQueryCondition;
class TagIDRange;
class ResultItem;
class OptionalTag;
class OptionalSecurity;
class SyncTagCommonProp;
class SyncPtTag;
class SyncAmTag;
class SyncStTag;
class SyncCaTag;
class SyncSpcAmTag;
class SyncAmTestBase;
class SyncAmTagExtProp;
class SyncStTagExtProp;
class SyncCaExtTagProp;
class SyncSpcTagExtProp;
class SyncSpcRuleBase;
class SyncUser;
class SyncTrust;
class SyncResourceGroup;
}  // namespace proto

// A query reply with more items than the query's limit (a code of the client's).
constexpr int32_t ERR_REPLY_OVER_LIMIT = 117807;

class SyncCodec {
public:
    explicit SyncCodec(int32_t charset = 0) : charset_(charset) {}

    int32_t charset() const { return charset_; }
    void set_charset(int32_t charset) { charset_ = charset; }

    // ---- Frame operations ----

    // The first four bytes of `frame`, little-endian.
    static int32_t read_length_prefix(const uint8_t* frame);

    // Request bodies; texts go out unconverted.
    static void fill_datanode_key(const DataNodeKeyInfo& in, proto::DataNodeKey& out);
    static void fill_query_condition(const SyncQueryConditionInfo& in, proto::SyncQueryCondition& out);
    static void fill_queryand_id(const QueryandIDInfo& in, proto::QueryandID& out);
    static void fill_tag_id_range(const TagIDRangeInfo& in, proto::TagIDRange& out);

    // One request frame each; `header.body_size` receives the body's size. A body
    // too large for a frame leaves `out` empty (the client then refuses to send it).
    void encode_datanode_key(FrameHeader& header, const DataNodeKeyInfo& in, std::vector<uint8_t>& out) const;
    void encode_single_int32(FrameHeader& header, int32_t value, std::vector<uint8_t>& out) const;
    void encode_query_condition(FrameHeader& header, const SyncQueryConditionInfo& in,
                                std::vector<uint8_t>& out) const;
    void encode_queryand_id(FrameHeader& header, const QueryandIDInfo& in, std::vector<uint8_t>& out) const;
    void encode_tag_id_range(FrameHeader& header, const TagIDRangeInfo& in, std::vector<uint8_t>& out) const;

    // Reply decoders: 0, ERR_REPLY_TOO_SHORT or ERR_REPLY_PARSE. `val` receives the
    // Header's val (0 when the Header did not parse), also when the body then fails.
    // A reply without a body leaves the output as the caller set it.
    int32_t decode_single_uint32(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& value) const;
    // The registration reply must carry its body: without one the result is the
    // centre's non-zero val, else ERR_REPLY_TOO_SHORT.
    int32_t decode_datanode(const uint8_t* bytes, size_t n, int32_t& val, DataNodeInfo& out) const;
    // Empties `out` first; one item per member, in reply order. With `max_items`
    // above 0, a reply of more members gives ERR_REPLY_OVER_LIMIT before any is read.
    int32_t decode_result_items(const uint8_t* bytes, size_t n, int32_t& val, std::vector<SyncItem>& out,
                                size_t max_items = 0) const;
    // Zeroes `out` first; gives the four Header fields, the body is not read.
    int32_t decode_header_only(const uint8_t* bytes, size_t n, FrameHeader& out) const;

    // Per command: {proto_class 1, cmd, val, 0} and the command's encoder or decoder.
    void encode_request_0(int32_t val, const SyncQueryConditionInfo& in, std::vector<uint8_t>& out) const;
    void encode_request_1(int32_t val, const DataNodeKeyInfo& in, std::vector<uint8_t>& out) const;
    void encode_request_2(int32_t val, const QueryandIDInfo& in, std::vector<uint8_t>& out) const;
    void encode_request_3(int32_t val, int32_t datanode_id, std::vector<uint8_t>& out) const;
    void encode_request_4(int32_t val, const TagIDRangeInfo& in, std::vector<uint8_t>& out) const;
    void encode_request_5(int32_t val, int32_t datanode_id, std::vector<uint8_t>& out) const;
    int32_t decode_reply_0(const uint8_t* bytes, size_t n, int32_t& val, std::vector<SyncItem>& out,
                           size_t max_items = 0) const;
    int32_t decode_reply_1(const uint8_t* bytes, size_t n, int32_t& val, DataNodeInfo& out) const;
    int32_t decode_reply_2(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& version) const;
    int32_t decode_reply_3(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& max_tag_id) const;
    // The reply's val goes into `val`; the body, if any, is not read.
    int32_t decode_reply_4(const uint8_t* bytes, size_t n, int32_t& val) const;
    int32_t decode_reply_5(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& read_group_id) const;

    // ---- Converters of received messages ----
    // Each copies the fields present on the wire into `out` (which a caller makes
    // fresh); texts that name things go through lang_conv_from_unicode with the
    // codec's charset, address, alarm test and action texts are copied byte for byte.

    void convert_datanode(const proto::DataNode& in, DataNodeInfo& out) const;
    void convert_result_item(const proto::ResultItem& in, SyncItem& out) const;
    void convert_optional_tag(const proto::OptionalTag& in, SyncTagItem& out) const;
    void convert_optional_security(const proto::OptionalSecurity& in, SyncSecurityItem& out) const;
    void convert_tag_common(const proto::SyncTagCommonProp& in, SyncTagCommonRecord& out) const;
    void convert_pt_tag(const proto::SyncPtTag& in, SyncPtTagRecord& out) const;
    void convert_am_tag(const proto::SyncAmTag& in, SyncAmTagRecord& out) const;
    void convert_st_tag(const proto::SyncStTag& in, SyncStTagRecord& out) const;
    void convert_ca_tag(const proto::SyncCaTag& in, SyncCaTagRecord& out) const;
    void convert_spc_tag(const proto::SyncSpcAmTag& in, SyncSpcTagRecord& out) const;
    void convert_am_test_base(const proto::SyncAmTestBase& in, SyncAmTestBaseRecord& out) const;
    void convert_am_ext(const proto::SyncAmTagExtProp& in, SyncAmTagExtRecord& out) const;
    void convert_st_ext(const proto::SyncStTagExtProp& in, SyncStTagExtRecord& out) const;
    void convert_ca_ext(const proto::SyncCaExtTagProp& in, SyncCaTagExtRecord& out) const;
    void convert_spc_ext(const proto::SyncSpcTagExtProp& in, SyncSpcTagExtRecord& out) const;
    // All 30 fields, present or not.
    void convert_spc_rule(const proto::SyncSpcRuleBase& in, SyncSpcRuleRecord& out) const;
    void convert_user(const proto::SyncUser& in, SyncUserRecord& out) const;
    void convert_trust(const proto::SyncTrust& in, SyncTrustRecord& out) const;
    // `parentid` and `level` are not taken over.
    void convert_resource_group(const proto::SyncResourceGroup& in, SyncResourceGroupRecord& out) const;

private:
    int32_t charset_;
};
