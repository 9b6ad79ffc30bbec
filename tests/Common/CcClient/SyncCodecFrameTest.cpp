/*
 * Pins down SyncCodec's wire behaviour byte for byte. The request encoders are checked against
 * fixed hex frames. The reply decoders are fed frames built by encode_frame, or hand-assembled
 * with a header that announces a chosen body size. Each decoder returns a code and writes val plus
 * its output back through references. The tests fix what each decoder leaves in those on success,
 * on a short or malformed frame, and on a reply that carries an error val. The query-reply tests
 * also hold decode_reply_0 to protobuf's own parse of the whole list and to a caller-given item
 * limit.
 */
#include "Common/CcClient/SyncCodec.h"
#include "Common/CcClient/SyncProtocol.h"
#include "Common/Frame/FrameDecoder.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"
#include "support/ExactBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using tztest::ExactBytes;
using tztest::hex_bytes;
using tztest::to_hex;

// ---- Request encoders ----

struct RequestCase {
    // name labels the case in test output, encode runs one encoder on a given codec, and hex is
    // the whole expected content of the output vector.
    const char* name;
    std::function<void(const SyncCodec&, std::vector<uint8_t>&)> encode;
    const char* hex;
};

// Lets gtest print a failing case by its name instead of dumping the struct's raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class SyncRequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SyncRequestBytes, Match) {
    const SyncCodec codec(2);  // the charset never touches what is sent
    // The leading 0xAA appears in no expected hex, so each encoder replaces what out holds rather
    // than appending to it.
    std::vector<uint8_t> out{0xAA};
    GetParam().encode(codec, out);
    EXPECT_EQ(to_hex(out), GetParam().hex);
}

// Gives every field apart from limit a fixed, distinct value, so a field written into the wrong
// slot changes the bytes.
SyncQueryConditionInfo query(int64_t limit) {
    SyncQueryConditionInfo q;
    q.module = MODULE_TAG_UPDATE;
    q.limit = limit;
    q.interval_first = 10;
    q.interval_second = 300;
    q.datanodeid = 7;
    q.reserve1 = 99;
    return q;
}

// range_type 1 and the bounds 10 and 20 stay fixed, and only the specify list varies between
// cases.
TagIDRangeInfo id_range(std::vector<uint32_t> specify) {
    TagIDRangeInfo r;
    r.range_type = 1;
    r.interval_first = 10;
    r.interval_second = 20;
    r.specify = std::move(specify);
    r.datanodeid = 7;
    return r;
}

// The last argument names each instantiation after its case, so a failure reads as, for example,
// Commands/SyncRequestBytes.Match/TagRangeSpecify.
INSTANTIATE_TEST_SUITE_P(
    Commands, SyncRequestBytes,
    ::testing::Values(
        // Every field goes on the wire, zeros included: seven one-byte tags and zero varints.
        RequestCase{"QueryAllZero",
                    [](const SyncCodec& c, auto& out) { c.encode_request_0(5, SyncQueryConditionInfo{}, out); },
                    "08 00 00 00 08 01 10 00 18 05 20 0E "
                    "08 00 10 00 18 00 20 00 28 00 30 00 38 00"},
        // limit 1000000 sends C0 84 3D; only the low 32 bits of a wider limit are sent.
        RequestCase{"QueryValues", [](const SyncCodec& c, auto& out) { c.encode_request_0(5, query(1000000), out); },
                    "08 00 00 00 08 01 10 00 18 05 20 11 "
                    "08 01 10 C0 84 3D 18 0A 20 AC 02 28 07 30 63 38 00"},
        RequestCase{"QueryLimitLow32Bits",
                    [](const SyncCodec& c, auto& out) { c.encode_request_0(5, query(0x100000064LL), out); },
                    "08 00 00 00 08 01 10 00 18 05 20 0F "
                    "08 01 10 64 18 0A 20 AC 02 28 07 30 63 38 00"},
        RequestCase{"RegisterEmptyKey",
                    [](const SyncCodec& c, auto& out) { c.encode_request_1(5, DataNodeKeyInfo{}, out); },
                    "08 00 00 00 08 01 10 01 18 05 20 06 0A 00 12 00 18 00"},
        RequestCase{"RegisterKey",
                    [](const SyncCodec& c, auto& out) {
                        // The trailing 300 shows up as the varint AC 02 at the end of the expected
                        // frame.
                        c.encode_request_1(30, DataNodeKeyInfo{"1.2.3.4", "1.2.3.4", 300}, out);
                    },
                    "08 00 00 00 08 01 10 01 18 1E 20 15 "
                    "0A 07 31 2E 32 2E 33 2E 34 12 07 31 2E 32 2E 33 2E 34 18 AC 02"},
        // QueryandID.cmd is a module type: 3 asks for the security version.
        RequestCase{"MaxVersion",
                    [](const SyncCodec& c, auto& out) {
                        c.encode_request_2(5, QueryandIDInfo{7, MODULE_SECURITY}, out);
                    },
                    "08 00 00 00 08 01 10 02 18 05 20 04 08 07 10 03"},
        RequestCase{"MaxTagId", [](const SyncCodec& c, auto& out) { c.encode_request_3(5, 7, out); },
                    "08 00 00 00 08 01 10 03 18 05 20 02 08 07"},
        RequestCase{"TagRangeNoSpecify", [](const SyncCodec& c, auto& out) { c.encode_request_4(5, id_range({}), out); },
                    "08 00 00 00 08 01 10 04 18 05 20 0A "
                    "08 01 10 00 18 0A 20 14 30 07"},
        // Unpacked: one field-5 entry per element.
        RequestCase{"TagRangeSpecify",
                    [](const SyncCodec& c, auto& out) { c.encode_request_4(5, id_range({3, 300}), out); },
                    "08 00 00 00 08 01 10 04 18 05 20 0F "
                    "08 01 10 00 18 0A 20 14 28 03 28 AC 02 30 07"},
        RequestCase{"ReadGroup", [](const SyncCodec& c, auto& out) { c.encode_request_5(5, -1, out); },
                    "08 00 00 00 08 01 10 05 18 05 20 0B 08 FF FF FF FF FF FF FF FF FF 01"}),
    [](const auto& info) { return std::string(info.param.name); });

// The header-taking encoders write the body size into the caller's FrameHeader: 6 for an empty key
// and 15 for a range with two specify entries. These are the same sizes the table above carries.
TEST(SyncRequestBytes, HandsBodySizeBackToTheCaller) {
    const SyncCodec codec;
    std::vector<uint8_t> out;
    FrameHeader header{PROTO_CLASS_SYNC, SYNC_CMD_REG_DATANODE, 5, 0};
    codec.encode_datanode_key(header, DataNodeKeyInfo{}, out);
    EXPECT_EQ(header.body_size, 6);
    // Reset so that the second figure can only come from the range encoder.
    header.body_size = 0;
    codec.encode_tag_id_range(header, id_range({3, 300}), out);
    EXPECT_EQ(header.body_size, 15);
}

// ---- Reply decoders ----

std::vector<uint8_t> reply(int32_t cmd, int32_t val, const google::protobuf::MessageLite* body = nullptr) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(encode_frame(FrameHeader{PROTO_CLASS_SYNC, cmd, val, 0}, body, out));
    return out;
}

// A reply whose Header announces `body_size` while `body_hex` follows.
std::vector<uint8_t> reply_with(int32_t body_size, std::string_view body_hex, int32_t val = 0) {
    std::vector<uint8_t> out;
    // cmd is always 2 here, yet decode_reply_0 and decode_reply_4 accept these frames further
    // down, so those decoders do not check cmd.
    encode_header_frame(FrameHeader{PROTO_CLASS_SYNC, 2, val, body_size}, out);
    const auto body = hex_bytes(body_hex);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

proto::SingleUint32 single_uint32(uint32_t v) {
    proto::SingleUint32 m;
    m.set_value(v);
    return m;
}

struct Uint32ReplyCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t rc;
    int32_t val;
    uint32_t value;  // the caller's value starts at 77
};

void PrintTo(const Uint32ReplyCase& c, std::ostream* os) { *os << c.name; }

class SingleUint32Reply : public ::testing::TestWithParam<Uint32ReplyCase> {};

// Commands 2, 3 and 5 share this decoder.
TEST_P(SingleUint32Reply, Decodes) {
    // Each decoder starts from val -99 and value 77, so an expected 0 or 77 shows what the decoder
    // wrote and what it left alone.
    const auto& c = GetParam();
    const SyncCodec codec;
    const ExactBytes bytes(c.bytes);
    // Pointers to member functions let the same cases run through all three decoders.
    for (auto decode : {&SyncCodec::decode_reply_2, &SyncCodec::decode_reply_3, &SyncCodec::decode_reply_5}) {
        int32_t val = -99;
        uint32_t value = 77;
        EXPECT_EQ((codec.*decode)(bytes.data(), bytes.size(), val, value), c.rc);
        EXPECT_EQ(val, c.val);
        EXPECT_EQ(value, c.value);
    }
}

// Defined ahead of the instantiation below, whose frames encode it.
const proto::SingleUint32 k42 = single_uint32(42);

// val is written from any header that parses, even when the body then proves too short (val 4). It
// is zeroed when no header could be read. value changes only on success with a body. body_size
// bounds the body only from below: BytesBeyondBodySize reads the trailing 08 2B, and protobuf
// keeps the last occurrence, 0x2B = 43.
INSTANTIATE_TEST_SUITE_P(
    Replies, SingleUint32Reply,
    ::testing::Values(
        Uint32ReplyCase{"Value", reply(2, 0, &k42), 0, 0, 42},
        // A body with an error val is decoded all the same; the client returns val.
        Uint32ReplyCase{"ValueWithError", reply(2, 9, &k42), 0, 9, 42},
        Uint32ReplyCase{"NoBody", reply(2, 0), 0, 0, 77},
        Uint32ReplyCase{"NoBodyError", reply(2, 9), 0, 9, 77},
        Uint32ReplyCase{"EightBytes", hex_bytes("04 00 00 00 08 01 10 02"), int32_t(ERR_REPLY_TOO_SHORT), 0, 77},
        Uint32ReplyCase{"HeaderBeyondNineBytes", hex_bytes("06 00 00 00 08 01 10 02 18"), int32_t(ERR_REPLY_PARSE),
                        0, 77},
        Uint32ReplyCase{"ValueMissing", reply_with(2, "10 01"), int32_t(ERR_REPLY_PARSE), 0, 77},
        Uint32ReplyCase{"BodyCutShort", reply_with(3, "08 2A"), int32_t(ERR_REPLY_TOO_SHORT), 0, 77},
        Uint32ReplyCase{"BodyAbsentButAnnounced", reply_with(2, "", 4), int32_t(ERR_REPLY_TOO_SHORT), 4, 77},
        Uint32ReplyCase{"BytesBeyondBodySize", reply_with(2, "08 2A 08 2B"), 0, 0, 43}),
    [](const auto& info) { return std::string(info.param.name); });

// bak_port -1 keeps its low 16 bits and arrives as 65535. The texts are plain ASCII, so the
// default charset returns them unchanged.
proto::DataNode full_datanode() {
    proto::DataNode m;
    m.set_id(12);
    m.set_name("node-a");
    m.set_desc("10.0.0.1");
    m.set_machine_name("host-a");
    m.set_bak_machine_name("host-b");
    m.set_address("10.0.0.10");
    m.set_port(70000);  // narrowed to 16 bits: 4464
    m.set_bak_address("10.0.0.11");
    m.set_bak_port(-1);
    m.set_tag_capacity(5000);
    return m;
}

// name starts as "stale" to show that the decoder overwrites the caller's record.
TEST(RegistrationReply, DecodesEveryField) {
    const SyncCodec codec;
    const auto node = full_datanode();
    const ExactBytes bytes(reply(1, 0, &node));
    int32_t val = -1;
    DataNodeInfo info;
    info.name = "stale";
    ASSERT_EQ(codec.decode_reply_1(bytes.data(), bytes.size(), val, info), 0);
    EXPECT_EQ(val, 0);
    EXPECT_EQ(info.id, 12u);
    EXPECT_EQ(info.name, "node-a");
    EXPECT_EQ(info.desc, "10.0.0.1");
    EXPECT_EQ(info.machine_name, "host-a");
    EXPECT_EQ(info.bak_machine_name, "host-b");
    EXPECT_EQ(info.address, "10.0.0.10");
    EXPECT_EQ(info.port, 4464);
    EXPECT_EQ(info.bak_address, "10.0.0.11");
    EXPECT_EQ(info.bak_port, 65535);
    EXPECT_EQ(info.tag_capacity, 5000);
}

// A body carrying only id clears the caller's earlier address and port, so no stale field survives
// a successful reply.
TEST(RegistrationReply, PartialBodyResetsTheRecord) {
    const SyncCodec codec;
    proto::DataNode node;
    node.set_id(3);
    const ExactBytes bytes(reply(1, 0, &node));
    int32_t val = 0;
    DataNodeInfo info;
    info.address = "stale";
    info.port = 9;
    ASSERT_EQ(codec.decode_reply_1(bytes.data(), bytes.size(), val, info), 0);
    EXPECT_EQ(info.id, 3u);
    EXPECT_EQ(info.address, "");
    EXPECT_EQ(info.port, 0);
}

// val and info are reused across the three frames. info.id stays 8 throughout, so none of these
// failing replies writes into the record.
TEST(RegistrationReply, MissingBodyIsNeverSuccess) {
    const SyncCodec codec;
    DataNodeInfo info;
    info.id = 8;
    int32_t val = -1;
    // With val 0 there is nothing to write back: too short, so registration retries.
    const ExactBytes ok_without_body(reply(1, 0));
    EXPECT_EQ(codec.decode_reply_1(ok_without_body.data(), ok_without_body.size(), val, info),
              int32_t(ERR_REPLY_TOO_SHORT));
    EXPECT_EQ(val, 0);
    EXPECT_EQ(info.id, 8u);
    // The centre's own error code wins over the missing body.
    const ExactBytes error_without_body(reply(1, 117));
    EXPECT_EQ(codec.decode_reply_1(error_without_body.data(), error_without_body.size(), val, info), 117);
    EXPECT_EQ(val, 117);
    EXPECT_EQ(info.id, 8u);
    // A body announced but cut off.
    const ExactBytes cut(reply_with(5, "08 03"));
    EXPECT_EQ(codec.decode_reply_1(cut.data(), cut.size(), val, info), int32_t(ERR_REPLY_TOO_SHORT));
    EXPECT_EQ(info.id, 8u);
}

// The members are an alarm group with id 1, an empty item, and a tag resource group with tagid 3,
// checked in that order below.
proto::VecResultItem three_items() {
    proto::VecResultItem vec;
    vec.add_member()->mutable_am_group()->set_id(1);
    vec.add_member();  // an item with nothing in it is valid
    vec.add_member()->mutable_tag_resource_group()->set_tagid(3);
    return vec;
}

// items starts with five entries, so the final size of 3 shows the decoder replaces the vector's
// contents.
TEST(QueryReply, OneItemPerMemberInOrder) {
    const SyncCodec codec;
    const auto vec = three_items();
    const ExactBytes bytes(reply(0, 0, &vec));
    int32_t val = -1;
    std::vector<SyncItem> items(5);
    ASSERT_EQ(codec.decode_reply_0(bytes.data(), bytes.size(), val, items), 0);
    EXPECT_EQ(val, 0);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[0].am_group);
    EXPECT_EQ(items[0].am_group->id, 1u);
    EXPECT_FALSE(items[1].tag || items[1].am_group || items[1].security || items[1].tag_resource_group);
    ASSERT_TRUE(items[2].tag_resource_group);
    EXPECT_EQ(items[2].tag_resource_group->tagid, 3u);
}

// A non-zero val does not stop decoding: rc stays 0 and all three items arrive.
TEST(QueryReply, ErrorValStillDecodesTheBody) {
    const SyncCodec codec;
    const auto vec = three_items();
    const ExactBytes bytes(reply(0, 5, &vec));
    int32_t val = 0;
    std::vector<SyncItem> items;
    EXPECT_EQ(codec.decode_reply_0(bytes.data(), bytes.size(), val, items), 0);
    EXPECT_EQ(val, 5);  // the client drops the items on a non-zero val
    EXPECT_EQ(items.size(), 3u);
}

// Each case starts with two items and must end with none. A header-only reply is success with an
// empty list, while a body shorter than announced, a member whose length runs past the body, and a
// frame too short for its header each fail.
TEST(QueryReply, FailuresAndEmptyRepliesLeaveNoItems) {
    const SyncCodec codec;
    const std::vector<std::pair<std::vector<uint8_t>, int32_t>> cases = {
        {reply(0, 0), 0},
        {reply_with(4, "0A 02 12"), int32_t(ERR_REPLY_TOO_SHORT)},
        {reply_with(3, "0A 05 12"), int32_t(ERR_REPLY_PARSE)},
        {hex_bytes("08 00 00 00 08 01"), int32_t(ERR_REPLY_TOO_SHORT)},
    };
    for (const auto& [frame, rc] : cases) {
        const ExactBytes bytes(frame);
        int32_t val = -1;
        std::vector<SyncItem> items(2);
        EXPECT_EQ(codec.decode_reply_0(bytes.data(), bytes.size(), val, items), rc) << to_hex(frame);
        EXPECT_TRUE(items.empty());
    }
}

// The decoder reads the members one at a time; on any body it must agree with
// protobuf's own parse of the whole list, in its result and its item count.
TEST(QueryReply, MembersReadOneByOneAgreeWithTheWholeParse) {
    // The reference is ParsePartialFromArray, which skips required-field checks, so only
    // wire-level validity decides both sides of the comparison.
    const SyncCodec codec;
    const char* const bodies[] = {
        "0A 00 0A 00 0A 00",           // three empty items
        "0A 02 12 00 0A 00",           // an alarm group, then an empty item
        "10 07 1A 03 61 62 63 0A 00",  // unknown fields around a member
        "0C 0A 00",                    // an end-group at the top
        "02 00 0A 00",                 // field number 0
        "0A 05 0A 00",                 // a member cut short
        "0A 02 FF FF",                 // a member that does not parse
        "0A FF FF FF FF 0F",           // a member size beyond 2^31
        "0A 00 80",                    // a tag cut short
        "0F 0A 00",                    // wire type 7
        "0A 04 0A 02 0A 00",           // a tag with an empty point tag
    };
    for (const char* hex : bodies) {
        const auto body = hex_bytes(hex);
        proto::VecResultItem whole;
        const bool whole_parses = whole.ParsePartialFromArray(body.data(), static_cast<int>(body.size()));
        const ExactBytes bytes(reply_with(static_cast<int32_t>(body.size()), hex));
        int32_t val = -1;
        // One item placed up front shows that a failure leaves the vector empty, not untouched.
        std::vector<SyncItem> items(1);
        const int32_t rc = codec.decode_reply_0(bytes.data(), bytes.size(), val, items);
        EXPECT_EQ(rc, whole_parses ? 0 : int32_t(ERR_REPLY_PARSE)) << hex;
        EXPECT_EQ(items.size(), whole_parses ? static_cast<size_t>(whole.member_size()) : 0u) << hex;
    }
}

// Field 1 of any other wire type than a length-delimited member is the body of another
// message (a SingleUint32 under command 0): a parse failure, never an empty list. An
// empty list comes header-only.
TEST(QueryReply, ABodyThatIsNoListIsAParseFailure) {
    const SyncCodec codec;
    const auto vec = three_items();
    const proto::VecResultItem empty;
    const auto one = single_uint32(1);
    const auto zero = single_uint32(0);
    // Each case starts from two items. The last case shows that field 2 beside a member is skipped
    // as unknown, so only field 1 with a wrong wire type fails.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t rc;
        size_t items;
    } cases[] = {
        {"header only", reply(0, 0), 0, 0},
        {"an empty list (zero bytes)", reply(0, 0, &empty), 0, 0},
        {"a list of three", reply(0, 0, &vec), 0, 3},
        {"SingleUint32 1", reply(0, 0, &one), int32_t(ERR_REPLY_PARSE), 0},
        {"SingleUint32 0", reply(0, 0, &zero), int32_t(ERR_REPLY_PARSE), 0},
        {"SingleUint32 under an error val", reply(0, 5, &one), int32_t(ERR_REPLY_PARSE), 0},
        {"field 1 as fixed64", reply_with(9, "09 01 02 03 04 05 06 07 08"), int32_t(ERR_REPLY_PARSE), 0},
        {"field 1 as fixed32", reply_with(5, "0D 01 02 03 04"), int32_t(ERR_REPLY_PARSE), 0},
        {"field 1 as a group", reply_with(6, "0B 0A 00 0C 0A 00"), int32_t(ERR_REPLY_PARSE), 0},
        {"a member, then field 1 as a varint", reply_with(4, "0A 00 08 05"), int32_t(ERR_REPLY_PARSE), 0},
        {"field 2 as a varint beside a member", reply_with(4, "10 07 0A 00"), 0, 1},
    };
    for (const auto& c : cases) {
        const ExactBytes bytes(c.frame);
        int32_t val = -1;
        std::vector<SyncItem> items(2);
        EXPECT_EQ(codec.decode_reply_0(bytes.data(), bytes.size(), val, items), c.rc) << c.name;
        EXPECT_EQ(items.size(), c.items) << c.name;
    }
}

// A limit of 0 means no limit. Otherwise a count up to the limit is accepted (3 of 3), and one
// more is refused with the vector emptied.
TEST(QueryReply, MoreItemsThanTheLimitAreRefused) {
    const SyncCodec codec;
    const auto vec = three_items();
    const ExactBytes bytes(reply(0, 0, &vec));
    for (const auto& [limit, rc] : std::vector<std::pair<size_t, int32_t>>{
             {0, 0}, {2, ERR_REPLY_OVER_LIMIT}, {3, 0}, {1000, 0}}) {
        int32_t val = -1;
        std::vector<SyncItem> items(1);
        EXPECT_EQ(codec.decode_reply_0(bytes.data(), bytes.size(), val, items, limit), rc) << limit;
        EXPECT_EQ(items.size(), rc == 0 ? 3u : 0u) << limit;
    }
}

// An empty item is two bytes on the wire; its record holds four empty parts and
// nothing on the heap, so a million of them stay a few tens of megabytes.
TEST(QueryReply, EmptyItemsDecodeIntoSmallRecords) {
    static_assert(sizeof(SyncItem) <= 4 * sizeof(void*), "an absent part costs one pointer");
    static_assert(sizeof(SyncTagItem) <= 5 * sizeof(void*) && sizeof(SyncSecurityItem) <= 5 * sizeof(void*));
    constexpr size_t kItems = 1000000;
    std::vector<uint8_t> frame;
    encode_header_frame(FrameHeader{PROTO_CLASS_SYNC, 0, 0, static_cast<int32_t>(2 * kItems)}, frame);
    for (size_t i = 0; i < kItems; ++i) frame.insert(frame.end(), {0x0A, 0x00});
    const SyncCodec codec;
    int32_t val = -1;
    std::vector<SyncItem> items;
    ASSERT_EQ(codec.decode_reply_0(frame.data(), frame.size(), val, items), 0);
    ASSERT_EQ(items.size(), kItems);
    EXPECT_EQ(items.capacity(), kItems);  // sized once, from the count
    EXPECT_FALSE(items.back().tag || items.back().am_group || items.back().security ||
                 items.back().tag_resource_group);
    // A limit one below the count refuses the whole reply and empties the million items left by
    // the previous success.
    EXPECT_EQ(codec.decode_reply_0(frame.data(), frame.size(), val, items, kItems - 1), ERR_REPLY_OVER_LIMIT);
    EXPECT_TRUE(items.empty());
}

TEST(TagRangeReply, OnlyValCounts) {
    const SyncCodec codec;
    int32_t val = -1;
    const ExactBytes header_only(reply(4, 300));
    // Pins the exact frame the next call decodes, so this test also guards the encoder's layout of
    // a header-only reply.
    EXPECT_EQ(to_hex(reply(4, 300)), "09 00 00 00 08 01 10 04 18 AC 02 20 00");
    EXPECT_EQ(codec.decode_reply_4(header_only.data(), header_only.size(), val), 0);
    EXPECT_EQ(val, 300);
    // A body is not read, even one that would not parse.
    const ExactBytes with_body(reply_with(2, "FF FF", 6));
    EXPECT_EQ(codec.decode_reply_4(with_body.data(), with_body.size(), val), 0);
    EXPECT_EQ(val, 6);
    const ExactBytes too_short(hex_bytes("04 00 00 00 08 01 10 04"));
    EXPECT_EQ(codec.decode_reply_4(too_short.data(), too_short.size(), val), int32_t(ERR_REPLY_TOO_SHORT));
    // A failed read sets val to 0 rather than keeping the 6 from the call before.
    EXPECT_EQ(val, 0);
}

// h starts as all nines, so each field checked is shown to be written; val -1 passes through as a
// signed value.
TEST(HeaderOnlyReply, GivesAllFourFieldsAndZeroesOnFailure) {
    const SyncCodec codec;
    FrameHeader h{9, 9, 9, 9};
    const ExactBytes bytes(reply_with(2, "08 01", -1));
    ASSERT_EQ(codec.decode_header_only(bytes.data(), bytes.size(), h), 0);
    EXPECT_EQ(h.proto_class, 1);
    EXPECT_EQ(h.cmd, 2);
    EXPECT_EQ(h.val, -1);
    EXPECT_EQ(h.body_size, 2);
    // The length prefix 0x20 claims far more header than the six bytes after it, so parsing fails
    // and every field of h is zeroed.
    const ExactBytes bad(hex_bytes("20 00 00 00 08 01 10 04 18 00"));
    EXPECT_EQ(codec.decode_header_only(bad.data(), bad.size(), h), int32_t(ERR_REPLY_PARSE));
    EXPECT_EQ(h.proto_class, 0);
    EXPECT_EQ(h.val, 0);
}

TEST(SyncCodecFrame, ReadLengthPrefixIsLittleEndian) {
    // 04 03 02 01 reads as 0x01020304, lowest byte first, and FE FF FF FF reads as -2, so the
    // prefix is a signed value.
    EXPECT_EQ(SyncCodec::read_length_prefix(hex_bytes("04 03 02 01").data()), 0x01020304);
    EXPECT_EQ(SyncCodec::read_length_prefix(hex_bytes("FE FF FF FF").data()), -2);
}

// The codec's encoders and decoders agree with each other through the wire form.
TEST(SyncCodecFrame, RequestsParseBackAsTheirMessages) {
    // Runs the encoder's output back through the generic frame decoder and the protobuf parser,
    // where 0 from both means success. The three specify entries come back in order, along with
    // the datanode id and the command.
    const SyncCodec codec;
    std::vector<uint8_t> out;
    codec.encode_request_4(5, id_range({1, 2, 3}), out);
    const ExactBytes bytes(out);
    FrameView view;
    ASSERT_EQ(decode_frame(bytes.data(), bytes.size(), kSyncMinFrame, &view), 0u);
    proto::TagIDRange range;
    ASSERT_EQ(parse_frame_body(view, range), 0u);
    EXPECT_EQ(range.vec_specify_size(), 3);
    EXPECT_EQ(range.vec_specify(2), 3u);
    EXPECT_EQ(range.datanodeid(), 7);
    EXPECT_EQ(view.header.cmd, SYNC_CMD_SET_TAG_AVALIABLE);
}

}  // namespace
