// The stand-in kernel's memory and how it answers each call, without any socket: tags by
// id with their kind part, alarm groups, users, memberships, trusts, resource groups and
// their group and tag links, and the read group. Adds and modifies go through the masks'
// bit map (tzDNAPIFields.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/tzDNAPI/tzDNAPI.h"
#include "Platform/tzDNAPI/tzDNAPIWire.h"

enum class StandInKind : uint8_t { None, Spc, St, Ca, Am };
const char* standin_kind_name(StandInKind kind);

struct StandInTag {
    bool has_pt = false;
    KernelPtTag pt{};
    StandInKind kind = StandInKind::None;
    std::vector<unsigned char> ext;  // the whole kind structure; its first 170 bytes mirror pt
};

struct StandInUser {
    std::string name;
    uint64_t pwd_digest = 0;  // never the password itself
    uint32_t pwd_sets = 0;    // how many times a password was given
};

struct KernelStateData {
    std::map<uint32_t, StandInTag> tags;
    std::map<uint32_t, uint32_t> am_groups;  // id -> parent
    std::map<uint32_t, StandInUser> users;
    std::set<std::pair<uint32_t, uint32_t>> members;  // (user, group)
    std::map<uint32_t, KernelTrust> trusts;
    std::map<uint32_t, KernelResourceGroup> resource_groups;
    std::set<std::pair<uint32_t, uint32_t>> group_links;  // (resource group, group)
    std::set<std::pair<uint32_t, uint32_t>> tag_links;    // (resource group, tag)
    uint32_t read_group_id = 0;
};

// What the removal of an alarm group takes with it; the real kernel's answer is not known.
enum class AmGroupRemoval : uint8_t {
    Alone,    // the group only: its children keep their parent id
    Subtree,  // the group and every group under it
};

// One call as the kernel received it; passwords are left out.
struct KernelCall {
    DnOp op = DnOp::Ping;
    std::vector<uint32_t> args;                      // ids, counts, the pair lists
    std::vector<uint64_t> masks;                     // in the order received
    std::vector<std::vector<unsigned char>> structs; // each structure byte for byte
    std::string name;                                // a user's name
};

// A scripted refusal: the next call of `op` (item -1) answers `code` and changes nothing;
// item k >= 0 refuses item k of the next batch call, or the (k+1)-th next single call.
// It fires `count` times (each later call, or item k of each later batch), -1 until cleared.
// With `tag`, it refuses only the calls (or batch items) of that tag, as a kernel refuses
// one tag it cannot take.
struct KernelRefusal {
    DnOp op = DnOp::Ping;
    int64_t item = -1;
    uint32_t code = 0;
    int64_t count = 1;
    int64_t tag = -1;
};

// How tag links meet resource groups where the real kernel's answer is not known: whether
// removing a group drops its tag links, and whether a tag link under a group the kernel
// lacks is taken or refused for that pair with 118004. The defaults are the stand-in's
// first behaviour.
struct TagLinkPolicy {
    bool drop_with_group = true;
    bool refuse_absent_group = false;
};

class KernelState {
public:
    // Answers one request: the code, with the reply body in `out`. Not thread-safe.
    uint32_t handle(DnOp op, DnReader& in, DnWriter& out);

    void refuse(const KernelRefusal& r) { refusals_.push_back(r); }
    // Drops the refusals of `op`, or every refusal when `op` is null.
    void clear_refusals(const DnOp* op);
    // Empty state, no refusals; the tag-link policy stays, so that a fresh node meets the
    // same kernel.
    void reset();
    // Kept by reset: it is how this kernel behaves, not what it holds.
    void set_am_group_removal(AmGroupRemoval removal) { am_group_removal_ = removal; }

    void set_tag_link_policy(const TagLinkPolicy& p) { tag_link_policy_ = p; }
    const TagLinkPolicy& tag_link_policy() const { return tag_link_policy_; }

    const KernelStateData& data() const { return data_; }
    KernelStateData& data() { return data_; }
    const std::vector<KernelCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    bool password_is(uint32_t user_id, std::string_view pwd) const;

    // The whole state, one object a line, sorted; passwords appear only as "set(n)" (how
    // many times one was given) and a 16-bit hash of the salted digest.
    std::string dump() const;

private:
    // For a single call: the scripted code, or 0.
    uint32_t take_call_refusal(DnOp op);
    // For a batch call: the code for the whole call (or 0) and per-item codes.
    uint32_t take_batch_refusals(DnOp op, std::map<uint32_t, uint32_t>* items);
    // For a call or a batch item of one tag: the code of a refusal of that tag, or 0.
    uint32_t take_tag_refusal(DnOp op, uint32_t tag_id);
    // One firing of *it: the iterator after it (erased once its count is spent).
    std::deque<KernelRefusal>::iterator fired(std::deque<KernelRefusal>::iterator it);

    uint32_t pt_add_tags(DnReader& in, DnWriter& out, KernelCall& call);
    uint32_t kind_add(StandInKind kind, DnReader& in, KernelCall& call, uint32_t refused);
    uint32_t pt_modify(DnReader& in, KernelCall& call, uint32_t refused);
    uint32_t kind_modify(StandInKind kind, DnReader& in, KernelCall& call, uint32_t refused);
    uint32_t kind_delete(StandInKind kind, uint32_t id);
    uint32_t link_batch(bool add, DnReader& in, DnWriter& out, KernelCall& call);
    uint32_t security(DnOp op, DnReader& in, KernelCall& call, uint32_t refused);
    uint32_t am_delete_group(uint32_t id);

    KernelStateData data_;
    TagLinkPolicy tag_link_policy_;
    std::deque<KernelRefusal> refusals_;
    std::vector<KernelCall> calls_;
    AmGroupRemoval am_group_removal_ = AmGroupRemoval::Alone;
};
