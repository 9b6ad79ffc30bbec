#include "KernelStandIn/KernelState.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Platform/tzDNAPI/tzDNAPIFields.h"

namespace {

// Holds a kind's struct size, its field table for apply_kernel_fields and dump, and the code for a
// missing kind part.
struct KindInfo {
    size_t size;
    KernelFieldTable ext;
    uint32_t absent_code;
};

KindInfo kind_info(StandInKind kind) {
    switch (kind) {
        case StandInKind::Spc:
            return {sizeof(KernelSpcTag), kernel_field_table(KERNEL_SPC_FIELDS), KERNEL_ERR_SPC_NOT_EXIST};
        case StandInKind::St:
            return {sizeof(KernelStTag), kernel_field_table(KERNEL_ST_FIELDS), KERNEL_ERR_ST_NOT_EXIST};
        case StandInKind::Ca:
            return {sizeof(KernelCaTag), kernel_field_table(KERNEL_CA_FIELDS), KERNEL_ERR_CA_NOT_EXIST};
        case StandInKind::Am:
            return {sizeof(KernelAmTag), kernel_field_table(KERNEL_AM_FIELDS), KERNEL_ERR_AM_NOT_EXIST};
        case StandInKind::None:
            break;
    }
    // None has no kind part, so it gets size 0 and an empty table.
    return {0, {nullptr, 0}, 0};
}

// Built once at static initialisation and shared by every handler that touches a pt part.
const KernelFieldTable kPtFields = kernel_field_table(KERNEL_PT_FIELDS);

// A 64-bit xor-and-multiply hash of the salted password; only this digest is stored. The salt
// literal is taken as 15 bytes, so its terminating zero byte is hashed too.
uint64_t digest(std::string_view pwd) {
    uint64_t h = 0xcbf29ce484222325ULL;
    const std::string salted = std::string("kernel-standin", 15) + std::string(pwd);
    for (unsigned char c : salted) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

void mirror_pt(StandInTag& t) {
    // Copies the pt part over the first KERNEL_TAG_COMMON_SIZE bytes of the kind part so the two
    // agree. A tag without a kind part has an empty ext and is left alone.
    if (t.ext.size() >= KERNEL_TAG_COMMON_SIZE) std::memcpy(t.ext.data(), &t.pt, KERNEL_TAG_COMMON_SIZE);
}

std::vector<unsigned char> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

std::string quoted(const char* s, size_t max) {
    std::string out = "\"";
    // Stops at max or at the first zero byte, so a fixed-size char field with no terminator prints
    // only up to its size. Quotes and backslashes are escaped, and control and non-ASCII bytes
    // become \xHH.
    for (size_t i = 0; i < max && s[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void append_fields(std::string& line, KernelFieldTable table, const unsigned char* base) {
    char buf[64];
    // Each field prints as name=value, read at base plus its offset through memcpy, so unaligned
    // offsets need no casts.
    for (const KernelField& f : table) {
        const unsigned char* p = base + f.offset;
        line += ' ';
        line += f.name;
        line += '=';
        switch (f.type) {
            // continue skips the shared buf append below, because the text has already been added.
            case KernelFieldType::Text: line += quoted(reinterpret_cast<const char*>(p), f.size); continue;
            case KernelFieldType::U8: std::snprintf(buf, sizeof buf, "%u", unsigned{*p}); break;
            case KernelFieldType::I32: {
                int32_t v;
                std::memcpy(&v, p, 4);
                std::snprintf(buf, sizeof buf, "%" PRId32, v);
                break;
            }
            case KernelFieldType::U32: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                std::snprintf(buf, sizeof buf, "%" PRIu32, v);
                break;
            }
            case KernelFieldType::F32: {
                float v;
                std::memcpy(&v, p, 4);
                // 9 significant digits for a float and 17 for a double print enough to read back
                // the same value.
                std::snprintf(buf, sizeof buf, "%.9g", double{v});
                break;
            }
            case KernelFieldType::F64: {
                double v;
                std::memcpy(&v, p, 8);
                std::snprintf(buf, sizeof buf, "%.17g", v);
                break;
            }
        }
        line += buf;
    }
}

// Maps the add, modify and delete ops of each kind to that kind; every other op, the pt ones
// included, gives None.
StandInKind kind_of(DnOp op) {
    switch (op) {
        case DnOp::SpcAddTag: case DnOp::SpcModifyTagProp: case DnOp::SpcDeleteTag: return StandInKind::Spc;
        case DnOp::StAddTagV2: case DnOp::StModifyTagPropV2: case DnOp::StDeleteTag: return StandInKind::St;
        case DnOp::CaAddTag: case DnOp::CaModifyTagProp: case DnOp::CaDeleteTag: return StandInKind::Ca;
        case DnOp::AmAddTag: case DnOp::AmModifyTagProp: case DnOp::AmDeleteTag: return StandInKind::Am;
        default: return StandInKind::None;
    }
}

}  // namespace

const char* standin_kind_name(StandInKind kind) {
    switch (kind) {
        case StandInKind::Spc: return "spc";
        case StandInKind::St: return "st";
        case StandInKind::Ca: return "ca";
        case StandInKind::Am: return "am";
        case StandInKind::None: break;
    }
    // None stands for a tag that has only its pt part.
    return "pt";
}

// The am group removal mode and tag link policy are left as they are.
void KernelState::reset() {
    data_ = KernelStateData{};
    refusals_.clear();
    calls_.clear();
}

bool KernelState::password_is(uint32_t user_id, std::string_view pwd) const {
    auto it = data_.users.find(user_id);
    return it != data_.users.end() && it->second.pwd_digest == digest(pwd);
}

void KernelState::clear_refusals(const DnOp* op) {
    for (auto it = refusals_.begin(); it != refusals_.end();)
        it = op == nullptr || it->op == *op ? refusals_.erase(it) : std::next(it);
}

std::deque<KernelRefusal>::iterator KernelState::fired(std::deque<KernelRefusal>::iterator it) {
    // Counts a refusal down after it fires. A count of -1 never runs out; otherwise the refusal is
    // erased when the count reaches 0, so count 2 refuses two calls and is then gone.
    if (it->count < 0 || --it->count > 0) return std::next(it);
    return refusals_.erase(it);
}

// Serves refusals that have no tag. item is the number of calls of op to let through first: with
// item 2 the first call leaves 1, the second leaves 0, and the third is refused with its code. At
// most one refusal fires per call.
uint32_t KernelState::take_call_refusal(DnOp op) {
    uint32_t code = 0;
    bool fire = false;
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        if (it->op != op || it->tag >= 0) {
            ++it;
            continue;
        }
        if (!fire && it->item <= 0) {
            code = it->code;
            fire = true;
            it = fired(it);
            continue;
        }
        // Every other untagged refusal of op that still has an item count counts this call too,
        // whether or not one fired.
        if (it->item > 0) --it->item;
        ++it;
    }
    return code;
}

// An untagged refusal with no item refuses the whole batch and is the only one consumed. Otherwise
// every untagged item refusal of op is consumed now and stored in *items under its item index; if
// two name the same index, the first code is kept.
uint32_t KernelState::take_batch_refusals(DnOp op, std::map<uint32_t, uint32_t>* items) {
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (it->op == op && it->item < 0 && it->tag < 0) {
            const uint32_t code = it->code;
            fired(it);
            return code;
        }
    }
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        if (it->op == op && it->tag < 0) {
            items->emplace(static_cast<uint32_t>(it->item), it->code);
            it = fired(it);
        } else {
            ++it;
        }
    }
    return 0;
}

// The first refusal of op aimed at this tag id fires. Untagged refusals have tag -1 and never
// match.
uint32_t KernelState::take_tag_refusal(DnOp op, uint32_t tag_id) {
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (it->op == op && it->tag == int64_t{tag_id}) {
            const uint32_t code = it->code;
            fired(it);
            return code;
        }
    }
    return 0;
}

uint32_t KernelState::handle(DnOp op, DnReader& in, DnWriter& out) {
    // Ping is answered without being recorded.
    if (op == DnOp::Ping) return 0;
    KernelCall call;
    call.op = op;
    uint32_t rc = 0;
    switch (op) {
        case DnOp::PtAddTags: rc = pt_add_tags(in, out, call); break;
        case DnOp::ScAddResourceGroupsToTags: rc = link_batch(true, in, out, call); break;
        case DnOp::ScDeleteResourceGroupsFromTags: rc = link_batch(false, in, out, call); break;
        // take_call_refusal runs before the handler parses, so a scripted refusal is used up even
        // by a request that then fails as malformed.
        case DnOp::SpcAddTag: case DnOp::StAddTagV2: case DnOp::CaAddTag: case DnOp::AmAddTag:
            rc = kind_add(kind_of(op), in, call, take_call_refusal(op));
            break;
        case DnOp::PtModifyTagProp: rc = pt_modify(in, call, take_call_refusal(op)); break;
        case DnOp::SpcModifyTagProp: case DnOp::StModifyTagPropV2: case DnOp::CaModifyTagProp:
        case DnOp::AmModifyTagProp:
            rc = kind_modify(kind_of(op), in, call, take_call_refusal(op));
            break;
        default: rc = security(op, in, call, take_call_refusal(op)); break;
    }
    // Every other call is recorded, whether refused or malformed, with whatever its handler filled
    // in.
    calls_.push_back(std::move(call));
    return rc;
}

uint32_t KernelState::pt_add_tags(DnReader& in, DnWriter& out, KernelCall& call) {
    uint32_t n = 0;
    // The body is the count, then n KernelPtTag structs, then n 64-bit masks, as two runs rather
    // than pairs; any other length is malformed. size_t{n} keeps the product from wrapping in 32
    // bits.
    if (!in.u32(&n) || in.left() != size_t{n} * (sizeof(KernelPtTag) + 8)) return KERNEL_ERR_BAD_REQUEST;
    std::vector<KernelPtTag> tags(n);
    std::vector<uint64_t> masks(n);
    if (n > 0) {
        in.bytes(tags.data(), sizeof(KernelPtTag) * n);
        in.bytes(masks.data(), 8 * size_t{n});
    }
    call.args.push_back(n);
    call.masks = masks;
    for (const auto& t : tags) call.structs.push_back(bytes_of(&t, sizeof t));

    std::map<uint32_t, uint32_t> refused_items;
    // For each item the order is: whole-batch refusal, item refusal, refusal by tag id, then the
    // real add. A tag refusal is consumed only for items that get that far.
    const uint32_t refused = take_batch_refusals(DnOp::PtAddTags, &refused_items);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t result = 0;
        auto r = refused_items.find(i);
        if (refused != 0) {
            result = static_cast<int32_t>(refused);
        } else if (r != refused_items.end()) {
            result = static_cast<int32_t>(r->second);
        } else if (const uint32_t code = take_tag_refusal(DnOp::PtAddTags, tags[i].tag_id); code != 0) {
            result = static_cast<int32_t>(code);
        } else {
            const uint32_t id = tags[i].tag_id;
            // operator[] creates a missing entry, which then gets its pt part right away.
            StandInTag& t = data_.tags[id];
            if (t.has_pt) {
                result = static_cast<int32_t>(KERNEL_ERR_ALREADY_EXISTS);
            } else {
                t.has_pt = true;
                t.pt = KernelPtTag{};
                apply_kernel_fields(kPtFields, &t.pt, &tags[i], masks[i]);
                // The id is written back after the masked apply, so the pt part carries the key it
                // is stored under.
                t.pt.tag_id = id;
                mirror_pt(t);
            }
        }
        out.i32(result);
    }
    // The call's own code is non-zero only for a whole-batch refusal; failures of single items
    // travel in the per-item results.
    return refused;
}

uint32_t KernelState::kind_add(StandInKind kind, DnReader& in, KernelCall& call, uint32_t refused) {
    const KindInfo info = kind_info(kind);
    std::vector<unsigned char> s(info.size);
    uint64_t mask = 0, extra = 0;
    in.bytes(s.data(), s.size());
    in.u64(&mask);
    // St requests carry one more 64-bit word, which is read so the length check counts it and is
    // not used further.
    if (kind == StandInKind::St) in.u64(&extra);
    if (!in.ok() || in.left() != 0) return KERNEL_ERR_BAD_REQUEST;
    call.masks = {mask};
    call.structs.push_back(s);
    uint32_t id = 0;
    // The tag id is read at KernelPtTag's tag_id offset inside the kind struct, so each kind
    // struct must keep it at that offset.
    std::memcpy(&id, s.data() + offsetof(KernelPtTag, tag_id), 4);
    // A call refusal wins; only when there is none is a refusal for this tag id consumed.
    if (!refused) refused = take_tag_refusal(call.op, id);
    if (refused) return refused;

    auto it = data_.tags.find(id);
    // A kind part needs a pt part first. A second part of the same kind gets
    // KERNEL_ERR_KIND_PART_EXISTS, and a part of another kind gets KERNEL_ERR_KIND_MISMATCH.
    if (it == data_.tags.end() || !it->second.has_pt) return KERNEL_ERR_TAG_NOT_EXIST;
    StandInTag& t = it->second;
    if (t.kind == kind) return KERNEL_ERR_KIND_PART_EXISTS;
    if (t.kind != StandInKind::None) return KERNEL_ERR_KIND_MISMATCH;
    t.kind = kind;
    t.ext.assign(info.size, 0);
    // The same struct and mask also update the pt part, and mirror_pt then brings the kind part's
    // leading bytes in line.
    apply_kernel_fields(kPtFields, &t.pt, s.data(), mask);
    t.pt.tag_id = id;
    apply_kernel_fields(info.ext, t.ext.data(), s.data(), mask);
    mirror_pt(t);
    return 0;
}

uint32_t KernelState::pt_modify(DnReader& in, KernelCall& call, uint32_t refused) {
    uint32_t id = 0;
    KernelPtTag s{};
    uint64_t mask = 0;
    // The body is a tag id, a KernelPtTag and a 64-bit mask, with nothing after them.
    in.u32(&id);
    in.bytes(&s, sizeof s);
    in.u64(&mask);
    if (!in.ok() || in.left() != 0) return KERNEL_ERR_BAD_REQUEST;
    call.args = {id};
    call.masks = {mask};
    call.structs.push_back(bytes_of(&s, sizeof s));
    if (!refused) refused = take_tag_refusal(call.op, id);
    if (refused) return refused;
    auto it = data_.tags.find(id);
    if (it == data_.tags.end() || !it->second.has_pt) return KERNEL_ERR_TAG_NOT_EXIST;
    apply_kernel_fields(kPtFields, &it->second.pt, &s, mask);
    it->second.pt.tag_id = id;
    mirror_pt(it->second);
    return 0;
}

uint32_t KernelState::kind_modify(StandInKind kind, DnReader& in, KernelCall& call, uint32_t refused) {
    const KindInfo info = kind_info(kind);
    uint32_t id = 0;
    std::vector<unsigned char> s(info.size);
    uint64_t mask = 0, extra = 0;
    in.u32(&id);
    in.bytes(s.data(), s.size());
    in.u64(&mask);
    if (kind == StandInKind::St) in.u64(&extra);
    if (!in.ok() || in.left() != 0) return KERNEL_ERR_BAD_REQUEST;
    call.args = {id};
    call.masks = {mask};
    call.structs.push_back(s);
    if (!refused) refused = take_tag_refusal(call.op, id);
    if (refused) return refused;
    auto it = data_.tags.find(id);
    // A missing tag, or one without a kind part, gets the kind's own not-exist code, and a part of
    // another kind gets KERNEL_ERR_KIND_MISMATCH. The pt part is updated too when it exists.
    if (it == data_.tags.end() || it->second.kind == StandInKind::None) return info.absent_code;
    StandInTag& t = it->second;
    if (t.kind != kind) return KERNEL_ERR_KIND_MISMATCH;
    if (t.has_pt) {
        apply_kernel_fields(kPtFields, &t.pt, s.data(), mask);
        t.pt.tag_id = id;
    }
    apply_kernel_fields(info.ext, t.ext.data(), s.data(), mask);
    mirror_pt(t);
    return 0;
}

uint32_t KernelState::kind_delete(StandInKind kind, uint32_t id) {
    auto it = data_.tags.find(id);
    // None deletes the pt part along with every tag link to this tag; deleting a kind part leaves
    // the links alone. In both cases the tag entry goes once neither part is left.
    if (kind == StandInKind::None) {
        if (it == data_.tags.end() || !it->second.has_pt) return KERNEL_ERR_PT_NOT_EXIST;
        it->second.has_pt = false;
        it->second.pt = KernelPtTag{};
        for (auto l = data_.tag_links.begin(); l != data_.tag_links.end();)
            l = l->second == id ? data_.tag_links.erase(l) : std::next(l);
    } else {
        if (it == data_.tags.end() || it->second.kind != kind) return kind_info(kind).absent_code;
        it->second.kind = StandInKind::None;
        it->second.ext.clear();
    }
    if (!it->second.has_pt && it->second.kind == StandInKind::None) data_.tags.erase(it);
    return 0;
}

uint32_t KernelState::link_batch(bool add, DnReader& in, DnWriter& out, KernelCall& call) {
    const DnOp op = add ? DnOp::ScAddResourceGroupsToTags : DnOp::ScDeleteResourceGroupsFromTags;
    uint32_t n = 0;
    // The body is the count, then n resource group ids, then n tag ids, as two arrays. args
    // records them in the same order after n.
    if (!in.u32(&n) || in.left() != size_t{n} * 8) return KERNEL_ERR_BAD_REQUEST;
    std::vector<uint32_t> rg(n), tag(n);
    if (n > 0) {
        in.bytes(rg.data(), 4 * size_t{n});
        in.bytes(tag.data(), 4 * size_t{n});
    }
    call.args.reserve(1 + 2 * size_t{n});
    call.args.push_back(n);
    call.args.insert(call.args.end(), rg.begin(), rg.end());
    call.args.insert(call.args.end(), tag.begin(), tag.end());

    std::map<uint32_t, uint32_t> refused_items;
    const uint32_t refused = take_batch_refusals(op, &refused_items);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t result = 0;
        auto r = refused_items.find(i);
        if (refused != 0) {
            result = refused;
        } else if (r != refused_items.end()) {
            result = r->second;
        } else if (const uint32_t code = take_tag_refusal(op, tag[i]); code != 0) {
            result = code;
        } else {
            auto t = data_.tags.find(tag[i]);
            // Both add and delete need the tag's pt part. A link to an absent resource group is
            // refused only when tag_link_policy_ says so; otherwise it is stored.
            if (t == data_.tags.end() || !t->second.has_pt) {
                result = KERNEL_ERR_TAG_NOT_EXIST;
            } else if (add && tag_link_policy_.refuse_absent_group && !data_.resource_groups.count(rg[i])) {
                result = KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST;
            } else if (add) {
                // Adding a link that already exists gets KERNEL_ERR_ALREADY_EXISTS.
                if (!data_.tag_links.emplace(rg[i], tag[i]).second) result = KERNEL_ERR_ALREADY_EXISTS;
            } else {
                data_.tag_links.erase({rg[i], tag[i]});  // removing an absent link is done already
            }
        }
        out.i32(static_cast<int32_t>(result));
    }
    return refused;
}

uint32_t KernelState::security(DnOp op, DnReader& in, KernelCall& call, uint32_t refused) {
    uint32_t a = 0, b = 0;
    std::string name, pwd;
    KernelTrust trust{};
    KernelResourceGroup group{};
    // The first switch only parses and records the arguments, and the second applies them. The
    // length check and the refusal sit in between, so a refused call is recorded but changes
    // nothing.
    switch (op) {
        case DnOp::PtDeleteTag: case DnOp::SpcDeleteTag: case DnOp::StDeleteTag: case DnOp::CaDeleteTag:
        case DnOp::AmDeleteTag: case DnOp::AmDeleteGroup: case DnOp::ScDeleteUser: case DnOp::ScDeleteTrust:
        case DnOp::ScDeleteResourceGroup: case DnOp::ScUpdateReadGroupId:
            in.u32(&a);
            call.args = {a};
            break;
        case DnOp::AmAddGroup: case DnOp::ScAddUserToGroup: case DnOp::ScDeleteUserFromGroup:
        case DnOp::ScModifyResourceGroup: case DnOp::ScAddResourceGroupToGroup:
        case DnOp::ScDeleteResourceGroupFromGroup:
            in.u32(&a);
            in.u32(&b);
            call.args = {a, b};
            break;
        case DnOp::ScAddUser:
            in.text(&name);
            in.text(&pwd);
            in.u32(&a);
            call.args = {a};
            call.name = name;
            break;
        case DnOp::ScResetPassword:
            in.u32(&a);
            in.text(&pwd);
            call.args = {a};
            break;
        case DnOp::ScAddTrust:
            in.bytes(&trust, sizeof trust);
            call.structs.push_back(bytes_of(&trust, sizeof trust));
            break;
        case DnOp::ScAddResourceGroup:
            in.bytes(&group, sizeof group);
            call.structs.push_back(bytes_of(&group, sizeof group));
            break;
        default: return KERNEL_ERR_BAD_REQUEST;
    }
    if (!in.ok() || in.left() != 0) return KERNEL_ERR_BAD_REQUEST;
    if (refused) return refused;

    auto& d = data_;
    switch (op) {
        case DnOp::PtDeleteTag: case DnOp::SpcDeleteTag: case DnOp::StDeleteTag: case DnOp::CaDeleteTag:
        case DnOp::AmDeleteTag:
            // kind_of gives None for PtDeleteTag, which makes kind_delete remove the pt part.
            return kind_delete(kind_of(op), a);
        case DnOp::AmAddGroup: return d.am_groups.emplace(a, b).second ? 0 : KERNEL_ERR_ALREADY_EXISTS;
        case DnOp::AmDeleteGroup: return am_delete_group(a);
        case DnOp::ScAddUser: {
            if (d.users.count(a)) return KERNEL_ERR_ALREADY_EXISTS;
            // A new user starts with one password set, and each reset adds one; dump shows this as
            // pwd=set(N).
            d.users[a] = StandInUser{name, digest(pwd), 1};
            return 0;
        }
        case DnOp::ScDeleteUser: {
            if (!d.users.erase(a)) return KERNEL_ERR_USER_NOT_EXIST;
            // Removing a user also removes all of its group memberships.
            for (auto m = d.members.begin(); m != d.members.end();) m = m->first == a ? d.members.erase(m) : std::next(m);
            return 0;
        }
        case DnOp::ScResetPassword: {
            auto u = d.users.find(a);
            if (u == d.users.end()) return KERNEL_ERR_USER_NOT_EXIST;
            u->second.pwd_digest = digest(pwd);
            ++u->second.pwd_sets;
            return 0;
        }
        case DnOp::ScAddUserToGroup:
            // Only the user has to exist; the group id is not checked.
            if (!d.users.count(a)) return KERNEL_ERR_USER_NOT_EXIST;
            return d.members.emplace(a, b).second ? 0 : KERNEL_ERR_ALREADY_EXISTS;
        case DnOp::ScDeleteUserFromGroup: return d.members.erase({a, b}) ? 0 : KERNEL_ERR_MEMBER_NOT_EXIST;
        case DnOp::ScAddTrust: return d.trusts.emplace(trust.id, trust).second ? 0 : KERNEL_ERR_ALREADY_EXISTS;
        case DnOp::ScDeleteTrust: return d.trusts.erase(a) ? 0 : KERNEL_ERR_TRUST_NOT_EXIST;
        case DnOp::ScAddResourceGroup:
            return d.resource_groups.emplace(group.id, group).second ? 0 : KERNEL_ERR_ALREADY_EXISTS;
        case DnOp::ScDeleteResourceGroup: {
            if (!d.resource_groups.erase(a)) return KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST;
            // Removing a resource group removes its group links, and its tag links as well when
            // drop_with_group is set.
            for (auto l = d.group_links.begin(); l != d.group_links.end();)
                l = l->first == a ? d.group_links.erase(l) : std::next(l);
            if (tag_link_policy_.drop_with_group)
                for (auto l = d.tag_links.begin(); l != d.tag_links.end();)
                    l = l->first == a ? d.tag_links.erase(l) : std::next(l);
            return 0;
        }
        case DnOp::ScModifyResourceGroup: {
            auto g = d.resource_groups.find(a);
            if (g == d.resource_groups.end()) return KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST;
            // b becomes the group's new accesstype.
            g->second.accesstype = b;
            return 0;
        }
        case DnOp::ScAddResourceGroupToGroup:
            return d.group_links.emplace(a, b).second ? 0 : KERNEL_ERR_ALREADY_EXISTS;
        case DnOp::ScDeleteResourceGroupFromGroup:
            d.group_links.erase({a, b});  // removing an absent link is done already
            return 0;
        // The read group id is set without any check.
        case DnOp::ScUpdateReadGroupId: d.read_group_id = a; return 0;
        default: return KERNEL_ERR_BAD_REQUEST;
    }
}

uint32_t KernelState::am_delete_group(uint32_t id) {
    auto& groups = data_.am_groups;
    if (!groups.erase(id)) return KERNEL_ERR_GROUP_NOT_EXIST;
    // Alone removes only this group, and its children keep pointing at the missing parent.
    if (am_group_removal_ == AmGroupRemoval::Alone) return 0;
    // Whatever hangs below the group, however deep: each removed id's children go too.
    std::vector<uint32_t> removed{id};
    // Depth-first, with an explicit stack. With groups 1 (parent 0), 2 (parent 1) and 3 (parent
    // 2), removing 1 pushes 1; 2 is then found under 1 and pushed, and 3 under 2. Erased groups
    // can never be found again, so the loop ends.
    while (!removed.empty()) {
        const uint32_t parent = removed.back();
        removed.pop_back();
        for (auto g = groups.begin(); g != groups.end();) {
            if (g->second != parent) {
                ++g;
                continue;
            }
            removed.push_back(g->first);
            g = groups.erase(g);
        }
    }
    return 0;
}

std::string KernelState::dump() const {
    std::string s;
    char buf[256];
    // Sections come in a fixed order: read group, tags, am groups, users, members, trusts,
    // resource groups, group links, then tag links, one line per entry.
    std::snprintf(buf, sizeof buf, "read_group %" PRIu32 "\n", data_.read_group_id);
    s += buf;
    for (const auto& [id, t] : data_.tags) {
        std::snprintf(buf, sizeof buf, "tag %" PRIu32 " kind=%s pt=%s", id, standin_kind_name(t.kind),
                      t.has_pt ? "yes" : "no");
        std::string line = buf;
        // A tag line lists its pt fields first, then its kind part's fields, as name=value pairs.
        if (t.has_pt) append_fields(line, kPtFields, reinterpret_cast<const unsigned char*>(&t.pt));
        if (t.kind != StandInKind::None) append_fields(line, kind_info(t.kind).ext, t.ext.data());
        s += line + "\n";
    }
    for (const auto& [id, parent] : data_.am_groups) {
        std::snprintf(buf, sizeof buf, "am_group %" PRIu32 " parent=%" PRIu32 "\n", id, parent);
        s += buf;
    }
    for (const auto& [id, u] : data_.users) {
        std::snprintf(buf, sizeof buf, "user %" PRIu32 " name=", id);
        s += buf + quoted(u.name.c_str(), u.name.size());
        // 16 bits of the salted digest: enough to tell a stale password, never the password.
        const auto pwd_hash = static_cast<unsigned>((u.pwd_digest ^ (u.pwd_digest >> 16) ^ (u.pwd_digest >> 32) ^
                                                     (u.pwd_digest >> 48)) & 0xFFFFu);
        std::snprintf(buf, sizeof buf, " pwd=set(%" PRIu32 ") pwd_hash=%04x\n", u.pwd_sets, pwd_hash);
        s += buf;
    }
    for (const auto& [user, group] : data_.members) {
        std::snprintf(buf, sizeof buf, "member user=%" PRIu32 " group=%" PRIu32 "\n", user, group);
        s += buf;
    }
    for (const auto& [id, t] : data_.trusts) {
        std::snprintf(buf, sizeof buf, "trust %" PRIu32 " name=", id);
        // Trust names and addresses are fixed char arrays, quoted only up to their size.
        s += buf + quoted(t.name, sizeof t.name) + " start_ip=" + quoted(t.start_ip, sizeof t.start_ip) +
             " end_ip=" + quoted(t.end_ip, sizeof t.end_ip);
        std::snprintf(buf, sizeof buf, " user_id=%" PRIu32 "\n", t.user_id);
        s += buf;
    }
    for (const auto& [id, g] : data_.resource_groups) {
        std::snprintf(buf, sizeof buf, "resource_group %" PRIu32 " name=", id);
        s += buf + quoted(g.name, sizeof g.name);
        std::snprintf(buf, sizeof buf, " accesstype=%" PRIu32 "\n", g.accesstype);
        s += buf;
    }
    for (const auto& [rg, group] : data_.group_links) {
        std::snprintf(buf, sizeof buf, "group_link resource_group=%" PRIu32 " group=%" PRIu32 "\n", rg, group);
        s += buf;
    }
    for (const auto& [rg, tag] : data_.tag_links) {
        std::snprintf(buf, sizeof buf, "tag_link resource_group=%" PRIu32 " tag=%" PRIu32 "\n", rg, tag);
        s += buf;
    }
    return s;
}
