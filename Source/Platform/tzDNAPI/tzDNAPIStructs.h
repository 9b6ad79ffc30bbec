// The kernel library's fixed-size tag and security structures, as the kernel receives them.
// The service's journal stores the same bytes, so the layout is also a file format:
// little-endian, no implicit padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The first 170 bytes of every tag structure. Laid out flat in each structure (not nested)
// because the kinds' own fields start at byte 170, inside KernelPtTag's tail padding.
#define TZ_KERNEL_TAG_COMMON_FIELDS \
    char tag_name[128];             \
    uint8_t archiving;              \
    uint8_t zero_129[3];            \
    float comp_dev;                 \
    int32_t comp_max_time;          \
    uint8_t comp_type;              \
    uint8_t rec_access;             \
    uint8_t zero_142[2];            \
    uint32_t rec_group_operate;     \
    uint32_t rec_group_own;         \
    uint32_t tag_id;                \
    uint8_t tag_type;               \
    uint8_t scan;                   \
    uint8_t zero_158[2];            \
    float span;                     \
    float min_value;                \
    uint8_t tag_class;              \
    uint8_t is_delete

// Equals is_delete's offset (169) plus one. The kind-specific fields of KernelStTag, KernelCaTag
// and KernelAmTag start at this byte, directly after the common block.
constexpr size_t KERNEL_TAG_COMMON_SIZE = 170;

// Two filler bytes bring the size from 170 to 172, a multiple of 4 for the block's float and int32
// members. Without zero_170 the compiler would insert those two bytes itself as padding that no
// field names.
struct KernelPtTag {
    TZ_KERNEL_TAG_COMMON_FIELDS;
    uint8_t zero_170[2];
};

// source_tag_name starts at 170, right after the common block. Each zero_NNN array is named by its
// own offset and fills the gap that alignment would otherwise leave, so the compiler adds no
// padding of its own.
struct KernelStTag {
    TZ_KERNEL_TAG_COMMON_FIELDS;
    char source_tag_name[128];
    uint8_t stats_type;
    uint8_t zero_299;
    int32_t sample_start_date;
    uint8_t sample_mode;
    uint8_t zero_305[3];
    int32_t sample_interval;
    int32_t sample_begin_offset;
    int32_t sample_end_offset;
    uint8_t sample_month_begin_day;
    uint8_t sample_month_end_day;
    uint8_t begin_timestamp;
    uint8_t zero_323;
    int32_t timestamp_offset;
    int32_t scan_period;
    float pct_good;
    char filter_expr[128];
    uint8_t drop_bad_mode;
    // drop_bad_mode sits at 464; seven filler bytes (465 to 471) move count_param1 to 472, a
    // multiple of 8, which the double needs.
    uint8_t zero_465[7];
    double count_param1;
    double count_param2;
    uint8_t sample_type;
    uint8_t zero_489[3];
    int32_t interp_offset;
    int32_t interp_period;
    uint8_t conversion_type;
    uint8_t zero_501[3];
    double conversion;
    uint8_t filter_fail_mode;
    uint8_t zero_513[3];
    int32_t calc_period;
    uint8_t reset;
    uint8_t use_bad_value;
    // Six bytes after use_bad_value (521) end the structure at 528, a multiple of 8, so an array
    // of these adds no trailing padding.
    uint8_t zero_522[6];
};

// calc_mode at 170 plus one filler byte puts calc_period at 172. The 128-byte calc_source_tag_name
// begins at 445, an odd offset, which a char array allows; it runs to 572, and zero_573 completes
// 576.
struct KernelCaTag {
    TZ_KERNEL_TAG_COMMON_FIELDS;
    uint8_t calc_mode;
    uint8_t zero_171;
    int32_t calc_period;
    char calc_expr[256];
    uint8_t calc_history;
    uint8_t zero_433[3];
    int32_t calc_start_date;
    int32_t calc_end_date;
    uint8_t have_end_time;
    char calc_source_tag_name[128];
    uint8_t zero_573[3];
};

// Eight 128-byte texts run from 170 to 1194 (170 + 8 × 128). zero_1194 moves source_tag_id to 1196
// for its 4-byte alignment.
struct KernelAmTag {
    TZ_KERNEL_TAG_COMMON_FIELDS;
    char test1[128];
    char test2[128];
    char test3[128];
    char test4[128];
    char action1[128];
    char action2[128];
    char action3[128];
    char action4[128];
    uint8_t zero_1194[2];
    uint32_t source_tag_id;
    uint32_t alarm_group_id;
    uint8_t auto_ack;
    uint8_t zero_1205[3];
    int32_t time_dead_band;
    float value_dead_band;
};

// Like KernelPtTag, and unlike the other three kinds, it repeats the two filler bytes at 170, so
// its own fields begin at 172.
struct KernelSpcTag {
    TZ_KERNEL_TAG_COMMON_FIELDS;
    uint8_t zero_170[2];
    uint32_t source_tag_id;
    uint32_t alarm_group_id;
    uint8_t ctrl_chart_type;
    uint8_t trigger_mode;
    uint8_t zero_182[2];
    int32_t sample_size;
    int32_t sample_interval;
    uint8_t auto_ack;
    uint8_t zero_193[3];
    // The six ids occupy 196 to 219. zero_220 moves ucl_value to 224 so the three doubles are
    // 8-aligned, ending at 248.
    uint32_t ucl_id, cl_id, lcl_id, usl_id, lsl_id, reset_id;
    uint8_t zero_220[4];
    double ucl_value, cl_value, lcl_value;
    // The eight single-byte rule flags fill 248 to 255, so rule1m lands on 256 without filler.
    uint8_t rule1, rule2, rule3, rule4, rule5, rule6, rule7, rule8;
    uint32_t rule1m, rule2m, rule3m, rule4m, rule5m, rule6m, rule7m, rule8m;
    uint32_t rule5n, rule6n;
    // judge_continous at 296 and seven filler bytes end the structure at 304.
    uint8_t judge_continous;
    uint8_t zero_297[7];
};

// Every field ends on a 4-byte boundary (4 + 64 + 16 + 16 + 4 = 104), so no filler is needed.
struct KernelTrust {
    uint32_t id;
    char name[64];
    char start_ip[16];
    char end_ip[16];
    uint32_t user_id;
};

// The 32-byte name keeps accesstype at 32, giving 32 + 4 + 4 = 40 bytes.
struct KernelResourceGroup {
    char name[32];
    uint32_t accesstype;
    uint32_t id;
};

#undef TZ_KERNEL_TAG_COMMON_FIELDS

// ---- Layout checks: these structures cross a library boundary and live in a file ----
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE-754 single and double expected");
// A size mismatch stops compilation instead of producing journal records or wire bodies with
// shifted fields.
static_assert(sizeof(KernelPtTag) == 172);
static_assert(sizeof(KernelStTag) == 528);
static_assert(sizeof(KernelCaTag) == 576);
static_assert(sizeof(KernelAmTag) == 1216);
static_assert(sizeof(KernelSpcTag) == 304);
static_assert(sizeof(KernelTrust) == 104);
static_assert(sizeof(KernelResourceGroup) == 40);

// The macro is expanded separately into each structure, so each tag kind is checked against the
// same offsets. One check per field of the common block, with the filler bytes implied by the gaps
// (for example, archiving at 128 and comp_dev at 132).
template <class K>
constexpr bool kernel_common_layout_ok() {
    return offsetof(K, tag_name) == 0 && offsetof(K, archiving) == 128 && offsetof(K, comp_dev) == 132 &&
           offsetof(K, comp_max_time) == 136 && offsetof(K, comp_type) == 140 &&
           offsetof(K, rec_access) == 141 && offsetof(K, rec_group_operate) == 144 &&
           offsetof(K, rec_group_own) == 148 && offsetof(K, tag_id) == 152 && offsetof(K, tag_type) == 156 &&
           offsetof(K, scan) == 157 && offsetof(K, span) == 160 && offsetof(K, min_value) == 164 &&
           offsetof(K, tag_class) == 168 && offsetof(K, is_delete) == 169;
}
static_assert(kernel_common_layout_ok<KernelPtTag>());
static_assert(kernel_common_layout_ok<KernelStTag>());
static_assert(kernel_common_layout_ok<KernelCaTag>());
static_assert(kernel_common_layout_ok<KernelAmTag>());
static_assert(kernel_common_layout_ok<KernelSpcTag>());

// Only the named fields are listed. Each filler array's position and length follow from its
// neighbours, for example drop_bad_mode at 464 and count_param1 at 472.
static_assert(offsetof(KernelStTag, source_tag_name) == 170 && offsetof(KernelStTag, stats_type) == 298 &&
              offsetof(KernelStTag, sample_start_date) == 300 && offsetof(KernelStTag, sample_mode) == 304 &&
              offsetof(KernelStTag, sample_interval) == 308 && offsetof(KernelStTag, sample_begin_offset) == 312 &&
              offsetof(KernelStTag, sample_end_offset) == 316 &&
              offsetof(KernelStTag, sample_month_begin_day) == 320 &&
              offsetof(KernelStTag, sample_month_end_day) == 321 && offsetof(KernelStTag, begin_timestamp) == 322 &&
              offsetof(KernelStTag, timestamp_offset) == 324 && offsetof(KernelStTag, scan_period) == 328 &&
              offsetof(KernelStTag, pct_good) == 332 && offsetof(KernelStTag, filter_expr) == 336 &&
              offsetof(KernelStTag, drop_bad_mode) == 464 && offsetof(KernelStTag, count_param1) == 472 &&
              offsetof(KernelStTag, count_param2) == 480 && offsetof(KernelStTag, sample_type) == 488 &&
              offsetof(KernelStTag, interp_offset) == 492 && offsetof(KernelStTag, interp_period) == 496 &&
              offsetof(KernelStTag, conversion_type) == 500 && offsetof(KernelStTag, conversion) == 504 &&
              offsetof(KernelStTag, filter_fail_mode) == 512 && offsetof(KernelStTag, calc_period) == 516 &&
              offsetof(KernelStTag, reset) == 520 && offsetof(KernelStTag, use_bad_value) == 521);

static_assert(offsetof(KernelCaTag, calc_mode) == 170 && offsetof(KernelCaTag, calc_period) == 172 &&
              offsetof(KernelCaTag, calc_expr) == 176 && offsetof(KernelCaTag, calc_history) == 432 &&
              offsetof(KernelCaTag, calc_start_date) == 436 && offsetof(KernelCaTag, calc_end_date) == 440 &&
              offsetof(KernelCaTag, have_end_time) == 444 && offsetof(KernelCaTag, calc_source_tag_name) == 445);

static_assert(offsetof(KernelAmTag, test1) == 170 && offsetof(KernelAmTag, test2) == 298 &&
              offsetof(KernelAmTag, test3) == 426 && offsetof(KernelAmTag, test4) == 554 &&
              offsetof(KernelAmTag, action1) == 682 && offsetof(KernelAmTag, action2) == 810 &&
              offsetof(KernelAmTag, action3) == 938 && offsetof(KernelAmTag, action4) == 1066 &&
              offsetof(KernelAmTag, source_tag_id) == 1196 && offsetof(KernelAmTag, alarm_group_id) == 1200 &&
              offsetof(KernelAmTag, auto_ack) == 1204 && offsetof(KernelAmTag, time_dead_band) == 1208 &&
              offsetof(KernelAmTag, value_dead_band) == 1212);

// Grouped members are checked at their ends only: ucl_id 196 and reset_id 216 bound the six ids at
// 4 bytes each, and rule1 248 and rule8 255 bound the flags.
static_assert(offsetof(KernelSpcTag, source_tag_id) == 172 && offsetof(KernelSpcTag, alarm_group_id) == 176 &&
              offsetof(KernelSpcTag, ctrl_chart_type) == 180 && offsetof(KernelSpcTag, trigger_mode) == 181 &&
              offsetof(KernelSpcTag, sample_size) == 184 && offsetof(KernelSpcTag, sample_interval) == 188 &&
              offsetof(KernelSpcTag, auto_ack) == 192 && offsetof(KernelSpcTag, ucl_id) == 196 &&
              offsetof(KernelSpcTag, reset_id) == 216 && offsetof(KernelSpcTag, ucl_value) == 224 &&
              offsetof(KernelSpcTag, lcl_value) == 240 && offsetof(KernelSpcTag, rule1) == 248 &&
              offsetof(KernelSpcTag, rule8) == 255 && offsetof(KernelSpcTag, rule1m) == 256 &&
              offsetof(KernelSpcTag, rule8m) == 284 && offsetof(KernelSpcTag, rule5n) == 288 &&
              offsetof(KernelSpcTag, rule6n) == 292 && offsetof(KernelSpcTag, judge_continous) == 296);

// name directly follows the 4-byte id, and the two 16-byte address texts sit back to back from 68.
static_assert(offsetof(KernelTrust, name) == 4 && offsetof(KernelTrust, start_ip) == 68 &&
              offsetof(KernelTrust, end_ip) == 84 && offsetof(KernelTrust, user_id) == 100);
static_assert(offsetof(KernelResourceGroup, accesstype) == 32 && offsetof(KernelResourceGroup, id) == 36);

// Trivial copyability makes a raw byte copy of these structures well defined, for example through
// memcpy or DnWriter::bytes and DnReader::bytes, which is how they move as the layout describes.
static_assert(std::is_trivially_copyable_v<KernelPtTag> && std::is_trivially_copyable_v<KernelStTag> &&
              std::is_trivially_copyable_v<KernelCaTag> && std::is_trivially_copyable_v<KernelAmTag> &&
              std::is_trivially_copyable_v<KernelSpcTag>);
