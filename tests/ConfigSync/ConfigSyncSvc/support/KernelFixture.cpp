/*
 * Builds sample tag records of each kind with a value in every field, so the tests can check that
 * each field survives a round trip. Every kind-specific builder starts from sample_common with its
 * own tag_class and then fills that kind's extension. The id sets both tag_id and the name, and
 * the version is passed through unchanged, so two records differ only by id and version.
 */
#include "support/KernelFixture.h"

SyncTagCommonRecord sample_common(uint32_t id, int32_t tag_class, uint32_t version) {
    SyncTagCommonRecord c;
    // The name follows the id, so id 7 gives "tag.7" and records of distinct ids never share a
    // name.
    c.tag_name = "tag." + std::to_string(id);
    c.rec_group_own = 11;
    c.rec_group_operate = 12;
    c.archiving = 1;
    c.comp_dev = 0.5f;
    c.comp_max_time = 600;
    c.comp_type = 2;
    c.rec_access = 3;
    c.tag_id = id;
    c.tag_type = 4;
    c.scan = 1;
    c.span = 250.0f;
    c.min_value = -10.0f;
    c.tag_class = tag_class;
    c.version = version;
    return c;
}

// A point record has only the common part, built with tag_class 0; there is no extension to fill.
SyncPtTagRecord sample_pt(uint32_t id, uint32_t version) { return SyncPtTagRecord{sample_common(id, 0, version)}; }

SyncStTagRecord sample_st(uint32_t id, uint32_t version) {
    SyncStTagRecord r;
    // Statistics records use tag_class 2; the extension values below are arbitrary but distinct,
    // so a swapped column would show up as a mismatch.
    r.comm = sample_common(id, 2, version);
    auto& e = r.ext;
    e.source_tag_name = "src.st";
    e.stats_type = 1;
    e.sample_start_date = 20260101;
    e.sample_mode = 2;
    e.sample_interval = 60;
    e.sample_begin_offset = 5;
    e.sample_end_offset = 6;
    e.sample_month_begin_day = 1;
    e.sample_month_end_day = 28;
    e.begin_timestamp = 1;
    e.timestamp_offset = 7;
    e.scan_period = 8;
    e.pct_good = 0.75f;
    e.filter_expr = "x > 1";
    e.drop_bad_mode = 1;
    e.count_param1 = 1.5;
    e.count_param2 = 2.5;
    e.sample_type = 3;
    e.interp_offset = 9;
    e.interp_period = 10;
    e.conversion_type = 1;
    e.conversion = 3.25;
    e.filter_fail_mode = 2;
    e.calc_period = 30;
    e.reset = 1;
    e.use_bad_value = 1;
    return r;
}

SyncCaTagRecord sample_ca(uint32_t id, uint32_t version) {
    SyncCaTagRecord r;
    // Calculation records use tag_class 3.
    r.comm = sample_common(id, 3, version);
    r.ext.calc_mode = 1;
    r.ext.calc_period = 15;
    r.ext.calc_expr = "'a' + 'b'";
    r.ext.calc_history = 1;
    r.ext.calc_start_date = 100;
    r.ext.calc_end_date = 200;
    r.ext.have_end_time = 1;
    r.ext.calc_source_tag_name = "src.ca";
    return r;
}

SyncAmTagRecord sample_am(uint32_t id, uint32_t version) {
    SyncAmTagRecord r;
    // Alarm records use tag_class 1; the four test strings and four actions are distinct, so their
    // order can be checked.
    r.comm = sample_common(id, 1, version);
    auto& e = r.ext;
    e.base.test1 = "HI";
    e.base.test2 = "LO";
    e.base.test3 = "HIHI";
    e.base.test4 = "LOLO";
    e.action1 = "a1";
    e.action2 = "a2";
    e.action3 = "a3";
    e.action4 = "a4";
    e.source_tag_id = 77;
    e.alarm_group_id = 5;
    e.auto_ack = 1;
    e.time_dead_band = 3;
    e.value_dead_band = 0.25f;
    return r;
}

SyncSpcTagRecord sample_spc(uint32_t id, uint32_t version) {
    SyncSpcTagRecord r;
    // SPC records use tag_class 4.
    r.comm = sample_common(id, 4, version);
    auto& e = r.ext;
    e.source_tag_id = 78;
    e.alarm_group_id = 6;
    e.ctrl_chart_type = 2;
    e.trigger_mode = 1;
    e.sample_size = 5;
    e.sample_interval = 10;
    e.auto_ack = 1;
    auto& u = e.rule;
    // Comma expressions set several rule fields per line; of the numbered rules only rule1 and
    // rule8 and the listed m and n variants are assigned here.
    u.ucl_id = 1, u.cl_id = 2, u.lcl_id = 3, u.usl_id = 4, u.lsl_id = 5, u.reset_id = 6;
    u.ucl_value = 9.5, u.cl_value = 5.5, u.lcl_value = 1.5;
    u.rule1 = 1, u.rule8 = 8;
    u.rule1m = 11, u.rule8m = 18, u.rule5n = 25, u.rule6n = 26;
    u.judge_continous = 1;
    return r;
}
