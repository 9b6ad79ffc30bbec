// The field masks' bit map: which bit of a 64-bit mask selects which field of a kernel
// structure. This is the one place the map is written down; the service's mask constants
// are checked against it and the stand-in kernel applies adds and modifies through it.
//
// Point-tag part (bits 0-14, the first 170 bytes of every tag structure):
//   0 rec_group_own   1 tag_name        2 archiving      3 is_delete (neither the add nor the
//   4 comp_dev        5 comp_max_time   6 comp_type        modify mask sets it: the kernel
//   7 rec_access      8 rec_group_operate                  keeps no delete mark)
//   9 selects nothing                  10 scan           11 span and min_value (the range)
//  12 tag_id         13 tag_type       14 tag_class
// So the add mask sets every field but is_delete, the modify mask leaves out what a tag
// keeps for life (owner group, id, type, class), and the journal replay's mask, which
// leaves out bits 3 and 9, sets every field the add sets.
// Kind parts: bit 16 upwards, one bit per field in the structure's field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/tzDNAPI/tzDNAPIStructs.h"

enum class KernelFieldType : uint8_t { Text, U8, I32, U32, F32, F64 };

struct KernelField {
    uint8_t bit;
    uint16_t offset;
    uint16_t size;
    KernelFieldType type;
    const char* name;
};

#define TZ_KF(S, bit, field, type) \
    KernelField { bit, offsetof(S, field), sizeof(S::field), KernelFieldType::type, #field }

// Offsets are those of KernelPtTag; every tag structure shares them.
inline constexpr KernelField KERNEL_PT_FIELDS[] = {
    TZ_KF(KernelPtTag, 0, rec_group_own, U32),   TZ_KF(KernelPtTag, 1, tag_name, Text),
    TZ_KF(KernelPtTag, 2, archiving, U8),        TZ_KF(KernelPtTag, 3, is_delete, U8),
    TZ_KF(KernelPtTag, 4, comp_dev, F32),        TZ_KF(KernelPtTag, 5, comp_max_time, I32),
    TZ_KF(KernelPtTag, 6, comp_type, U8),        TZ_KF(KernelPtTag, 7, rec_access, U8),
    TZ_KF(KernelPtTag, 8, rec_group_operate, U32), TZ_KF(KernelPtTag, 10, scan, U8),
    TZ_KF(KernelPtTag, 11, span, F32),           TZ_KF(KernelPtTag, 11, min_value, F32),
    TZ_KF(KernelPtTag, 12, tag_id, U32),         TZ_KF(KernelPtTag, 13, tag_type, U8),
    TZ_KF(KernelPtTag, 14, tag_class, U8),
};

inline constexpr KernelField KERNEL_ST_FIELDS[] = {
    TZ_KF(KernelStTag, 16, source_tag_name, Text),     TZ_KF(KernelStTag, 17, stats_type, U8),
    TZ_KF(KernelStTag, 18, sample_start_date, I32),    TZ_KF(KernelStTag, 19, sample_mode, U8),
    TZ_KF(KernelStTag, 20, sample_interval, I32),      TZ_KF(KernelStTag, 21, sample_begin_offset, I32),
    TZ_KF(KernelStTag, 22, sample_end_offset, I32),    TZ_KF(KernelStTag, 23, sample_month_begin_day, U8),
    TZ_KF(KernelStTag, 24, sample_month_end_day, U8),  TZ_KF(KernelStTag, 25, begin_timestamp, U8),
    TZ_KF(KernelStTag, 26, timestamp_offset, I32),     TZ_KF(KernelStTag, 27, scan_period, I32),
    TZ_KF(KernelStTag, 28, pct_good, F32),             TZ_KF(KernelStTag, 29, filter_expr, Text),
    TZ_KF(KernelStTag, 30, drop_bad_mode, U8),         TZ_KF(KernelStTag, 31, count_param1, F64),
    TZ_KF(KernelStTag, 32, count_param2, F64),         TZ_KF(KernelStTag, 33, sample_type, U8),
    TZ_KF(KernelStTag, 34, interp_offset, I32),        TZ_KF(KernelStTag, 35, interp_period, I32),
    TZ_KF(KernelStTag, 36, conversion_type, U8),       TZ_KF(KernelStTag, 37, conversion, F64),
    TZ_KF(KernelStTag, 38, filter_fail_mode, U8),      TZ_KF(KernelStTag, 39, calc_period, I32),
    TZ_KF(KernelStTag, 40, reset, U8),                 TZ_KF(KernelStTag, 41, use_bad_value, U8),
};

inline constexpr KernelField KERNEL_CA_FIELDS[] = {
    TZ_KF(KernelCaTag, 16, calc_mode, U8),        TZ_KF(KernelCaTag, 17, calc_period, I32),
    TZ_KF(KernelCaTag, 18, calc_expr, Text),      TZ_KF(KernelCaTag, 19, calc_history, U8),
    TZ_KF(KernelCaTag, 20, calc_start_date, I32), TZ_KF(KernelCaTag, 21, calc_end_date, I32),
    TZ_KF(KernelCaTag, 22, have_end_time, U8),    TZ_KF(KernelCaTag, 23, calc_source_tag_name, Text),
};

inline constexpr KernelField KERNEL_AM_FIELDS[] = {
    TZ_KF(KernelAmTag, 16, test1, Text),          TZ_KF(KernelAmTag, 17, test2, Text),
    TZ_KF(KernelAmTag, 18, test3, Text),          TZ_KF(KernelAmTag, 19, test4, Text),
    TZ_KF(KernelAmTag, 20, action1, Text),        TZ_KF(KernelAmTag, 21, action2, Text),
    TZ_KF(KernelAmTag, 22, action3, Text),        TZ_KF(KernelAmTag, 23, action4, Text),
    TZ_KF(KernelAmTag, 24, source_tag_id, U32),   TZ_KF(KernelAmTag, 25, alarm_group_id, U32),
    TZ_KF(KernelAmTag, 26, auto_ack, U8),         TZ_KF(KernelAmTag, 27, time_dead_band, I32),
    TZ_KF(KernelAmTag, 28, value_dead_band, F32),
};

inline constexpr KernelField KERNEL_SPC_FIELDS[] = {
    TZ_KF(KernelSpcTag, 16, source_tag_id, U32),  TZ_KF(KernelSpcTag, 17, alarm_group_id, U32),
    TZ_KF(KernelSpcTag, 18, ctrl_chart_type, U8), TZ_KF(KernelSpcTag, 19, trigger_mode, U8),
    TZ_KF(KernelSpcTag, 20, sample_size, I32),    TZ_KF(KernelSpcTag, 21, sample_interval, I32),
    TZ_KF(KernelSpcTag, 22, auto_ack, U8),        TZ_KF(KernelSpcTag, 23, ucl_id, U32),
    TZ_KF(KernelSpcTag, 24, cl_id, U32),          TZ_KF(KernelSpcTag, 25, lcl_id, U32),
    TZ_KF(KernelSpcTag, 26, usl_id, U32),         TZ_KF(KernelSpcTag, 27, lsl_id, U32),
    TZ_KF(KernelSpcTag, 28, reset_id, U32),       TZ_KF(KernelSpcTag, 29, ucl_value, F64),
    TZ_KF(KernelSpcTag, 30, cl_value, F64),       TZ_KF(KernelSpcTag, 31, lcl_value, F64),
    TZ_KF(KernelSpcTag, 32, rule1, U8),           TZ_KF(KernelSpcTag, 33, rule2, U8),
    TZ_KF(KernelSpcTag, 34, rule3, U8),           TZ_KF(KernelSpcTag, 35, rule4, U8),
    TZ_KF(KernelSpcTag, 36, rule5, U8),           TZ_KF(KernelSpcTag, 37, rule6, U8),
    TZ_KF(KernelSpcTag, 38, rule7, U8),           TZ_KF(KernelSpcTag, 39, rule8, U8),
    TZ_KF(KernelSpcTag, 40, rule1m, U32),         TZ_KF(KernelSpcTag, 41, rule2m, U32),
    TZ_KF(KernelSpcTag, 42, rule3m, U32),         TZ_KF(KernelSpcTag, 43, rule4m, U32),
    TZ_KF(KernelSpcTag, 44, rule5m, U32),         TZ_KF(KernelSpcTag, 45, rule6m, U32),
    TZ_KF(KernelSpcTag, 46, rule7m, U32),         TZ_KF(KernelSpcTag, 47, rule8m, U32),
    TZ_KF(KernelSpcTag, 48, rule5n, U32),         TZ_KF(KernelSpcTag, 49, rule6n, U32),
    TZ_KF(KernelSpcTag, 50, judge_continous, U8),
};

#undef TZ_KF

// A table as a range, for loops.
struct KernelFieldTable {
    const KernelField* first;
    size_t count;
    const KernelField* begin() const { return first; }
    const KernelField* end() const { return first + count; }
};

template <size_t N>
constexpr KernelFieldTable kernel_field_table(const KernelField (&t)[N]) {
    return KernelFieldTable{t, N};
}

// The OR of the bits of a table's fields.
constexpr uint64_t kernel_fields_mask(KernelFieldTable table) {
    uint64_t m = 0;
    for (size_t i = 0; i < table.count; ++i) m |= uint64_t{1} << table.first[i].bit;
    return m;
}

// Copies into `dst` the fields of `table` whose bit is set in `mask`.
inline void apply_kernel_fields(KernelFieldTable table, void* dst, const void* src, uint64_t mask) {
    for (const KernelField& f : table) {
        if ((mask >> f.bit) & 1)
            std::memcpy(static_cast<unsigned char*>(dst) + f.offset, static_cast<const unsigned char*>(src) + f.offset,
                        f.size);
    }
}
