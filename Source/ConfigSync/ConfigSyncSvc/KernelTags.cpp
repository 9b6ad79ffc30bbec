/*
 * Converts tags, trusts and resource groups between the sync records and the kernel's fixed-size
 * structures, in both directions. Each fill function zeroes the whole structure, copies the common
 * tag fields through fill_common and then copies the kind's own fields. Texts are cut to fit their
 * field, and enum-like numbers are narrowed to 8 bits. The to_kernel functions fill a kind
 * structure, derive its point-tag part from its leading bytes and return the change masks for the
 * mode. The from_kernel functions read a structure back, widening the narrowed fields and reading
 * each text up to its first zero byte.
 */
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Copies at most N-1 bytes of the text, stopping at an inner zero byte; the field was zeroed,
// so it always ends in 0.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    // The bound keeps strnlen inside both the text and the field. With N = 32, a 40-byte text
    // copies 31 bytes, and a text of "ab", a zero byte, then "cd" copies 2.
    const size_t n = strnlen(text.data(), std::min(text.size(), N - 1));
    std::memcpy(field, text.data(), n);
}

template <size_t N>
std::string text_of(const char (&field)[N]) {
    // Bounded by N, so a field filled to its last byte without a 0 still yields N characters, and
    // the read never passes the field's end.
    return std::string(field, strnlen(field, N));
}

// Keeps the low byte only: 300 becomes 44 and -1 becomes 255, and that byte is what common_of and
// the from_kernel functions read back.
constexpr uint8_t low8(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Shared by every kernel tag kind, each of which must name the common fields alike. The caller
// zeroes *k first, because copy_text writes no terminating 0, and fields not named here are left
// untouched.
template <class K>
void fill_common(const SyncTagCommonRecord& c, K* k) {
    copy_text(k->tag_name, c.tag_name);
    k->archiving = c.archiving;
    k->comp_dev = c.comp_dev;
    k->comp_max_time = c.comp_max_time;
    k->comp_type = low8(c.comp_type);
    k->rec_access = c.rec_access;
    k->rec_group_operate = c.rec_group_operate;
    k->rec_group_own = c.rec_group_own;
    k->tag_id = c.tag_id;
    k->tag_type = low8(c.tag_type);
    k->scan = c.scan;
    k->span = c.span;
    k->min_value = c.min_value;
    k->tag_class = low8(c.tag_class);
    // Any non-zero delete flag is stored as 1, so 2 becomes 1.
    k->is_delete = c.is_delete != 0 ? 1 : 0;
}

// Reverse of fill_common: the narrowed fields widen back, so a comp_type sent as 300 returns as
// 44, and is_delete again reads as 0 or 1.
template <class K>
SyncTagCommonRecord common_of(const K& k) {
    SyncTagCommonRecord c;
    c.tag_name = text_of(k.tag_name);
    c.archiving = k.archiving;
    c.comp_dev = k.comp_dev;
    c.comp_max_time = k.comp_max_time;
    c.comp_type = k.comp_type;
    c.rec_access = k.rec_access;
    c.rec_group_operate = k.rec_group_operate;
    c.rec_group_own = k.rec_group_own;
    c.tag_id = k.tag_id;
    c.tag_type = k.tag_type;
    c.scan = k.scan;
    c.span = k.span;
    c.min_value = k.min_value;
    c.tag_class = k.tag_class;
    c.is_delete = k.is_delete != 0 ? 1 : 0;
    return c;
}

template <class K>
void zero(K* k) {
    // The whole object, padding included, is cleared, so every byte that no field assignment
    // reaches, and the tail of each text field, is 0.
    std::memset(static_cast<void*>(k), 0, sizeof(K));
}

// The point-tag part of a kind structure is its first 170 bytes; the tail stays zero.
template <class K>
void copy_pt_part(const K& ext, KernelPtTag* pt) {
    // pt is cleared first and only the leading KERNEL_TAG_COMMON_SIZE bytes of the kind structure
    // are copied, so this needs the kind structure to begin with the point-tag layout.
    zero(pt);
    std::memcpy(static_cast<void*>(pt), &ext, KERNEL_TAG_COMMON_SIZE);
}

}  // namespace

// A point tag has no extension, so the common fields are all it takes.
void fill_kernel_pt_tag(const SyncPtTagRecord& rec, KernelPtTag* out) {
    zero(out);
    fill_common(rec.comm, out);
}

// Each extended fill begins from a zeroed structure. Texts go through copy_text and the mode-like
// fields through low8; the rest are assigned as they are.
void fill_kernel_st_tag(const SyncStTagRecord& rec, KernelStTag* out) {
    zero(out);
    fill_common(rec.comm, out);
    const SyncStTagExtRecord& e = rec.ext;
    copy_text(out->source_tag_name, e.source_tag_name);
    out->stats_type = low8(e.stats_type);
    out->sample_start_date = e.sample_start_date;
    out->sample_mode = low8(e.sample_mode);
    out->sample_interval = e.sample_interval;
    out->sample_begin_offset = e.sample_begin_offset;
    out->sample_end_offset = e.sample_end_offset;
    out->sample_month_begin_day = e.sample_month_begin_day;
    out->sample_month_end_day = e.sample_month_end_day;
    out->begin_timestamp = e.begin_timestamp;
    out->timestamp_offset = e.timestamp_offset;
    out->scan_period = e.scan_period;
    out->pct_good = e.pct_good;
    copy_text(out->filter_expr, e.filter_expr);
    out->drop_bad_mode = low8(e.drop_bad_mode);
    out->count_param1 = e.count_param1;
    out->count_param2 = e.count_param2;
    out->sample_type = low8(e.sample_type);
    out->interp_offset = e.interp_offset;
    out->interp_period = e.interp_period;
    out->conversion_type = low8(e.conversion_type);
    out->conversion = e.conversion;
    out->filter_fail_mode = low8(e.filter_fail_mode);
    out->calc_period = e.calc_period;
    out->reset = e.reset;
    out->use_bad_value = e.use_bad_value;
}

void fill_kernel_ca_tag(const SyncCaTagRecord& rec, KernelCaTag* out) {
    zero(out);
    fill_common(rec.comm, out);
    const SyncCaTagExtRecord& e = rec.ext;
    out->calc_mode = low8(e.calc_mode);
    out->calc_period = e.calc_period;
    copy_text(out->calc_expr, e.calc_expr);
    out->calc_history = e.calc_history;
    out->calc_start_date = e.calc_start_date;
    out->calc_end_date = e.calc_end_date;
    out->have_end_time = e.have_end_time;
    copy_text(out->calc_source_tag_name, e.calc_source_tag_name);
}

void fill_kernel_am_tag(const SyncAmTagRecord& rec, KernelAmTag* out) {
    zero(out);
    fill_common(rec.comm, out);
    const SyncAmTagExtRecord& e = rec.ext;
    // The four tests live in the alarm record's base part, and the four actions in the record
    // itself.
    copy_text(out->test1, e.base.test1);
    copy_text(out->test2, e.base.test2);
    copy_text(out->test3, e.base.test3);
    copy_text(out->test4, e.base.test4);
    copy_text(out->action1, e.action1);
    copy_text(out->action2, e.action2);
    copy_text(out->action3, e.action3);
    copy_text(out->action4, e.action4);
    out->source_tag_id = e.source_tag_id;
    out->alarm_group_id = e.alarm_group_id;
    out->auto_ack = low8(e.auto_ack);
    out->time_dead_band = e.time_dead_band;
    out->value_dead_band = e.value_dead_band;
}

void fill_kernel_spc_tag(const SyncSpcTagRecord& rec, KernelSpcTag* out) {
    zero(out);
    fill_common(rec.comm, out);
    const SyncSpcTagExtRecord& e = rec.ext;
    const SyncSpcRuleRecord& r = e.rule;
    out->source_tag_id = e.source_tag_id;
    out->alarm_group_id = e.alarm_group_id;
    out->ctrl_chart_type = low8(e.ctrl_chart_type);
    out->trigger_mode = low8(e.trigger_mode);
    out->sample_size = e.sample_size;
    out->sample_interval = e.sample_interval;
    out->auto_ack = e.auto_ack;
    out->ucl_id = r.ucl_id;
    out->cl_id = r.cl_id;
    out->lcl_id = r.lcl_id;
    out->usl_id = r.usl_id;
    out->lsl_id = r.lsl_id;
    out->reset_id = r.reset_id;
    out->ucl_value = r.ucl_value;
    out->cl_value = r.cl_value;
    out->lcl_value = r.lcl_value;
    out->rule1 = r.rule1;
    out->rule2 = r.rule2;
    out->rule3 = r.rule3;
    out->rule4 = r.rule4;
    out->rule5 = r.rule5;
    out->rule6 = r.rule6;
    out->rule7 = r.rule7;
    out->rule8 = r.rule8;
    out->rule1m = r.rule1m;
    out->rule2m = r.rule2m;
    out->rule3m = r.rule3m;
    out->rule4m = r.rule4m;
    out->rule5m = r.rule5m;
    out->rule6m = r.rule6m;
    out->rule7m = r.rule7m;
    out->rule8m = r.rule8m;
    out->rule5n = r.rule5n;
    out->rule6n = r.rule6n;
    out->judge_continous = r.judge_continous;
}

// Not a tag: there is no common part, only the id, the user id and three texts, each cut to its
// field.
void fill_kernel_trust(const SyncTrustRecord& rec, KernelTrust* out) {
    zero(out);
    out->id = rec.id;
    copy_text(out->name, rec.name);
    copy_text(out->start_ip, rec.start_ip);
    copy_text(out->end_ip, rec.end_ip);
    out->user_id = rec.user_id;
}

// The same pattern applies: the structure is zeroed and the name is cut to its field.
void fill_kernel_resource_group(const SyncResourceGroupRecord& rec, KernelResourceGroup* out) {
    zero(out);
    copy_text(out->name, rec.name);
    out->accesstype = rec.accesstype;
    out->id = rec.id;
}

// A point tag yields one structure and one mask, the point-tag mask for the mode.
uint64_t to_kernel_pt_tag(const SyncPtTagRecord& rec, KernelTagMode mode, KernelPtTag* pt) {
    fill_kernel_pt_tag(rec, pt);
    return kernel_pt_mask(mode);
}

// The extended structure is filled first and the point-tag structure is copied from its leading
// bytes, so both carry the same common fields. The first mask is the mode's point-tag mask m and
// the second is m with ST_EXT_MASK set, the same shape the CA and AM conversions return.
KernelTagMasks to_kernel_st_tag(const SyncStTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                KernelStTag* ext) {
    fill_kernel_st_tag(rec, ext);
    copy_pt_part(*ext, pt);
    const uint64_t m = kernel_pt_mask(mode);
    return {m, m | ST_EXT_MASK};
}

KernelTagMasks to_kernel_ca_tag(const SyncCaTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                KernelCaTag* ext) {
    fill_kernel_ca_tag(rec, ext);
    copy_pt_part(*ext, pt);
    const uint64_t m = kernel_pt_mask(mode);
    return {m, m | CA_EXT_MASK};
}

KernelTagMasks to_kernel_am_tag(const SyncAmTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                KernelAmTag* ext) {
    fill_kernel_am_tag(rec, ext);
    copy_pt_part(*ext, pt);
    const uint64_t m = kernel_pt_mask(mode);
    return {m, m | AM_EXT_MASK};
}

KernelTagMasks to_kernel_spc_tag(const SyncSpcTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                 KernelSpcTag* ext) {
    fill_kernel_spc_tag(rec, ext);
    copy_pt_part(*ext, pt);
    // Unlike the other kinds, the second mask is SPC_MASK alone, not combined with the mode's
    // mask.
    return {kernel_pt_mask(mode), SPC_MASK};
}

// Each from_kernel function starts from a default record, fills the common part through common_of,
// then copies the kind's own fields back.
SyncPtTagRecord from_kernel_pt_tag(const KernelPtTag& k) {
    SyncPtTagRecord rec;
    rec.comm = common_of(k);
    return rec;
}

SyncStTagRecord from_kernel_st_tag(const KernelStTag& k) {
    SyncStTagRecord rec;
    rec.comm = common_of(k);
    SyncStTagExtRecord& e = rec.ext;
    // Texts come back through text_of, ending at the field's first zero byte.
    e.source_tag_name = text_of(k.source_tag_name);
    e.stats_type = k.stats_type;
    e.sample_start_date = k.sample_start_date;
    e.sample_mode = k.sample_mode;
    e.sample_interval = k.sample_interval;
    e.sample_begin_offset = k.sample_begin_offset;
    e.sample_end_offset = k.sample_end_offset;
    e.sample_month_begin_day = k.sample_month_begin_day;
    e.sample_month_end_day = k.sample_month_end_day;
    e.begin_timestamp = k.begin_timestamp;
    e.timestamp_offset = k.timestamp_offset;
    e.scan_period = k.scan_period;
    e.pct_good = k.pct_good;
    e.filter_expr = text_of(k.filter_expr);
    e.drop_bad_mode = k.drop_bad_mode;
    e.count_param1 = k.count_param1;
    e.count_param2 = k.count_param2;
    e.sample_type = k.sample_type;
    e.interp_offset = k.interp_offset;
    e.interp_period = k.interp_period;
    e.conversion_type = k.conversion_type;
    e.conversion = k.conversion;
    e.filter_fail_mode = k.filter_fail_mode;
    e.calc_period = k.calc_period;
    e.reset = k.reset;
    e.use_bad_value = k.use_bad_value;
    return rec;
}

SyncCaTagRecord from_kernel_ca_tag(const KernelCaTag& k) {
    SyncCaTagRecord rec;
    rec.comm = common_of(k);
    SyncCaTagExtRecord& e = rec.ext;
    e.calc_mode = k.calc_mode;
    e.calc_period = k.calc_period;
    e.calc_expr = text_of(k.calc_expr);
    e.calc_history = k.calc_history;
    e.calc_start_date = k.calc_start_date;
    e.calc_end_date = k.calc_end_date;
    e.have_end_time = k.have_end_time;
    e.calc_source_tag_name = text_of(k.calc_source_tag_name);
    return rec;
}

SyncAmTagRecord from_kernel_am_tag(const KernelAmTag& k) {
    SyncAmTagRecord rec;
    rec.comm = common_of(k);
    SyncAmTagExtRecord& e = rec.ext;
    e.base.test1 = text_of(k.test1);
    e.base.test2 = text_of(k.test2);
    e.base.test3 = text_of(k.test3);
    e.base.test4 = text_of(k.test4);
    e.action1 = text_of(k.action1);
    e.action2 = text_of(k.action2);
    e.action3 = text_of(k.action3);
    e.action4 = text_of(k.action4);
    e.source_tag_id = k.source_tag_id;
    e.alarm_group_id = k.alarm_group_id;
    e.auto_ack = k.auto_ack;
    e.time_dead_band = k.time_dead_band;
    e.value_dead_band = k.value_dead_band;
    return rec;
}

// The SPC fields come back one by one, with the rule set going into e.rule, mirroring
// fill_kernel_spc_tag.
SyncSpcTagRecord from_kernel_spc_tag(const KernelSpcTag& k) {
    SyncSpcTagRecord rec;
    rec.comm = common_of(k);
    SyncSpcTagExtRecord& e = rec.ext;
    SyncSpcRuleRecord& r = e.rule;
    e.source_tag_id = k.source_tag_id;
    e.alarm_group_id = k.alarm_group_id;
    e.ctrl_chart_type = k.ctrl_chart_type;
    e.trigger_mode = k.trigger_mode;
    e.sample_size = k.sample_size;
    e.sample_interval = k.sample_interval;
    e.auto_ack = k.auto_ack;
    r.ucl_id = k.ucl_id;
    r.cl_id = k.cl_id;
    r.lcl_id = k.lcl_id;
    r.usl_id = k.usl_id;
    r.lsl_id = k.lsl_id;
    r.reset_id = k.reset_id;
    r.ucl_value = k.ucl_value;
    r.cl_value = k.cl_value;
    r.lcl_value = k.lcl_value;
    r.rule1 = k.rule1;
    r.rule2 = k.rule2;
    r.rule3 = k.rule3;
    r.rule4 = k.rule4;
    r.rule5 = k.rule5;
    r.rule6 = k.rule6;
    r.rule7 = k.rule7;
    r.rule8 = k.rule8;
    r.rule1m = k.rule1m;
    r.rule2m = k.rule2m;
    r.rule3m = k.rule3m;
    r.rule4m = k.rule4m;
    r.rule5m = k.rule5m;
    r.rule6m = k.rule6m;
    r.rule7m = k.rule7m;
    r.rule8m = k.rule8m;
    r.rule5n = k.rule5n;
    r.rule6n = k.rule6n;
    r.judge_continous = k.judge_continous;
    return rec;
}
