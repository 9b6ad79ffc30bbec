// The kernel library's fixed-size tag and security structures, their field masks, and the
// conversions between them and the sync records. The same bytes are the elements of the
// journal file, so the layout below is a file format: little-endian, no implicit padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Common/CcClient/SyncRecords.h"

#include "Platform/tzDNAPI/tzDNAPIStructs.h"
#include "Platform/tzDNAPI/tzDNAPIFields.h"

// ---- Field masks ----
enum class KernelTagMode { Add, Modify };

constexpr uint64_t PT_MASK_ADD = 0x7FF7;      // 32759: bits 0-2 and 4-14
constexpr uint64_t PT_MASK_MODIFY = 0xFF6;    // 4086: bits 1, 2 and 4-11
constexpr uint64_t PT_MASK_RESTORE = 0x7DF7;  // 32247: journal replay of point tags
constexpr uint64_t AM_EXT_MASK = 0x1FFF0000ULL;      // 13 fields, bits 16-28
constexpr uint64_t ST_EXT_MASK = 0x3FFFFFF0000ULL;   // 26 fields, bits 16-41
constexpr uint64_t CA_EXT_MASK = 0xFF0000ULL;        // 8 fields, bits 16-23
constexpr uint64_t SPC_MASK = ~0ULL;

// The masks against the kernel's bit map (tzDNAPIFields.h).
constexpr uint64_t PT_FIELD_BITS = kernel_fields_mask(kernel_field_table(KERNEL_PT_FIELDS));
static_assert((PT_MASK_ADD & PT_FIELD_BITS) == (PT_FIELD_BITS & ~(uint64_t{1} << 3)),
              "add sets every point-tag field but is_delete");
static_assert((PT_MASK_RESTORE & PT_FIELD_BITS) == (PT_MASK_ADD & PT_FIELD_BITS),
              "a replayed point tag gets every field the add sets");
static_assert((PT_MASK_MODIFY & ~PT_MASK_ADD) == 0, "a modify sets no field the add leaves");
static_assert(AM_EXT_MASK == kernel_fields_mask(kernel_field_table(KERNEL_AM_FIELDS)));
static_assert(ST_EXT_MASK == kernel_fields_mask(kernel_field_table(KERNEL_ST_FIELDS)));
static_assert(CA_EXT_MASK == kernel_fields_mask(kernel_field_table(KERNEL_CA_FIELDS)));

constexpr uint64_t kernel_pt_mask(KernelTagMode mode) {
    return mode == KernelTagMode::Add ? PT_MASK_ADD : PT_MASK_MODIFY;
}

// The two masks that go with a tag of a kind with an extension.
struct KernelTagMasks {
    uint64_t pt = 0;
    uint64_t ext = 0;
};

// ---- Conversions to the kernel ----
// Every output is zeroed first; texts are cut to the field size less one and end in 0.
// For the kinds with an extension, `pt` receives the same first 170 bytes as `ext`.
uint64_t to_kernel_pt_tag(const SyncPtTagRecord& rec, KernelTagMode mode, KernelPtTag* pt);
KernelTagMasks to_kernel_st_tag(const SyncStTagRecord& rec, KernelTagMode mode, KernelPtTag* pt, KernelStTag* ext);
KernelTagMasks to_kernel_ca_tag(const SyncCaTagRecord& rec, KernelTagMode mode, KernelPtTag* pt, KernelCaTag* ext);
KernelTagMasks to_kernel_am_tag(const SyncAmTagRecord& rec, KernelTagMode mode, KernelPtTag* pt, KernelAmTag* ext);
KernelTagMasks to_kernel_spc_tag(const SyncSpcTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                 KernelSpcTag* ext);

// The kind structures alone, filled as the add conversion fills them (the journal's elements).
void fill_kernel_pt_tag(const SyncPtTagRecord& rec, KernelPtTag* out);
void fill_kernel_st_tag(const SyncStTagRecord& rec, KernelStTag* out);
void fill_kernel_ca_tag(const SyncCaTagRecord& rec, KernelCaTag* out);
void fill_kernel_am_tag(const SyncAmTagRecord& rec, KernelAmTag* out);
void fill_kernel_spc_tag(const SyncSpcTagRecord& rec, KernelSpcTag* out);

void fill_kernel_trust(const SyncTrustRecord& rec, KernelTrust* out);
void fill_kernel_resource_group(const SyncResourceGroupRecord& rec, KernelResourceGroup* out);

// ---- Conversions back (journal replay) ----
// Fields no structure carries come back as 0 (version, base.time/id, rule.time/rule_id).
SyncPtTagRecord from_kernel_pt_tag(const KernelPtTag& k);
SyncStTagRecord from_kernel_st_tag(const KernelStTag& k);
SyncCaTagRecord from_kernel_ca_tag(const KernelCaTag& k);
SyncAmTagRecord from_kernel_am_tag(const KernelAmTag& k);
SyncSpcTagRecord from_kernel_spc_tag(const KernelSpcTag& k);
