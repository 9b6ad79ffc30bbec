// Kernel configuration library: the calls the service makes to change the local kernel.
// Every call returns an unsigned code, 0 for success. A handle is a live link made by
// nt_connect; calls on one handle are serialised, each bounded by the link's time-out.
#pragma once

#include <cstdint>

#include "Platform/tzDNAPI/tzDNAPIStructs.h"

using nt_handle_t = uint64_t;

// Answers of the kernel.
constexpr uint32_t KERNEL_ERR_ALREADY_EXISTS = 117801;     // an add of something present
constexpr uint32_t KERNEL_ERR_TAG_NOT_EXIST = 119763;      // a tag (or its point part) that is not there
constexpr uint32_t KERNEL_ERR_KIND_PART_EXISTS = 110757;   // a kind add on a tag that already has that part
constexpr uint32_t KERNEL_ERR_PT_NOT_EXIST = 110606;       // pt_delete_tag of an absent tag
constexpr uint32_t KERNEL_ERR_SPC_NOT_EXIST = 115560;      // spc_ and am_ delete (and modify) of an absent part
constexpr uint32_t KERNEL_ERR_AM_NOT_EXIST = 115560;
constexpr uint32_t KERNEL_ERR_ST_NOT_EXIST = 116301;
constexpr uint32_t KERNEL_ERR_CA_NOT_EXIST = 116617;
constexpr uint32_t KERNEL_ERR_KIND_MISMATCH = 110758;      // a kind call on a tag that carries another kind
constexpr uint32_t KERNEL_ERR_GROUP_NOT_EXIST = 115561;    // alarm group
constexpr uint32_t KERNEL_ERR_USER_NOT_EXIST = 118001;
constexpr uint32_t KERNEL_ERR_MEMBER_NOT_EXIST = 118002;
constexpr uint32_t KERNEL_ERR_TRUST_NOT_EXIST = 118003;
constexpr uint32_t KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST = 118004;
constexpr uint32_t KERNEL_ERR_BAD_REQUEST = 118010;        // the kernel could not read the request
// The library's own codes.
constexpr uint32_t DNAPI_ERR_CONNECT = 117701;      // nothing answers at the address
constexpr uint32_t DNAPI_ERR_LINK_DOWN = 117702;    // the link broke; make a new one
constexpr uint32_t DNAPI_ERR_TIMEOUT = 117703;      // no answer within the time-out; the link is dropped
constexpr uint32_t DNAPI_ERR_BAD_HANDLE = 117704;   // no link of that handle
constexpr uint32_t DNAPI_ERR_BAD_ARGUMENT = 117705;
constexpr uint32_t DNAPI_ERR_BAD_REPLY = 117706;
// One of the library's own codes: the kernel itself refused nothing.
constexpr bool dnapi_link_error(uint32_t rc) { return rc >= DNAPI_ERR_CONNECT && rc <= DNAPI_ERR_BAD_REPLY; }

// Called once at start and once at exit.
uint32_t nt_init();
uint32_t nt_release();

// host must be a dotted IPv4 address. timeout in seconds (also the link's first call
// time-out). The last two reserved arguments are 0.
uint32_t nt_connect(const char* host, uint16_t port, int32_t reserved1, int32_t reserved2, nt_handle_t* h,
                    int32_t timeout);
// The link is up when the code and *state are both 0; a broken link gives state 1.
uint32_t nt_test_connection(nt_handle_t h, int32_t* state, int32_t timeout);
// Safe while another thread is inside a call on h: that call ends with DNAPI_ERR_LINK_DOWN.
uint32_t nt_disconnect(nt_handle_t h);
uint32_t ut_set_charset(int32_t charset);
int32_t ut_get_charset();
// Bounds every later call on h (seconds; 0 or less restores the default of 10).
uint32_t ut_set_timeout(nt_handle_t h, int32_t seconds);

// ---- Tags ----
// One result per tag, in order. When the call fails before the kernel answers, every
// result carries the call's code, so no tag can look accepted. `reserved` is not read.
uint32_t pt_add_tags(nt_handle_t h, const KernelPtTag* tags, const uint64_t* masks, uint32_t n, int32_t* reserved,
                     int32_t* results);
uint32_t spc_add_tag(nt_handle_t h, const KernelSpcTag* tag, uint64_t mask);
uint32_t ca_add_tag(nt_handle_t h, const KernelCaTag* tag, uint64_t mask);
uint32_t am_add_tag(nt_handle_t h, const KernelAmTag* tag, uint64_t mask);
uint32_t st_add_tag_v2(nt_handle_t h, const KernelStTag* tag, uint64_t mask, uint64_t reserved);

uint32_t pt_modify_tag_prop(nt_handle_t h, uint32_t tag_id, const KernelPtTag* tag, uint64_t mask);
uint32_t spc_modify_tag_prop(nt_handle_t h, uint32_t tag_id, const KernelSpcTag* tag, uint64_t mask);
uint32_t ca_modify_tag_prop(nt_handle_t h, uint32_t tag_id, const KernelCaTag* tag, uint64_t mask);
uint32_t am_modify_tag_prop(nt_handle_t h, uint32_t tag_id, const KernelAmTag* tag, uint64_t mask);
uint32_t st_modify_tag_prop_v2(nt_handle_t h, uint32_t tag_id, const KernelStTag* tag, uint64_t mask,
                               uint64_t reserved);

uint32_t pt_delete_tag(nt_handle_t h, uint32_t tag_id);
uint32_t spc_delete_tag(nt_handle_t h, uint32_t tag_id);
uint32_t st_delete_tag(nt_handle_t h, uint32_t tag_id);
uint32_t ca_delete_tag(nt_handle_t h, uint32_t tag_id);
uint32_t am_delete_tag(nt_handle_t h, uint32_t tag_id);

// ---- Alarm groups ----
uint32_t am_add_group(nt_handle_t h, uint32_t group_id, uint32_t parent_id);
uint32_t am_delete_group(nt_handle_t h, uint32_t group_id);

// ---- Security ----
uint32_t sc_add_user(nt_handle_t h, const char* name, const char* password, uint32_t user_id);
uint32_t sc_delete_user(nt_handle_t h, uint32_t user_id);
uint32_t sc_reset_password(nt_handle_t h, uint32_t user_id, const char* password);
uint32_t sc_add_user_to_group(nt_handle_t h, uint32_t user_id, uint32_t group_id);
uint32_t sc_delete_user_from_group(nt_handle_t h, uint32_t user_id, uint32_t group_id);
uint32_t sc_add_trust(nt_handle_t h, const KernelTrust* trust);
uint32_t sc_delete_trust(nt_handle_t h, uint32_t trust_id);
uint32_t sc_add_resource_group(nt_handle_t h, const KernelResourceGroup* group);
uint32_t sc_delete_resource_group(nt_handle_t h, uint32_t group_id);
uint32_t sc_modify_resource_group(nt_handle_t h, uint32_t group_id, uint32_t accesstype);
uint32_t sc_add_resourcegroup_to_group(nt_handle_t h, uint32_t resource_group_id, uint32_t group_id);
uint32_t sc_delete_resourcegroup_from_group(nt_handle_t h, uint32_t resource_group_id, uint32_t group_id);
// One result per pair, in order; results filled with the call's code when it fails as a whole.
uint32_t sc_add_resource_groups_to_tags(nt_handle_t h, uint32_t n, const uint32_t* resource_group_ids,
                                        const uint32_t* tag_ids, int32_t* results);
uint32_t sc_delete_resource_groups_from_tags(nt_handle_t h, uint32_t n, const uint32_t* resource_group_ids,
                                             const uint32_t* tag_ids, int32_t* results);
uint32_t sc_update_read_group_id(nt_handle_t h, uint32_t read_group_id);
