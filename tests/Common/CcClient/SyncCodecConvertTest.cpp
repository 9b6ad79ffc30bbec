/*
 * Checks how SyncCodec turns the protobuf sync messages into the plain records of a SyncItem. It
 * covers which parts come out present, which numbers keep only their low bits, and which texts
 * pass through the charset conversion versus being copied byte for byte. fill_all gives every
 * scalar field a value taken from its field number, so each expected number in the full-population
 * tests names the proto field it came from. The convert helper runs a fresh codec with a chosen
 * charset over one ResultItem, while the remaining tests call the per-record converters directly
 * on single messages.
 */
#include "Common/CcClient/SyncCodec.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Sets every field of `m` (recursively) from its number: numbers n, bools true,
// floats n + 0.5, texts "f<n>". Repeated fields get no elements.
void fill_all(Message& m) {
    // Reflection walks the runtime descriptor, so the fill follows whatever fields the generated
    // types declare without naming any of them.
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        // Repeated fields are skipped, so any list inside a converted message arrives empty in
        // these tests.
        if (f->is_repeated()) continue;
        // The field number seeds every value; for example, float field 13 becomes 13.5 and text
        // field 14 becomes "f14".
        const int n = f->number();
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, n); break;
            case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, static_cast<uint32_t>(n)); break;
            case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, true); break;
            case FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&m, f, n + 0.5f); break;
            case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, n + 0.5); break;
            case FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, "f" + std::to_string(n)); break;
            // MutableMessage creates the submessage before filling it, so after fill_all on a
            // ResultItem every optional part is present; that is why the full tests expect all
            // five tag kinds and all five security parts.
            case FieldDescriptor::CPPTYPE_MESSAGE: fill_all(*r->MutableMessage(&m, f)); break;
            // Any other C++ type, such as enums or 64-bit integers, fails the test with the
            // field's name, so the filled messages must hold none. FAIL() returns only from this
            // call, and a parent call keeps filling its remaining fields.
            default: FAIL() << f->full_name();
        }
    }
}

// Converted texts go through the OS layer's C-string conversion, which stops at an
// embedded NUL; texts copied byte for byte keep it. That tells the two apart.
const std::string kNulText("ab\0cd", 5);
// What kNulText becomes once a conversion has stopped at its embedded NUL.
const std::string kConverted("ab");

// Each call builds a new codec and a default SyncItem, so nothing carries over between calls;
// charset 0 is the default.
SyncItem convert(const proto::ResultItem& m, int32_t charset = 0) {
    SyncItem item;
    SyncCodec(charset).convert_result_item(m, item);
    return item;
}

// Absent submessages leave every part of the item empty rather than zero-filled.
TEST(ConvertResultItem, EmptyItemHasNoParts) {
    const SyncItem item = convert(proto::ResultItem{});
    EXPECT_FALSE(item.tag);
    EXPECT_FALSE(item.am_group);
    EXPECT_FALSE(item.security);
    EXPECT_FALSE(item.tag_resource_group);
}

// A submessage that is present but has no fields still yields a present part; here only the
// am_group id 5 is non-zero.
TEST(ConvertResultItem, EmptyPartsArePresentAndZero) {
    proto::ResultItem m;
    m.mutable_tag();
    m.mutable_security();
    m.mutable_am_group()->set_id(5);
    m.mutable_tag_resource_group();
    const SyncItem item = convert(m);
    ASSERT_TRUE(item.tag);
    EXPECT_FALSE(item.tag->pt || item.tag->am || item.tag->st || item.tag->ca || item.tag->spc);
    ASSERT_TRUE(item.security);
    EXPECT_FALSE(item.security->user || item.security->trust || item.security->user_host_group ||
                 item.security->resource_group || item.security->group_resource_group);
    ASSERT_TRUE(item.am_group);
    EXPECT_EQ(item.am_group->id, 5u);
    EXPECT_EQ(item.am_group->parent, 0u);
    ASSERT_TRUE(item.tag_resource_group);
    EXPECT_EQ(item.tag_resource_group->id, 0u);
}

// Only the tag kinds that were touched become present, and a pt with no comm converts to a record
// of zeros and an empty name.
TEST(ConvertResultItem, EveryPresentTagKindIsConverted) {
    proto::ResultItem m;
    m.mutable_tag()->mutable_pt();  // no comm: a zero record
    m.mutable_tag()->mutable_st()->mutable_comm()->set_tag_id(9);
    const SyncItem item = convert(m);
    ASSERT_TRUE(item.tag);
    ASSERT_TRUE(item.tag->pt);
    ASSERT_TRUE(item.tag->st);
    EXPECT_FALSE(item.tag->am || item.tag->ca || item.tag->spc);
    EXPECT_EQ(item.tag->pt->comm.tag_id, 0u);
    EXPECT_EQ(item.tag->pt->comm.tag_name, "");
    EXPECT_EQ(item.tag->st->comm.tag_id, 9u);
}

// Expected values follow fill_all's rule: a text "fN", an integer N or a float N.5 names field N.
// A 1 is either field 1 or a bool set true.
TEST(ConvertTag, FullyPopulatedKindsLandInTheirFields) {
    proto::ResultItem m;
    fill_all(m);
    const SyncItem item = convert(m);
    ASSERT_TRUE(item.tag && item.tag->pt && item.tag->am && item.tag->st && item.tag->ca && item.tag->spc);

    const SyncTagCommonRecord& c = item.tag->pt->comm;
    EXPECT_EQ(c.tag_name, "f1");
    EXPECT_EQ(c.rec_group_own, 2u);
    EXPECT_EQ(c.archiving, 1);
    EXPECT_FLOAT_EQ(c.comp_dev, 5.5f);
    EXPECT_EQ(c.rec_access, 8);
    EXPECT_EQ(c.tag_id, 9u);
    EXPECT_FLOAT_EQ(c.min_value, 13.5f);
    EXPECT_EQ(c.is_delete, 15u);
    EXPECT_EQ(c.version, 16u);

    const SyncAmTagExtRecord& am = item.tag->am->ext;
    EXPECT_EQ(am.base.test4, "f4");
    EXPECT_EQ(am.base.id, 6u);
    EXPECT_EQ(am.action1, "f2");
    EXPECT_EQ(am.action4, "f5");
    EXPECT_EQ(am.alarm_group_id, 7u);
    EXPECT_FLOAT_EQ(am.value_dead_band, 10.5f);

    const SyncStTagExtRecord& st = item.tag->st->ext;
    EXPECT_EQ(st.source_tag_name, "f1");
    EXPECT_EQ(st.sample_month_begin_day, 8);
    EXPECT_EQ(st.sample_month_end_day, 9);
    EXPECT_EQ(st.begin_timestamp, 1);
    EXPECT_FLOAT_EQ(st.pct_good, 13.5f);
    EXPECT_EQ(st.filter_expr, "f14");
    EXPECT_DOUBLE_EQ(st.count_param2, 17.5);
    EXPECT_DOUBLE_EQ(st.conversion, 22.5);
    EXPECT_EQ(st.calc_period, 24);
    EXPECT_EQ(st.use_bad_value, 1);

    const SyncCaTagExtRecord& ca = item.tag->ca->ext;
    EXPECT_EQ(ca.calc_mode, 1);
    EXPECT_EQ(ca.calc_expr, "f3");
    EXPECT_EQ(ca.have_end_time, 1);
    EXPECT_EQ(ca.calc_source_tag_name, "f8");

    const SyncSpcTagExtRecord& spc = item.tag->spc->ext;
    EXPECT_EQ(spc.source_tag_id, 1u);
    EXPECT_EQ(spc.sample_interval, 6);
    EXPECT_EQ(spc.auto_ack, 1);
    EXPECT_EQ(spc.rule.ucl_id, 1u);
    EXPECT_DOUBLE_EQ(spc.rule.lcl_value, 9.5);
    EXPECT_EQ(spc.rule.rule8, 1);
    EXPECT_EQ(spc.rule.rule8m, 25u);
    EXPECT_EQ(spc.rule.rule6n, 27u);
    EXPECT_EQ(spc.rule.judge_continous, 1);
    EXPECT_EQ(spc.rule.rule_id, 30u);

    ASSERT_TRUE(item.am_group);
    // parent 2 and resourcegroupid 3 are the field numbers of those fields in their own messages.
    EXPECT_EQ(item.am_group->parent, 2u);
    ASSERT_TRUE(item.tag_resource_group);
    EXPECT_EQ(item.tag_resource_group->resourcegroupid, 3u);
}

// Out-of-range values keep their low 8 bits: 300 - 256 = 44, -1 wraps to 255, and 256 wraps to 0.
TEST(ConvertTag, NarrowedNumbersKeepTheirLowBits) {
    proto::ResultItem m;
    auto* st = m.mutable_tag()->mutable_st();
    st->mutable_comm()->set_rec_access(300);
    st->mutable_ext()->set_sample_month_end_day(-1);
    st->mutable_ext()->set_sample_month_begin_day(256);
    const SyncItem item = convert(m);
    EXPECT_EQ(item.tag->st->comm.rec_access, 44);
    EXPECT_EQ(item.tag->st->ext.sample_month_end_day, 255);
    EXPECT_EQ(item.tag->st->ext.sample_month_begin_day, 0);
}

// Setting one field makes each message present. Every other field of the record then reads zero or
// empty, and auto_ack keeps its sign at -3.
TEST(ConvertTag, AbsentFieldsStayZero) {
    proto::ResultItem m;
    m.mutable_tag()->mutable_st()->mutable_ext()->set_reset(true);
    m.mutable_tag()->mutable_spc()->mutable_ext()->mutable_rule()->set_ucl_id(4);
    m.mutable_tag()->mutable_am()->mutable_ext()->set_auto_ack(-3);
    m.mutable_tag()->mutable_ca()->mutable_ext();
    const SyncItem item = convert(m);

    const SyncStTagExtRecord& st = item.tag->st->ext;
    EXPECT_EQ(st.reset, 1);
    EXPECT_EQ(st.use_bad_value, 0);
    EXPECT_EQ(st.stats_type, 0);
    EXPECT_EQ(st.source_tag_name, "");
    EXPECT_EQ(st.conversion, 0.0);

    const SyncSpcRuleRecord& rule = item.tag->spc->ext.rule;
    EXPECT_EQ(rule.ucl_id, 4u);
    EXPECT_EQ(rule.cl_id, 0u);
    EXPECT_EQ(rule.rule1, 0);
    EXPECT_EQ(rule.rule_id, 0u);

    EXPECT_EQ(item.tag->am->ext.auto_ack, -3);
    EXPECT_EQ(item.tag->am->ext.base.id, 0u);
    EXPECT_EQ(item.tag->ca->ext.calc_expr, "");
}

// With no rule in the message, convert_spc_ext still produces a rule, all of it zero.
TEST(ConvertTag, SpcWithoutRuleGivesZeroRule) {
    proto::SyncSpcTagExtProp ext;
    ext.set_alarm_group_id(2);
    SyncSpcTagExtRecord out;
    SyncCodec().convert_spc_ext(ext, out);
    EXPECT_EQ(out.alarm_group_id, 2u);
    EXPECT_EQ(out.rule.ucl_id, 0u);
    EXPECT_EQ(out.rule.ucl_value, 0.0);

    // The rule converter copies all fields, present or not.
    SyncSpcRuleRecord rule;
    // The 9 written beforehand shows that the converter overwrites cl_id with the empty message's
    // 0 instead of skipping absent fields.
    rule.cl_id = 9;
    SyncCodec().convert_spc_rule(proto::SyncSpcRuleBase{}, rule);
    EXPECT_EQ(rule.cl_id, 0u);
}

TEST(ConvertSecurity, EveryPartWithItsFields) {
    proto::ResultItem m;
    fill_all(m);
    // Replaces the parentid that fill_all gave; none of the checks below reads it back.
    m.mutable_security()->mutable_resource_group()->set_parentid(77);
    const SyncItem item = convert(m);
    ASSERT_TRUE(item.security);
    const SyncSecurityItem& s = *item.security;
    ASSERT_TRUE(s.user && s.trust && s.user_host_group && s.resource_group && s.group_resource_group);
    // The user's name, pwd and id match fields 1, 2 and 3 of that message, and trust and the group
    // records follow the same rule.
    EXPECT_EQ(s.user->name, "f1");
    EXPECT_EQ(s.user->pwd, "f2");
    EXPECT_EQ(s.user->id, 3u);
    EXPECT_EQ(s.trust->end_ip, "f3");
    EXPECT_EQ(s.trust->user_id, 4u);
    EXPECT_EQ(s.trust->id, 5u);
    EXPECT_EQ(s.user_host_group->group_id, 3u);
    EXPECT_EQ(s.resource_group->name, "f2");
    EXPECT_EQ(s.resource_group->accesstype, 3u);
    EXPECT_EQ(s.group_resource_group->groupid, 2u);
}

TEST(ConvertSecurity, ResourceGroupDropsParentAndLevel) {
    proto::SyncResourceGroup m;
    m.set_id(1);
    m.set_parentid(2);
    m.set_level(3);
    SyncResourceGroupRecord out;
    SyncCodec().convert_resource_group(m, out);
    EXPECT_EQ(out.id, 1u);
    EXPECT_EQ(out.accesstype, 0u);  // neither parentid nor level lands anywhere
}

// Which texts go through the charset conversion and which arrive byte for byte.
TEST(ConvertTexts, NamesAreConvertedAddressesAndAlarmTextsAreNot) {
    proto::ResultItem m;
    auto* tag = m.mutable_tag();
    tag->mutable_pt()->mutable_comm()->set_tag_name(kNulText);
    auto* am = tag->mutable_am()->mutable_ext();
    am->set_action1(kNulText);
    am->mutable_base()->set_test1(kNulText);
    auto* st = tag->mutable_st()->mutable_ext();
    st->set_source_tag_name(kNulText);
    st->set_filter_expr(kNulText);
    auto* ca = tag->mutable_ca()->mutable_ext();
    ca->set_calc_expr(kNulText);
    ca->set_calc_source_tag_name(kNulText);
    auto* sec = m.mutable_security();
    sec->mutable_user()->set_name(kNulText);
    sec->mutable_user()->set_pwd(kNulText);
    sec->mutable_trust()->set_name(kNulText);
    sec->mutable_trust()->set_start_ip(kNulText);
    sec->mutable_trust()->set_end_ip(kNulText);
    sec->mutable_resource_group()->set_name(kNulText);

    // The expected results are identical for charsets 0, 1 and 2, so where a text gets cut does
    // not depend on the charset chosen.
    for (const int32_t charset : {0, 1, 2}) {
        const SyncItem item = convert(m, charset);
        EXPECT_EQ(item.tag->pt->comm.tag_name, kConverted);
        // Alarm action texts, base texts and the trust IP addresses keep all five bytes and so
        // skip the conversion; names, passwords and expressions are cut to "ab".
        EXPECT_EQ(item.tag->am->ext.action1, kNulText);
        EXPECT_EQ(item.tag->am->ext.base.test1, kNulText);
        EXPECT_EQ(item.tag->st->ext.source_tag_name, kConverted);
        EXPECT_EQ(item.tag->st->ext.filter_expr, kConverted);
        EXPECT_EQ(item.tag->ca->ext.calc_expr, kConverted);
        EXPECT_EQ(item.tag->ca->ext.calc_source_tag_name, kConverted);
        EXPECT_EQ(item.security->user->name, kConverted);
        EXPECT_EQ(item.security->user->pwd, kConverted);
        EXPECT_EQ(item.security->trust->name, kConverted);
        EXPECT_EQ(item.security->trust->start_ip, kNulText);
        EXPECT_EQ(item.security->trust->end_ip, kNulText);
        EXPECT_EQ(item.security->resource_group->name, kConverted);
    }
}

// Both texts come out byte-identical under charset 2, the malformed one included, so a text the
// conversion cannot handle is kept as given.
TEST(ConvertTexts, RefusedConversionKeepsTheText) {
    const std::string invalid_utf8("\xC3\x28tag", 5);
    const std::string multibyte = "\xE6\xB8\xA9\xE5\xBA\xA6-\xF0\x9F\x94\xA5";  // 温度-🔥
    proto::SyncUser m;
    m.set_name(invalid_utf8);
    m.set_pwd(multibyte);
    SyncUserRecord out;
    SyncCodec(2).convert_user(m, out);
    EXPECT_EQ(out.name, invalid_utf8);
    EXPECT_EQ(out.pwd, multibyte);
}

// Every text of a DataNode goes through the conversion. Ports keep their low 16 bits: 70000 -
// 65536 = 4464, and 65557 - 65536 = 21.
TEST(ConvertDatanode, TextsConvertedAndNumbersNarrowed) {
    proto::DataNode m;
    m.set_name(kNulText);
    m.set_desc(kNulText);
    m.set_address(kNulText);
    m.set_bak_address(kNulText);
    m.set_machine_name(kNulText);
    m.set_bak_machine_name(kNulText);
    m.set_port(70000);
    m.set_bak_port(65536 + 21);
    DataNodeInfo out;
    out.tag_capacity = 5;
    SyncCodec().convert_datanode(m, out);
    EXPECT_EQ(out.name, kConverted);
    EXPECT_EQ(out.desc, kConverted);
    EXPECT_EQ(out.address, kConverted);
    EXPECT_EQ(out.bak_address, kConverted);
    EXPECT_EQ(out.machine_name, kConverted);
    EXPECT_EQ(out.bak_machine_name, kConverted);
    EXPECT_EQ(out.port, 4464);
    EXPECT_EQ(out.bak_port, 21);
    EXPECT_EQ(out.tag_capacity, 0);  // reset first; absent reads 0
}

}  // namespace
