#include "ConfigSync/ConfigSyncSvc/set_known.h"

#include <map>

namespace {

PendingKey key_of(const SyncUserRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncTrustRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncUserHostGroupRecord& r) { return {r.user_id, r.group_id}; }
PendingKey key_of(const SyncResourceGroupRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncGroupResourceGroupRecord& r) { return {r.groupid, r.resourcegroupid}; }
PendingKey key_of(const SyncAmGroupRecord& r) { return {r.id, 0}; }

SyncUserRecord stand_in(PendingKey k, const SyncUserRecord*) { return SyncUserRecord{{}, {}, k.first}; }
SyncTrustRecord stand_in(PendingKey k, const SyncTrustRecord*) { return SyncTrustRecord{{}, {}, {}, 0, k.first}; }
SyncUserHostGroupRecord stand_in(PendingKey k, const SyncUserHostGroupRecord*) {
    return SyncUserHostGroupRecord{0, k.first, k.second};
}
SyncResourceGroupRecord stand_in(PendingKey k, const SyncResourceGroupRecord*) {
    return SyncResourceGroupRecord{k.first, {}, 0};
}
SyncGroupResourceGroupRecord stand_in(PendingKey k, const SyncGroupResourceGroupRecord*) {
    return SyncGroupResourceGroupRecord{0, k.first, k.second};
}

// The fields the comparisons give the kernel besides the key.
bool differs(const SyncUserRecord& a, const SyncUserRecord& b) { return a.pwd != b.pwd; }
bool differs(const SyncTrustRecord& a, const SyncTrustRecord& b) { return trust_fields_differ(a, b); }
bool differs(const SyncUserHostGroupRecord&, const SyncUserHostGroupRecord&) { return false; }
bool differs(const SyncResourceGroupRecord& a, const SyncResourceGroupRecord& b) { return a.accesstype != b.accesstype; }
bool differs(const SyncGroupResourceGroupRecord&, const SyncGroupResourceGroupRecord&) { return false; }
bool differs(const SyncAmGroupRecord& a, const SyncAmGroupRecord& b) { return a.parent != b.parent; }

template <class R>
std::vector<R> known_of(const std::vector<R>& stored, const std::vector<PendingKey>& pending_in,
                        const std::vector<R>& wanted) {
    const std::vector<PendingKey> pending = set_pending_union(pending_in, {});
    std::vector<R> out;
    out.reserve(stored.size() + pending.size());
    for (const R& r : stored)
        if (!set_pending_has(pending, key_of(r))) out.push_back(r);
    std::vector<PendingKey> held;
    held.reserve(wanted.size());
    for (const R& r : wanted) held.push_back(key_of(r));
    held = set_pending_union(std::move(held), {});
    for (const PendingKey& k : pending)
        if (!set_pending_has(held, k)) out.push_back(stand_in(k, static_cast<const R*>(nullptr)));
    return out;
}

// Keys of `wanted` that `known` lacks or holds with other fields; the first of each key
// counts, as in the comparisons.
template <class R>
std::vector<PendingKey> touched(const std::vector<R>& known, const std::vector<R>& wanted,
                                std::vector<PendingKey> pending) {
    std::map<PendingKey, const R*> by_key;
    for (const R& r : known) by_key.emplace(key_of(r), &r);
    std::vector<PendingKey> more;
    std::map<PendingKey, bool> seen;
    for (const R& r : wanted) {
        if (!seen.emplace(key_of(r), true).second) continue;
        auto it = by_key.find(key_of(r));
        if (it == by_key.end() || differs(r, *it->second)) more.push_back(key_of(r));
    }
    return set_pending_union(std::move(pending), more);
}

const std::vector<PendingKey>& section_of(const PendingRecord& pending, size_t i) {
    static const std::vector<PendingKey> none;
    return i < pending.size() ? pending[i] : none;
}

}  // namespace

bool trust_fields_differ(const SyncTrustRecord& a, const SyncTrustRecord& b) {
    return a.name != b.name || a.start_ip != b.start_ip || a.end_ip != b.end_ip || a.user_id != b.user_id;
}

ScData security_known(const ScData& stored, const PendingRecord& pending, const ScData& wanted) {
    ScData out;
    out.vecUser = known_of(stored.vecUser, section_of(pending, PENDING_USERS), wanted.vecUser);
    out.vecTrust = known_of(stored.vecTrust, section_of(pending, PENDING_TRUSTS), wanted.vecTrust);
    out.vecUserHostGroup =
        known_of(stored.vecUserHostGroup, section_of(pending, PENDING_MEMBERS), wanted.vecUserHostGroup);
    out.vecResourceGroup =
        known_of(stored.vecResourceGroup, section_of(pending, PENDING_RESOURCE_GROUPS), wanted.vecResourceGroup);
    out.vecGroupResourceGroup = known_of(stored.vecGroupResourceGroup, section_of(pending, PENDING_GROUP_LINKS),
                                         wanted.vecGroupResourceGroup);
    return out;
}

PendingRecord security_pending(const ScData& known, const ScData& wanted, PendingRecord pending) {
    pending.resize(PENDING_SECURITY_SECTIONS);
    pending[PENDING_USERS] = touched(known.vecUser, wanted.vecUser, std::move(pending[PENDING_USERS]));
    pending[PENDING_TRUSTS] = touched(known.vecTrust, wanted.vecTrust, std::move(pending[PENDING_TRUSTS]));
    pending[PENDING_MEMBERS] =
        touched(known.vecUserHostGroup, wanted.vecUserHostGroup, std::move(pending[PENDING_MEMBERS]));
    pending[PENDING_RESOURCE_GROUPS] =
        touched(known.vecResourceGroup, wanted.vecResourceGroup, std::move(pending[PENDING_RESOURCE_GROUPS]));
    pending[PENDING_GROUP_LINKS] =
        touched(known.vecGroupResourceGroup, wanted.vecGroupResourceGroup, std::move(pending[PENDING_GROUP_LINKS]));
    return pending;
}

std::vector<SyncAmGroupRecord> am_group_known(const std::vector<SyncAmGroupRecord>& stored,
                                              const std::vector<PendingKey>& pending_in) {
    const std::vector<PendingKey> pending = set_pending_union(pending_in, {});
    std::vector<SyncAmGroupRecord> out;
    out.reserve(stored.size() + pending.size());
    for (const auto& g : stored)
        if (!set_pending_has(pending, key_of(g))) out.push_back(g);
    for (const PendingKey& k : pending) out.push_back(SyncAmGroupRecord{k.first, kAmParentUnknown});
    return out;
}

std::vector<PendingKey> am_group_pending(const std::vector<SyncAmGroupRecord>& known,
                                         const std::vector<SyncAmGroupRecord>& wanted, std::vector<PendingKey> pending) {
    return touched(known, wanted, std::move(pending));
}
