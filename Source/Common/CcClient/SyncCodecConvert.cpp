// Converters of received sync messages into the service's records.
#include "Common/CcClient/SyncCodec.h"

#include "Common/LangConv/LangConv.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

// A field present on the wire goes into the record field of the same name, with
// the record's width (bools become 0/1, int32 narrowed to u8 keeps its low bits).
#define TZ_COPY(field) \
    if (in.has_##field()) out.field = static_cast<decltype(out.field)>(in.field())
// The same for a text that is converted to the codec's charset.
#define TZ_COPY_TEXT(field) \
    if (in.has_##field()) out.field = lang_conv_from_unicode(charset_, in.field())

namespace {

void copy_am_group(const proto::SyncAmGroup& in, SyncAmGroupRecord& out) {
    TZ_COPY(id);
    TZ_COPY(parent);
}

void copy_user_host_group(const proto::SyncUserHostGroup& in, SyncUserHostGroupRecord& out) {
    TZ_COPY(id);
    TZ_COPY(user_id);
    TZ_COPY(group_id);
}

void copy_group_resource_group(const proto::SyncGroupResourceGroup& in, SyncGroupResourceGroupRecord& out) {
    TZ_COPY(id);
    TZ_COPY(groupid);
    TZ_COPY(resourcegroupid);
}

void copy_tag_resource_group(const proto::SyncTagResourceGroup& in, SyncTagResourceGroupRecord& out) {
    TZ_COPY(id);
    TZ_COPY(tagid);
    TZ_COPY(resourcegroupid);
}

}  // namespace

// Resets the record first, so nothing from an earlier reply survives. It then reads every field
// without checking presence, so a field missing on the wire lands as its proto default (0 or an
// empty text). This differs from the TZ_COPY converters, which leave absent fields untouched.
void SyncCodec::convert_datanode(const proto::DataNode& in, DataNodeInfo& out) const {
    out.reset();
    // Every field, present or not: an absent one reads as 0 or empty.
    out.id = in.id();
    // Each text is converted from the wire's Unicode into this codec's charset_, the same
    // conversion that TZ_COPY_TEXT performs.
    out.name = lang_conv_from_unicode(charset_, in.name());
    out.desc = lang_conv_from_unicode(charset_, in.desc());
    out.machine_name = lang_conv_from_unicode(charset_, in.machine_name());
    out.bak_machine_name = lang_conv_from_unicode(charset_, in.bak_machine_name());
    out.address = lang_conv_from_unicode(charset_, in.address());
    // The cast keeps only the low 16 bits. For example, a wire port of 70000 becomes 70000 - 65536
    // = 4464. bak_port below is narrowed the same way.
    out.port = static_cast<uint16_t>(in.port());
    out.bak_address = lang_conv_from_unicode(charset_, in.bak_address());
    out.bak_port = static_cast<uint16_t>(in.bak_port());
    out.tag_capacity = in.tag_capacity();
}

// Each of the four parts is created with emplace() only when the wire message carries it, and is
// then filled by its converter. Several parts can be present in one item at once. An item with
// none of them keeps all four parts empty.
void SyncCodec::convert_result_item(const proto::ResultItem& in, SyncItem& out) const {
    // A present tag part is itself a set of optional tag kinds, handled by convert_optional_tag.
    if (in.has_tag()) convert_optional_tag(in.tag(), out.tag.emplace());
    if (in.has_am_group()) copy_am_group(in.am_group(), out.am_group.emplace());
    if (in.has_security()) convert_optional_security(in.security(), out.security.emplace());
    if (in.has_tag_resource_group()) copy_tag_resource_group(in.tag_resource_group(), out.tag_resource_group.emplace());
}

// Each tag kind present on the wire gets its own record, so one item can carry several kinds side
// by side. A kind whose message is absent stays empty.
void SyncCodec::convert_optional_tag(const proto::OptionalTag& in, SyncTagItem& out) const {
    if (in.has_pt()) convert_pt_tag(in.pt(), out.pt.emplace());
    if (in.has_am()) convert_am_tag(in.am(), out.am.emplace());
    if (in.has_ca()) convert_ca_tag(in.ca(), out.ca.emplace());
    if (in.has_st()) convert_st_tag(in.st(), out.st.emplace());
    if (in.has_spc()) convert_spc_tag(in.spc(), out.spc.emplace());
}

// Handles the five security parts the same way as the tag kinds: each one is created only when
// present. The two id-only links go through the file-local copy helpers, and the rest go through
// member converters.
void SyncCodec::convert_optional_security(const proto::OptionalSecurity& in, SyncSecurityItem& out) const {
    if (in.has_user()) convert_user(in.user(), out.user.emplace());
    if (in.has_trust()) convert_trust(in.trust(), out.trust.emplace());
    if (in.has_user_host_group()) copy_user_host_group(in.user_host_group(), out.user_host_group.emplace());
    if (in.has_resource_group()) convert_resource_group(in.resource_group(), out.resource_group.emplace());
    if (in.has_group_resource_group()) {
        copy_group_resource_group(in.group_resource_group(), out.group_resource_group.emplace());
    }
}

// Shared by all five tag kinds. Only fields present on the wire are written, so an absent one
// keeps the value the record already holds. Narrowing follows the macro: a wire archiving value of
// 300 stores 300 - 256 = 44 in the u8 field.
void SyncCodec::convert_tag_common(const proto::SyncTagCommonProp& in, SyncTagCommonRecord& out) const {
    TZ_COPY_TEXT(tag_name);
    TZ_COPY(rec_group_own);
    TZ_COPY(rec_group_operate);
    TZ_COPY(archiving);
    TZ_COPY(comp_dev);
    TZ_COPY(comp_max_time);
    TZ_COPY(comp_type);
    TZ_COPY(rec_access);
    TZ_COPY(tag_id);
    TZ_COPY(tag_type);
    TZ_COPY(scan);
    TZ_COPY(span);
    TZ_COPY(min_value);
    TZ_COPY(tag_class);
    TZ_COPY(is_delete);
    TZ_COPY(version);
}

// A pt tag has only the common part. If comm is absent on the wire, out.comm keeps its earlier
// contents.
void SyncCodec::convert_pt_tag(const proto::SyncPtTag& in, SyncPtTagRecord& out) const {
    if (in.has_comm()) convert_tag_common(in.comm(), out.comm);
}

// The common and extended parts are each optional and converted independently. The same pattern is
// used for the st, ca and spc kinds below.
void SyncCodec::convert_am_tag(const proto::SyncAmTag& in, SyncAmTagRecord& out) const {
    if (in.has_comm()) convert_tag_common(in.comm(), out.comm);
    if (in.has_ext()) convert_am_ext(in.ext(), out.ext);
}

void SyncCodec::convert_st_tag(const proto::SyncStTag& in, SyncStTagRecord& out) const {
    if (in.has_comm()) convert_tag_common(in.comm(), out.comm);
    if (in.has_ext()) convert_st_ext(in.ext(), out.ext);
}

void SyncCodec::convert_ca_tag(const proto::SyncCaTag& in, SyncCaTagRecord& out) const {
    if (in.has_comm()) convert_tag_common(in.comm(), out.comm);
    if (in.has_ext()) convert_ca_ext(in.ext(), out.ext);
}

void SyncCodec::convert_spc_tag(const proto::SyncSpcAmTag& in, SyncSpcTagRecord& out) const {
    if (in.has_comm()) convert_tag_common(in.comm(), out.comm);
    if (in.has_ext()) convert_spc_ext(in.ext(), out.ext);
}

void SyncCodec::convert_am_test_base(const proto::SyncAmTestBase& in, SyncAmTestBaseRecord& out) const {
    TZ_COPY(test1);
    TZ_COPY(test2);
    TZ_COPY(test3);
    TZ_COPY(test4);
    TZ_COPY(time);
    TZ_COPY(id);
}

// The nested base is converted only when present. The flat fields after it follow the usual
// presence rule.
void SyncCodec::convert_am_ext(const proto::SyncAmTagExtProp& in, SyncAmTagExtRecord& out) const {
    if (in.has_base()) convert_am_test_base(in.base(), out.base);
    TZ_COPY(action1);
    TZ_COPY(action2);
    TZ_COPY(action3);
    TZ_COPY(action4);
    TZ_COPY(source_tag_id);
    TZ_COPY(alarm_group_id);
    TZ_COPY(auto_ack);
    TZ_COPY(time_dead_band);
    TZ_COPY(value_dead_band);
}

// Two texts here go through charset conversion. The u8 fields, such as sample_month_begin_day and
// reset, keep only the low bits of their wire value.
void SyncCodec::convert_st_ext(const proto::SyncStTagExtProp& in, SyncStTagExtRecord& out) const {
    TZ_COPY_TEXT(source_tag_name);
    TZ_COPY(stats_type);
    TZ_COPY(sample_start_date);
    TZ_COPY(sample_mode);
    TZ_COPY(sample_interval);
    TZ_COPY(sample_begin_offset);
    TZ_COPY(sample_end_offset);
    TZ_COPY(sample_month_begin_day);
    TZ_COPY(sample_month_end_day);
    TZ_COPY(begin_timestamp);
    TZ_COPY(timestamp_offset);
    TZ_COPY(scan_period);
    TZ_COPY(pct_good);
    TZ_COPY_TEXT(filter_expr);
    TZ_COPY(drop_bad_mode);
    TZ_COPY(count_param1);
    TZ_COPY(count_param2);
    TZ_COPY(sample_type);
    TZ_COPY(interp_offset);
    TZ_COPY(interp_period);
    TZ_COPY(conversion_type);
    TZ_COPY(conversion);
    TZ_COPY(filter_fail_mode);
    TZ_COPY(calc_period);
    TZ_COPY(reset);
    TZ_COPY(use_bad_value);
}

void SyncCodec::convert_ca_ext(const proto::SyncCaExtTagProp& in, SyncCaTagExtRecord& out) const {
    TZ_COPY(calc_mode);
    TZ_COPY(calc_period);
    TZ_COPY_TEXT(calc_expr);
    TZ_COPY(calc_history);
    TZ_COPY(calc_start_date);
    TZ_COPY(calc_end_date);
    TZ_COPY(have_end_time);
    TZ_COPY_TEXT(calc_source_tag_name);
}

// The rule block is converted last and only when present. Once converted, it overwrites every rule
// field, not just the fields present on the wire.
void SyncCodec::convert_spc_ext(const proto::SyncSpcTagExtProp& in, SyncSpcTagExtRecord& out) const {
    TZ_COPY(source_tag_id);
    TZ_COPY(alarm_group_id);
    TZ_COPY(ctrl_chart_type);
    TZ_COPY(trigger_mode);
    TZ_COPY(sample_size);
    TZ_COPY(sample_interval);
    TZ_COPY(auto_ack);
    if (in.has_rule()) convert_spc_rule(in.rule(), out.rule);
}

// Unlike the TZ_COPY converters, this overwrites every field. An absent one becomes 0, even if the
// record held another value before.
void SyncCodec::convert_spc_rule(const proto::SyncSpcRuleBase& in, SyncSpcRuleRecord& out) const {
    // Every field, present or not.
    out.ucl_id = in.ucl_id();
    out.cl_id = in.cl_id();
    out.lcl_id = in.lcl_id();
    out.usl_id = in.usl_id();
    out.lsl_id = in.lsl_id();
    out.reset_id = in.reset_id();
    out.ucl_value = in.ucl_value();
    out.cl_value = in.cl_value();
    out.lcl_value = in.lcl_value();
    out.rule1 = in.rule1();
    out.rule2 = in.rule2();
    out.rule3 = in.rule3();
    out.rule4 = in.rule4();
    out.rule5 = in.rule5();
    out.rule6 = in.rule6();
    out.rule7 = in.rule7();
    out.rule8 = in.rule8();
    out.rule1m = in.rule1m();
    out.rule2m = in.rule2m();
    out.rule3m = in.rule3m();
    out.rule4m = in.rule4m();
    out.rule5m = in.rule5m();
    out.rule6m = in.rule6m();
    out.rule7m = in.rule7m();
    out.rule8m = in.rule8m();
    out.rule5n = in.rule5n();
    out.rule6n = in.rule6n();
    out.judge_continous = in.judge_continous();
    out.time = in.time();
    out.rule_id = in.rule_id();
}

// The name and pwd texts are charset-converted, and id is copied only if present.
void SyncCodec::convert_user(const proto::SyncUser& in, SyncUserRecord& out) const {
    TZ_COPY_TEXT(name);
    TZ_COPY_TEXT(pwd);
    TZ_COPY(id);
}

// Only name goes through charset conversion; the other fields are copied by TZ_COPY's presence
// rule.
void SyncCodec::convert_trust(const proto::SyncTrust& in, SyncTrustRecord& out) const {
    TZ_COPY_TEXT(name);
    TZ_COPY(start_ip);
    TZ_COPY(end_ip);
    TZ_COPY(user_id);
    TZ_COPY(id);
}

// Resource group: id and accesstype are copied and name is charset-converted, each only when
// present on the wire.
void SyncCodec::convert_resource_group(const proto::SyncResourceGroup& in, SyncResourceGroupRecord& out) const {
    TZ_COPY(id);
    TZ_COPY_TEXT(name);
    TZ_COPY(accesstype);
}

#undef TZ_COPY
#undef TZ_COPY_TEXT
