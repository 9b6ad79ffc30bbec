// Tag properties under masks, masked tags and the query results that carry
// properties. The bit tables here are written out on their own, not taken
// from Records.def, so a wrong bit in the table shows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Codec/Converters.h"
#include "RecordSamples.h"

namespace {

// ListFields reports the singular fields that are set and the repeated fields that are non-empty,
// so the set holds exactly the field numbers that would be serialized.
std::set<int> present_numbers(const google::protobuf::Message& msg) {
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    msg.GetReflection()->ListFields(msg, &fields);
    std::set<int> numbers;
    for (const auto* f : fields) numbers.insert(f->number());
    return numbers;
}

// bit -> message field number
const std::map<int, int> kCommBits = {
    {0, 2},   {1, 5},   {2, 6},   {3, 7},   {4, 8},   {5, 9},   {6, 10},  {7, 11},  {8, 12},
    {9, 13},  {10, 14}, {11, 15}, {12, 16}, {13, 17}, {14, 18}, {15, 19}, {16, 20}, {17, 1},
    {18, 3},  {19, 21}, {20, 22}, {21, 23}, {22, 24}, {23, 25}, {24, 26}, {25, 4},  {27, 27},
    {28, 28}, {29, 29}, {30, 30}, {31, 31}, {32, 32}, {33, 33}, {34, 34}, {35, 35}};
// A bit missing from a table must select nothing; kCommBits, for example, has no bit 26, so mask
// 1<<26 yields an empty message.
const std::map<int, int> kAmBits = {{0, 1}, {1, 2},   {2, 3},   {3, 4},   {4, 6},   {5, 7},  {6, 8},
                                    {7, 9}, {8, 11}, {9, 12}, {10, 13}, {11, 14}, {12, 15}};
const std::map<int, int> kCloudBits = {{0, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 5}};
const std::map<int, int> kBigDataBits = {
    {0, 1},   {2, 2},   {3, 3},   {4, 4},   {6, 5},   {7, 7},   {8, 21},  {9, 8},
    {10, 9},  {11, 10}, {12, 11}, {13, 6},  {14, 12}, {15, 13}, {16, 14}, {17, 15},
    {18, 16}, {19, 17}, {20, 18}, {21, 19}, {22, 20}};

// Maps bit i to field i+1; for example, a count of 9 maps bits 0 to 8 onto fields 1 to 9.
std::map<int, int> consecutive_bits(int count) {
    std::map<int, int> bits;
    for (int i = 0; i < count; ++i) bits[i] = i + 1;
    return bits;
}

// Sets each of the 64 mask bits alone and expects exactly its mapped field, or none. Then mask -1,
// with all bits set, must give every mapped field, and mask 0 must give none.
template <class R, class M>
void expect_bits(const char* name, const std::map<int, int>& bits) {
    SCOPED_TRACE(name);
    R rec;
    samples::fill_sample(rec, 1);
    for (int bit = 0; bit < 64; ++bit) {
        M msg;
        to_message_masked(int64_t{1} << bit, rec, msg);
        const auto it = bits.find(bit);
        const std::set<int> expected =
            it == bits.end() ? std::set<int>{} : std::set<int>{it->second};
        EXPECT_EQ(present_numbers(msg), expected) << "bit " << bit;
    }
    M all;
    to_message_masked(-1, rec, all);
    std::set<int> every;
    for (const auto& [bit, number] : bits) every.insert(number);
    EXPECT_EQ(present_numbers(all), every);
    M none;
    to_message_masked(0, rec, none);
    EXPECT_TRUE(present_numbers(none).empty());
}

TEST(CodecMasked, EachBitSelectsItsProperty) {
    expect_bits<CommTagPropInfo, proto::CommTagProp>("comm", kCommBits);
    expect_bits<PtTagExtPropInfo, proto::PtTagExtProp>("pt", consecutive_bits(9));
    expect_bits<AmTagExtPropInfo, proto::AmTagExtProp>("am", kAmBits);
    expect_bits<StTagExtPropInfo, proto::StTagExtProp>("st", consecutive_bits(26));
    expect_bits<CaTagExtPropInfo, proto::CaTagExtProp>("ca", consecutive_bits(8));
    expect_bits<SpcTagExtPropInfo, proto::SpcTagExtProp>("spc", consecutive_bits(8));
    expect_bits<CloudTagPropInfo, proto::CloudTagProp>("cloud", kCloudBits);
    expect_bits<BigDataTagPropInfo, proto::BigDataTagProp>("bigdata", kBigDataBits);
}

// Under mask -1 every property travels, so the round trip must reproduce the record. Reading an
// empty message afterwards must restore R{}, because absent properties take their defaults and do
// not keep the previous values.
template <class R, class M>
void expect_props_round_trip(const char* name) {
    SCOPED_TRACE(name);
    R in;
    samples::fill_sample(in, 2);
    M msg;
    to_message_masked(-1, in, msg);
    std::string bytes;
    ASSERT_TRUE(msg.SerializeToString(&bytes));
    M parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    R out;
    samples::fill_sample(out, 0);
    from_message(parsed, out);
    EXPECT_TRUE(in == out) << msg.ShortDebugString();
    from_message(M{}, out);  // nothing present: the defaults
    EXPECT_TRUE(out == R{});
}

TEST(CodecMasked, PropertiesSurviveTheRoundTripUnderAFullMask) {
#define TZ_REC(R, M, family, ...) TZ_PROPS_##family(R, M)
#define TZ_PROPS_Props(R, M) expect_props_round_trip<R, proto::M>(#R);
#define TZ_PROPS_All(R, M)
#define TZ_PROPS_Present(R, M)
#define TZ_PROPS_Custom(R, M)
#define TZ_PROPS_Extern(R, M)
#include "Common/Codec/Records.def"
#undef TZ_REC
}

TEST(CodecMasked, AbsentPropertiesKeepTheirDefaults) {
    // archiving defaults to true, so an absent field turns the false back into true, while an
    // explicit false is kept.
    proto::CommTagProp msg;
    CommTagPropInfo rec;
    rec.archiving = false;
    from_message(msg, rec);
    EXPECT_TRUE(rec.archiving);
    msg.set_archiving(false);
    from_message(msg, rec);
    EXPECT_FALSE(rec.archiving);

    // ctrl_chart_type is absent and comes back as its default of 13.
    proto::SpcTagExtProp spc;
    spc.set_trigger_mode(2);
    SpcTagExtPropInfo sr;
    from_message(spc, sr);
    EXPECT_EQ(sr.ctrl_chart_type, 13);
    EXPECT_EQ(sr.trigger_mode, 2);
}

TEST(CodecMasked, SpcRuleBitSendsTheWholeRuleSetAlone) {
    SpcTagExtPropInfo rec;
    proto::SpcTagExtProp msg;
    // Bit 7 selects only field 8, the rule, and the nested rule carries all 28 of its fields,
    // default values included.
    to_message_masked(int64_t{1} << 7, rec, msg);
    EXPECT_EQ(present_numbers(msg), std::set<int>{8});
    EXPECT_EQ(present_numbers(msg.rule()).size(), 28u);  // defaults included

    // A received rule set is taken field by field, present or not.
    proto::SpcTagExtProp in;
    // Inside a received rule, absent fields are reset and not kept, so the stale ucl_name becomes
    // empty.
    in.mutable_rule()->set_rule3m(4);
    SpcTagExtPropInfo out;
    out.rule.ucl_name = "stale";
    from_message(in, out);
    EXPECT_EQ(out.rule.rule3m, 4u);
    EXPECT_TRUE(out.rule.ucl_name.empty());
}

TEST(CodecMasked, AmTest5AndAction5NeverTravel) {
    proto::AmTagExtProp msg;
    msg.set_test5("t5");
    msg.set_action5("a5");
    msg.set_test4("t4");
    AmTagExtPropInfo rec;
    from_message(msg, rec);
    EXPECT_EQ(rec.test4, "t4");
    proto::AmTagExtProp out;
    to_message_masked(-1, rec, out);
    EXPECT_FALSE(out.has_test5());
    EXPECT_FALSE(out.has_action5());
}

TEST(CodecMasked, ZeroMasksStillSendPresentEmptyParts) {
    // With both masks at zero, each member still sends present but empty comm and ext messages,
    // and the mask itself is present.
    MaskedTagsPtInfo rec;
    rec.member.resize(2);
    samples::fill_sample(rec.member[0], 1);
    proto::MaskedTagsPt msg;
    to_message(rec, msg);
    ASSERT_EQ(msg.member_size(), 2);
    for (const auto& tag : msg.member()) {
        EXPECT_TRUE(tag.has_comm());
        EXPECT_TRUE(tag.has_ext());
        EXPECT_TRUE(present_numbers(tag.comm()).empty());
        EXPECT_TRUE(present_numbers(tag.ext()).empty());
    }
    EXPECT_TRUE(msg.has_mask());

    MaskedTagsCloudInfo cloud;
    // Cloud tags use only the first mask; setting second to -1 does not make any property travel.
    cloud.mask.second = -1;  // not used by cloud tags
    cloud.member.resize(1);
    samples::fill_sample(cloud.member[0], 1);
    proto::MaskedTagsCloud cm;
    to_message(cloud, cm);
    ASSERT_EQ(cm.member_size(), 1);
    EXPECT_TRUE(cm.member(0).has_cloudtagprop());
    EXPECT_TRUE(present_numbers(cm.member(0).cloudtagprop()).empty());
}

TEST(CodecMasked, FromTheWireTheMaskDoesNotFilter) {
    // The mask is stored but not applied on receipt: desc is read although the mask selects only
    // bit 0. An absent ext or an absent tag gives the defaults.
    proto::MaskedTagOnePt msg;
    msg.set_nodename("node");
    msg.mutable_mask()->set_first(1);  // tag_name only
    msg.mutable_tag()->mutable_comm()->set_tag_name("t");
    msg.mutable_tag()->mutable_comm()->set_desc("d");
    MaskedTagOnePtInfo rec;
    from_message(msg, rec);
    EXPECT_EQ(rec.nodename, "node");
    EXPECT_EQ(rec.mask.first, 1);
    EXPECT_EQ(rec.tag.comm.tag_name, "t");
    EXPECT_EQ(rec.tag.comm.desc, "d");
    EXPECT_TRUE(rec.tag.ext == PtTagExtPropInfo{});

    proto::MaskedTagOneCloud no_tag;
    no_tag.mutable_mask()->set_first(5);
    MaskedTagOneCloudInfo cr;
    samples::fill_sample(cr, 1);
    from_message(no_tag, cr);
    EXPECT_EQ(cr.mask.first, 5);
    EXPECT_TRUE(cr.tag == CloudTagInfo{});
}

TEST(CodecMasked, MaskedListsResizeAndStartFromDefaults) {
    // Members are rebuilt from defaults: the list shrinks from 4 to 2, an empty member equals
    // SpcTagInfo{}, and the absent mask.second reads as 0.
    proto::MaskedTagsSpc msg;
    msg.mutable_mask()->set_first(-1);
    msg.add_member();  // neither comm nor ext
    msg.add_member()->mutable_ext()->set_sample_size(3);
    MaskedTagsSpcInfo rec;
    rec.member.resize(4);
    samples::fill_sample(rec.member[0], 1);
    from_message(msg, rec);
    ASSERT_EQ(rec.member.size(), 2u);
    EXPECT_TRUE(rec.member[0] == SpcTagInfo{});
    EXPECT_EQ(rec.member[1].ext.sample_size, 3);
    EXPECT_EQ(rec.member[1].ext.ctrl_chart_type, 13);
    EXPECT_EQ(rec.mask.first, -1);
    EXPECT_EQ(rec.mask.second, 0);
}

// Full masks carry every property, so the composites round-trip.
template <class R, class M>
void expect_masked_round_trip(const char* name) {
    SCOPED_TRACE(name);
    R in;
    samples::fill_sample(in, 1);
    // Both halves of the mask are set to -1, so no sample property is dropped by the mask before
    // the comparison.
    in.mask.first = -1;
    in.mask.second = -1;
    M msg;
    to_message(in, msg);
    std::string bytes;
    ASSERT_TRUE(msg.SerializeToString(&bytes));
    M parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    R out;
    samples::fill_sample(out, 2);
    from_message(parsed, out);
    EXPECT_TRUE(in == out) << msg.ShortDebugString();
}

TEST(CodecMasked, MaskedTagsOfEveryKindRoundTrip) {
// Expands to the list check and the single-tag check for one kind; the name is pasted into both
// type names.
#define TZ_KIND(K)                                                                  \
    expect_masked_round_trip<MaskedTags##K##Info, proto::MaskedTags##K>(#K " list"); \
    expect_masked_round_trip<MaskedTagOne##K##Info, proto::MaskedTagOne##K>(#K " one");
    TZ_KIND(Pt)
    TZ_KIND(Am)
    TZ_KIND(St)
    TZ_KIND(Ca)
    TZ_KIND(Spc)
    TZ_KIND(Cloud)
    TZ_KIND(BigData)
#undef TZ_KIND
}

TEST(CodecMasked, QueryResultsCarryPropertiesAsTheirRulesSay) {
    // With prop_mask 0, each member is sent as an empty message, and prop_mask is still present.
    // With -1, the whole result round-trips.
    TagQueryTagsCondOutInfo cond;
    cond.prop_mask = 0;
    cond.member.resize(2);
    samples::fill_sample(cond.member[0], 1);
    proto::TagQueryTagsCondOut cm;
    to_message(cond, cm);
    EXPECT_TRUE(cm.has_prop_mask());
    ASSERT_EQ(cm.member_size(), 2);
    EXPECT_TRUE(present_numbers(cm.member(0)).empty());

    cond.prop_mask = -1;
    to_message(cond, cm);
    TagQueryTagsCondOutInfo cond_back;
    from_message(cm, cond_back);
    EXPECT_TRUE(cond_back == cond);

    // With error 5, the properties are not sent at all.
    CommTagPropWithErrorInfo failed;
    failed.error = 5;
    samples::fill_sample(failed.prop, 1);
    proto::CommTagPropWithError fm;
    to_message(failed, fm);
    EXPECT_EQ(fm.error(), 5);
    EXPECT_FALSE(fm.has_prop());

    TagQueryTagsCommonPropOutInfo out;
    // The common-property result ignores prop_mask for its members: all 35 properties are sent,
    // which matches the 35 entries of kCommBits.
    out.prop_mask = 1;  // travels, but does not reduce the properties
    out.member.resize(1);
    samples::fill_sample(out.member[0].prop, 2);
    proto::TagQueryTagsCommonPropOut om;
    to_message(out, om);
    EXPECT_EQ(om.prop_mask(), 1);
    ASSERT_EQ(om.member_size(), 1);
    EXPECT_EQ(present_numbers(om.member(0).prop()).size(), 35u);
    TagQueryTagsCommonPropOutInfo out_back;
    from_message(om, out_back);
    EXPECT_TRUE(out_back == out);
}

TEST(CodecMasked, CommonPropOutMembersCarryFourFields) {
    // Members of the common-property result carry only fields 1, 2, 3 and 16. Reading back from a
    // full message takes only tag_name, desc, tag_id and tag_type and leaves every other field at
    // its default.
    CommTagPropInfo rec;
    samples::fill_sample(rec, 1);
    proto::CommTagProp msg;
    to_message_common_prop_out(rec, msg);
    EXPECT_EQ(present_numbers(msg), (std::set<int>{1, 2, 3, 16}));

    proto::CommTagProp full;
    to_message_masked(-1, rec, full);
    CommTagPropInfo back;
    from_message_common_prop_out(full, back);
    CommTagPropInfo expected;
    expected.tag_name = rec.tag_name;
    expected.desc = rec.desc;
    expected.tag_id = rec.tag_id;
    expected.tag_type = rec.tag_type;
    EXPECT_TRUE(back == expected);
}

}  // namespace
