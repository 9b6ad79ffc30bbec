// Frame operations of the sync codec: request encoders and reply decoders.
#include "Common/CcClient/SyncCodec.h"

#include "Common/CcClient/SyncProtocol.h"
#include "Common/Frame/FrameDecoder.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace {

// Writes the request frame and reports the body's size back to the caller.
void encode_request(FrameHeader& header, const google::protobuf::MessageLite& body, std::vector<uint8_t>& out) {
    // Only a frame that encode_frame accepted reports its size; otherwise body_size keeps the 0
    // that sync_header put there.
    if (encode_frame(header, &body, out)) header.body_size = body.GetCachedSize();
}

// The sync codec's body decoders: frames of 8 bytes or fewer are too short.
int32_t decode_reply_body(const uint8_t* bytes, size_t n, int32_t& val, google::protobuf::MessageLite& body,
                          bool& parsed) {
    // `parsed` is false for a reply without a body, which each caller treats in its own way.
    return static_cast<int32_t>(decode_message_frame(bytes, n, kSyncMinFrame, val, body, parsed));
}

// Walks the top-level fields of a VecResultItem body as protobuf's parser reads
// them, handing each member's bytes (field 1, length-delimited) to `member` and
// skipping any other field; false when the body does not parse or `member` fails.
// Field 1 of another wire type is another message's body (a SingleUint32 reads as an
// empty list otherwise), so it fails too.
template <class Member>
bool walk_members(const uint8_t* body, size_t len, Member&& member) {
    using google::protobuf::internal::WireFormatLite;
    // Field 1, wire type 2: the tag (1 << 3) | 2, that is 10.
    constexpr uint32_t kMemberTag = WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
    google::protobuf::io::CodedInputStream in(body, static_cast<int>(len));
    for (;;) {
        const uint32_t tag = in.ReadTag();
        // ReadTag gives 0 both at the end of the body and on a bad tag; ConsumedEntireMessage
        // tells the clean end from the failure.
        if (tag == 0) return in.ConsumedEntireMessage();
        if (tag == kMemberTag) {
            int size = 0;
            // A length that does not fit in an int fails here.
            if (!in.ReadVarintSizeAsInt(&size)) return false;
            const size_t at = static_cast<size_t>(in.CurrentPosition());
            // The length is checked against the bytes left before `member` sees them; for example
            // with len 20, a member at 2 claiming 30 bytes fails since 30 > 18.
            if (static_cast<size_t>(size) > len - at || !member(body + at, size) || !in.Skip(size)) return false;
        } else {
            const int field = WireFormatLite::GetTagFieldNumber(tag);
            // Field number 0 is never valid on the wire; other fields are skipped as their wire
            // type says, failing on a cut-short one.
            if (field == 0 || field == 1 || !WireFormatLite::SkipField(&in, tag)) return false;
        }
    }
}

// The last field is body_size, filled in by encode_request.
FrameHeader sync_header(int32_t cmd, int32_t val) { return FrameHeader{PROTO_CLASS_SYNC, cmd, val, 0}; }

}  // namespace

// Needs four readable bytes; bytes 10 00 00 00 give 16, and a last byte of 0x80 or more gives a
// negative value.
int32_t SyncCodec::read_length_prefix(const uint8_t* frame) {
    const uint32_t v = static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 8 |
                       static_cast<uint32_t>(frame[2]) << 16 | static_cast<uint32_t>(frame[3]) << 24;
    return static_cast<int32_t>(v);
}

void SyncCodec::fill_datanode_key(const DataNodeKeyInfo& in, proto::DataNodeKey& out) {
    // Cleared first, so a reused message carries no field of an earlier one; the fill functions
    // below do the same.
    out.Clear();
    out.set_ip(in.ip);
    out.set_host_name(in.host_name);
    out.set_tag_num(in.tag_num);
}

void SyncCodec::fill_query_condition(const SyncQueryConditionInfo& in, proto::SyncQueryCondition& out) {
    out.Clear();
    out.set_module(in.module);
    out.set_limit(static_cast<int32_t>(in.limit));  // the low 32 bits
    out.set_interval_first(in.interval_first);
    out.set_interval_second(in.interval_second);
    out.set_datanodeid(in.datanodeid);
    out.set_reserve1(in.reserve1);
    out.set_reserve2(in.reserve2);
}

void SyncCodec::fill_queryand_id(const QueryandIDInfo& in, proto::QueryandID& out) {
    out.Clear();
    out.set_datanodeid(in.datanodeid);
    out.set_cmd(in.cmd);
}

void SyncCodec::fill_tag_id_range(const TagIDRangeInfo& in, proto::TagIDRange& out) {
    out.Clear();
    out.set_range_type(in.range_type);
    out.set_supremum(in.supremum);
    out.set_interval_first(in.interval_first);
    out.set_interval_second(in.interval_second);
    // Reserved once, so adding the ids does not regrow the list.
    out.mutable_vec_specify()->Reserve(static_cast<int>(in.specify.size()));
    for (const uint32_t id : in.specify) out.add_vec_specify(id);
    out.set_datanodeid(in.datanodeid);
}

void SyncCodec::encode_datanode_key(FrameHeader& header, const DataNodeKeyInfo& in,
                                    std::vector<uint8_t>& out) const {
    proto::DataNodeKey body;
    fill_datanode_key(in, body);
    encode_request(header, body, out);
}

void SyncCodec::encode_single_int32(FrameHeader& header, int32_t value, std::vector<uint8_t>& out) const {
    proto::SingleInt32 body;
    body.set_value(value);
    encode_request(header, body, out);
}

void SyncCodec::encode_query_condition(FrameHeader& header, const SyncQueryConditionInfo& in,
                                       std::vector<uint8_t>& out) const {
    proto::SyncQueryCondition body;
    fill_query_condition(in, body);
    encode_request(header, body, out);
}

void SyncCodec::encode_queryand_id(FrameHeader& header, const QueryandIDInfo& in,
                                   std::vector<uint8_t>& out) const {
    proto::QueryandID body;
    fill_queryand_id(in, body);
    encode_request(header, body, out);
}

void SyncCodec::encode_tag_id_range(FrameHeader& header, const TagIDRangeInfo& in,
                                    std::vector<uint8_t>& out) const {
    proto::TagIDRange body;
    fill_tag_id_range(in, body);
    encode_request(header, body, out);
}

int32_t SyncCodec::decode_single_uint32(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& value) const {
    proto::SingleUint32 body;
    bool parsed = false;
    // A failed frame returns before `value` is touched, and a reply without a body leaves it as
    // the caller set it, which is why two of the requests preset it to 0.
    if (const int32_t rc = decode_reply_body(bytes, n, val, body, parsed)) return rc;
    if (parsed) value = body.value();
    return 0;
}

int32_t SyncCodec::decode_datanode(const uint8_t* bytes, size_t n, int32_t& val, DataNodeInfo& out) const {
    proto::DataNode body;
    bool parsed = false;
    if (const int32_t rc = decode_reply_body(bytes, n, val, body, parsed)) return rc;
    // Without its body a registration has given nothing to write back: keep the
    // centre's own error code when it sent one, so the caller retries either way.
    if (!parsed) return val != 0 ? val : static_cast<int32_t>(ERR_REPLY_TOO_SHORT);
    // Only a parsed body reaches the converter.
    convert_datanode(body, out);
    return 0;
}

int32_t SyncCodec::decode_result_items(const uint8_t* bytes, size_t n, int32_t& val, std::vector<SyncItem>& out,
                                       size_t max_items) const {
    out.clear();
    FrameView frame;
    const uint32_t rc = decode_frame(bytes, n, kSyncMinFrame, &frame);
    // `val` is taken before the code is checked, so the caller sees the centre's val even when the
    // frame fails.
    val = frame.header.val;
    if (rc != 0) return static_cast<int32_t>(rc);
    // No body: an empty list and success.
    if (!frame.has_body()) return 0;
    if (frame.body_cut_short()) return static_cast<int32_t>(ERR_REPLY_TOO_SHORT);

    // The members are counted first and then parsed one at a time into one message,
    // so a reply costs its records and never a parsed copy of all its members.
    size_t count = 0;
    // First pass: it only counts, so a malformed body fails before any member is parsed or any
    // memory reserved.
    if (!walk_members(frame.body, frame.body_len, [&](const uint8_t*, int) {
            ++count;
            return true;
        })) {
        return static_cast<int32_t>(ERR_REPLY_PARSE);
    }
    // For example max_items 5 and 6 members give ERR_REPLY_OVER_LIMIT with `out` still empty;
    // max_items 0 sets no bound.
    if (max_items > 0 && count > max_items) return ERR_REPLY_OVER_LIMIT;
    out.reserve(count);
    // One message is cleared and reused for every member instead of one message per member.
    proto::ResultItem member;
    const bool parsed = walk_members(frame.body, frame.body_len, [&](const uint8_t* p, int len) {
        member.Clear();
        // A member that fails to parse or lacks a required field fails the whole reply.
        if (!member.ParsePartialFromArray(p, len) || !member.IsInitialized()) return false;
        // emplace_back gives the converter the fresh record it expects.
        convert_result_item(member, out.emplace_back());
        return true;
    });
    if (parsed) return 0;
    // Items converted before the failing member are dropped, so `out` holds all members or none.
    out.clear();
    return static_cast<int32_t>(ERR_REPLY_PARSE);
}

int32_t SyncCodec::decode_header_only(const uint8_t* bytes, size_t n, FrameHeader& out) const {
    FrameView frame;
    const uint32_t rc = decode_frame(bytes, n, kSyncMinFrame, &frame);
    // The header is copied whatever rc is, so decode_reply_4 gets the val even from a frame whose
    // body fails.
    out = frame.header;
    return static_cast<int32_t>(rc);
}

void SyncCodec::encode_request_0(int32_t val, const SyncQueryConditionInfo& in, std::vector<uint8_t>& out) const {
    // In the client's requests `val` is the request timeout; it goes into the header as is.
    FrameHeader header = sync_header(SYNC_CMD_QUERY_SYNC_ITEM, val);
    encode_query_condition(header, in, out);
}

void SyncCodec::encode_request_1(int32_t val, const DataNodeKeyInfo& in, std::vector<uint8_t>& out) const {
    FrameHeader header = sync_header(SYNC_CMD_REG_DATANODE, val);
    encode_datanode_key(header, in, out);
}

void SyncCodec::encode_request_2(int32_t val, const QueryandIDInfo& in, std::vector<uint8_t>& out) const {
    FrameHeader header = sync_header(SYNC_CMD_GET_MAX_VERSION, val);
    encode_queryand_id(header, in, out);
}

void SyncCodec::encode_request_3(int32_t val, int32_t datanode_id, std::vector<uint8_t>& out) const {
    FrameHeader header = sync_header(SYNC_CMD_GET_MAX_TAG_ID, val);
    // Commands 3 and 5 both send the datanode id as a SingleInt32.
    encode_single_int32(header, datanode_id, out);
}

void SyncCodec::encode_request_4(int32_t val, const TagIDRangeInfo& in, std::vector<uint8_t>& out) const {
    FrameHeader header = sync_header(SYNC_CMD_SET_TAG_AVALIABLE, val);
    encode_tag_id_range(header, in, out);
}

void SyncCodec::encode_request_5(int32_t val, int32_t datanode_id, std::vector<uint8_t>& out) const {
    FrameHeader header = sync_header(SYNC_CMD_GET_READ_GROUP_ID, val);
    encode_single_int32(header, datanode_id, out);
}

int32_t SyncCodec::decode_reply_0(const uint8_t* bytes, size_t n, int32_t& val, std::vector<SyncItem>& out,
                                  size_t max_items) const {
    return decode_result_items(bytes, n, val, out, max_items);
}

int32_t SyncCodec::decode_reply_1(const uint8_t* bytes, size_t n, int32_t& val, DataNodeInfo& out) const {
    return decode_datanode(bytes, n, val, out);
}

int32_t SyncCodec::decode_reply_2(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& version) const {
    // Commands 2, 3 and 5 all reply with a SingleUint32, so they share one decoder.
    return decode_single_uint32(bytes, n, val, version);
}

int32_t SyncCodec::decode_reply_3(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& max_tag_id) const {
    return decode_single_uint32(bytes, n, val, max_tag_id);
}

int32_t SyncCodec::decode_reply_4(const uint8_t* bytes, size_t n, int32_t& val) const {
    FrameHeader header;
    const int32_t rc = decode_header_only(bytes, n, header);
    val = header.val;  // 0 when the Header did not parse
    // rc is the frame's code; the client combines it with val in result_of.
    return rc;
}

int32_t SyncCodec::decode_reply_5(const uint8_t* bytes, size_t n, int32_t& val, uint32_t& read_group_id) const {
    return decode_single_uint32(bytes, n, val, read_group_id);
}
