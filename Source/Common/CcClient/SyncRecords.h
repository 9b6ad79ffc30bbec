// Plain records of the sync items, as the service uses them after decoding.
// A present record starts from zero; absent parts hold nothing. Each optional part
// lives on the heap, so an item costs only the parts it carries.
#pragma once

#include "Common/CcClient/HeapBox.h"

#include <cstdint>
#include <string>

// Properties common to every tag kind; each kind's record embeds one as comm. convert_tag_common
// writes only the fields the wire carries.
struct SyncTagCommonRecord {
    std::string tag_name;
    uint32_t rec_group_own = 0;
    uint32_t rec_group_operate = 0;
    // The u8 fields in this file (archiving, rec_access, scan and others) hold only the low 8 bits
    // of the wire value after conversion.
    uint8_t archiving = 0;
    float comp_dev = 0;
    int32_t comp_max_time = 0;
    int32_t comp_type = 0;
    uint8_t rec_access = 0;
    uint32_t tag_id = 0;
    int32_t tag_type = 0;
    uint8_t scan = 0;
    float span = 0;
    float min_value = 0;
    int32_t tag_class = 0;
    uint32_t is_delete = 0;
    uint32_t version = 0;
};

// Embedded as the base of an am tag's extension. It is filled only when the wire extension carries
// a base, and otherwise stays at its defaults.
struct SyncAmTestBaseRecord {
    std::string test1, test2, test3, test4;
    uint32_t time = 0;
    uint32_t id = 0;
};

// Extension of an am tag. Its base is a plain member, so a present am tag always has one, zeroed
// when the wire lacks it.
struct SyncAmTagExtRecord {
    SyncAmTestBaseRecord base;
    std::string action1, action2, action3, action4;
    uint32_t source_tag_id = 0;
    uint32_t alarm_group_id = 0;
    int32_t auto_ack = 0;
    int32_t time_dead_band = 0;
    float value_dead_band = 0;
};

// Extension of an st tag. source_tag_name and filter_expr are the two texts converted to the codec
// charset.
struct SyncStTagExtRecord {
    std::string source_tag_name;
    int32_t stats_type = 0;
    int32_t sample_start_date = 0;
    int32_t sample_mode = 0;
    int32_t sample_interval = 0;
    int32_t sample_begin_offset = 0;
    int32_t sample_end_offset = 0;
    uint8_t sample_month_begin_day = 0;
    uint8_t sample_month_end_day = 0;
    uint8_t begin_timestamp = 0;
    int32_t timestamp_offset = 0;
    int32_t scan_period = 0;
    float pct_good = 0;
    std::string filter_expr;
    int32_t drop_bad_mode = 0;
    double count_param1 = 0;
    double count_param2 = 0;
    int32_t sample_type = 0;
    int32_t interp_offset = 0;
    int32_t interp_period = 0;
    int32_t conversion_type = 0;
    double conversion = 0;
    int32_t filter_fail_mode = 0;
    int32_t calc_period = 0;
    uint8_t reset = 0;
    uint8_t use_bad_value = 0;
};

// Extension of a ca tag. calc_expr and calc_source_tag_name are charset-converted; the remaining
// fields follow the presence rule.
struct SyncCaTagExtRecord {
    int32_t calc_mode = 0;
    int32_t calc_period = 0;
    std::string calc_expr;
    uint8_t calc_history = 0;
    int32_t calc_start_date = 0;
    int32_t calc_end_date = 0;
    uint8_t have_end_time = 0;
    std::string calc_source_tag_name;
};

// Control rule of an spc tag. Conversion assigns every field, so after a present rule block, any
// field missing on the wire reads 0.
struct SyncSpcRuleRecord {
    uint32_t ucl_id = 0, cl_id = 0, lcl_id = 0, usl_id = 0, lsl_id = 0, reset_id = 0;
    double ucl_value = 0, cl_value = 0, lcl_value = 0;
    uint8_t rule1 = 0, rule2 = 0, rule3 = 0, rule4 = 0, rule5 = 0, rule6 = 0, rule7 = 0, rule8 = 0;
    uint32_t rule1m = 0, rule2m = 0, rule3m = 0, rule4m = 0, rule5m = 0, rule6m = 0, rule7m = 0, rule8m = 0;
    uint32_t rule5n = 0, rule6n = 0;
    uint8_t judge_continous = 0;
    uint32_t time = 0;
    uint32_t rule_id = 0;
};

// Extension of an spc tag. The rule is a plain member, filled only when the wire extension carries
// one.
struct SyncSpcTagExtRecord {
    uint32_t source_tag_id = 0;
    uint32_t alarm_group_id = 0;
    int32_t ctrl_chart_type = 0;
    int32_t trigger_mode = 0;
    int32_t sample_size = 0;
    int32_t sample_interval = 0;
    uint8_t auto_ack = 0;
    SyncSpcRuleRecord rule;
};

// The per-kind tag records hold comm and ext by value, not boxed. A present tag of any kind
// therefore always has both parts, left at defaults where the wire omitted them.
struct SyncPtTagRecord {
    SyncTagCommonRecord comm;
};
struct SyncAmTagRecord {
    SyncTagCommonRecord comm;
    SyncAmTagExtRecord ext;
};
struct SyncStTagRecord {
    SyncTagCommonRecord comm;
    SyncStTagExtRecord ext;
};
struct SyncCaTagRecord {
    SyncTagCommonRecord comm;
    SyncCaTagExtRecord ext;
};
struct SyncSpcTagRecord {
    SyncTagCommonRecord comm;
    SyncSpcTagExtRecord ext;
};

// One slot per tag kind, each empty unless its kind was on the wire. Conversion fills every
// present kind independently, so more than one slot can be set.
struct SyncTagItem {
    HeapBox<SyncPtTagRecord> pt;
    HeapBox<SyncAmTagRecord> am;
    HeapBox<SyncStTagRecord> st;
    HeapBox<SyncCaTagRecord> ca;
    HeapBox<SyncSpcTagRecord> spc;
};

// Alarm-group link, filled by copy_am_group only for fields present on the wire.
struct SyncAmGroupRecord {
    uint32_t id = 0;
    uint32_t parent = 0;
};

struct SyncUserRecord {
    std::string name;
    std::string pwd;
    uint32_t id = 0;
};

// Trust entry. Only name is charset-converted during conversion.
struct SyncTrustRecord {
    std::string name;
    std::string start_ip;
    std::string end_ip;
    uint32_t user_id = 0;
    uint32_t id = 0;
};

struct SyncUserHostGroupRecord {
    uint32_t id = 0;
    uint32_t user_id = 0;
    uint32_t group_id = 0;
};

struct SyncResourceGroupRecord {
    uint32_t id = 0;
    std::string name;
    uint32_t accesstype = 0;
};

struct SyncGroupResourceGroupRecord {
    uint32_t id = 0;
    uint32_t groupid = 0;
    uint32_t resourcegroupid = 0;
};

struct SyncTagResourceGroupRecord {
    uint32_t id = 0;
    uint32_t tagid = 0;
    uint32_t resourcegroupid = 0;
};

// Security part of an item. Each of the five slots is filled only when its wire message is
// present.
struct SyncSecurityItem {
    HeapBox<SyncUserRecord> user;
    HeapBox<SyncTrustRecord> trust;
    HeapBox<SyncUserHostGroupRecord> user_host_group;
    HeapBox<SyncResourceGroupRecord> resource_group;
    HeapBox<SyncGroupResourceGroupRecord> group_resource_group;
};

// Top-level decoded sync item. Any combination of its four parts can be present, including none.
struct SyncItem {
    HeapBox<SyncTagItem> tag;
    HeapBox<SyncAmGroupRecord> am_group;
    HeapBox<SyncSecurityItem> security;
    HeapBox<SyncTagResourceGroupRecord> tag_resource_group;
};
