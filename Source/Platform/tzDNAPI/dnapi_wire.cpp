/*
 * Maps each DnOp value to its name and back through one table indexed by the enum's numeric value.
 * dn_op_name indexes the table directly, and dn_op_from_name scans it. Slot 0 holds no name, so
 * value 0 has no name and no name ever maps to it.
 */
#include "Platform/tzDNAPI/tzDNAPIWire.h"

namespace {

// Entry i is the name of the DnOp whose numeric value is i, so the order here must follow the
// enum's order exactly.
constexpr const char* kNames[] = {
    nullptr,
    "ping",
    "pt_add_tags",
    "spc_add_tag",
    "ca_add_tag",
    "am_add_tag",
    "st_add_tag_v2",
    "pt_modify_tag_prop",
    "spc_modify_tag_prop",
    "ca_modify_tag_prop",
    "am_modify_tag_prop",
    "st_modify_tag_prop_v2",
    "pt_delete_tag",
    "spc_delete_tag",
    "st_delete_tag",
    "ca_delete_tag",
    "am_delete_tag",
    "am_add_group",
    "am_delete_group",
    "sc_add_user",
    "sc_delete_user",
    "sc_reset_password",
    "sc_add_user_to_group",
    "sc_delete_user_from_group",
    "sc_add_trust",
    "sc_delete_trust",
    "sc_add_resource_group",
    "sc_delete_resource_group",
    "sc_modify_resource_group",
    "sc_add_resourcegroup_to_group",
    "sc_delete_resourcegroup_from_group",
    "sc_add_resource_groups_to_tags",
    "sc_delete_resource_groups_from_tags",
    "sc_update_read_group_id",
};
// Stops the build when an op is added to the enum without a name here, or a name is added without
// an op.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(DnOp::Count_));

}  // namespace

const char* dn_op_name(DnOp op) {
    const auto i = static_cast<size_t>(op);
    return i < static_cast<size_t>(DnOp::Count_) ? kNames[i] : nullptr;
}

bool dn_op_from_name(std::string_view name, DnOp* op) {
    // Starts at 1 to skip the null slot. Scans linearly and takes the first match, so "ping"
    // yields the op of value 1 and an unknown name leaves *op untouched.
    for (size_t i = 1; i < static_cast<size_t>(DnOp::Count_); ++i) {
        if (name == kNames[i]) {
            *op = static_cast<DnOp>(i);
            return true;
        }
    }
    return false;
}
