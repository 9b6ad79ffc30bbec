/*
 * Works out which records of the security sets and access-management groups a pass leaves
 * uncertain in the kernel (pending keys), and what the comparisons are to take as known.
 * security_pending and am_group_pending gather every key a comparison of known against wanted will
 * send to the kernel, together with what a dropped or re-given owner carries with it, and merge
 * these into the sections of a PendingRecord. security_known and am_group_known build the known
 * sets from the stored sets, replacing each pending key so that the comparison acts on it again.
 * The helpers are generic over record type through the overloads key_of, stand_in and differs, and
 * use set_pending_union to sort and de-duplicate keys.
 */
#include "ConfigSync/ConfigSyncSvc/set_known.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

namespace {

// Id-keyed records take 0 as the second number. Link records are keyed by both ids, so one user in
// two host groups gives two keys, such as {7, 3} and {7, 4}.
PendingKey key_of(const SyncUserRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncTrustRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncUserHostGroupRecord& r) { return {r.user_id, r.group_id}; }
PendingKey key_of(const SyncResourceGroupRecord& r) { return {r.id, 0}; }
PendingKey key_of(const SyncGroupResourceGroupRecord& r) { return {r.groupid, r.resourcegroupid}; }
PendingKey key_of(const SyncAmGroupRecord& r) { return {r.id, 0}; }

// A record with only its key filled in. The unused pointer argument picks the overload by record
// type, and known_of passes a null of type const R*.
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
// Link records carry nothing but their key, so a key held on both sides never counts as changed.
bool differs(const SyncUserHostGroupRecord&, const SyncUserHostGroupRecord&) { return false; }
bool differs(const SyncResourceGroupRecord& a, const SyncResourceGroupRecord& b) { return a.accesstype != b.accesstype; }
bool differs(const SyncGroupResourceGroupRecord&, const SyncGroupResourceGroupRecord&) { return false; }
bool differs(const SyncAmGroupRecord& a, const SyncAmGroupRecord& b) { return a.parent != b.parent; }

// The sorted, duplicate-free keys of `records`.
template <class R>
std::vector<PendingKey> keys_of(const std::vector<R>& records) {
    std::vector<PendingKey> keys;
    keys.reserve(records.size());
    for (const R& r : records) keys.push_back(key_of(r));
    // The empty second set makes the union just sort and de-duplicate the keys.
    return set_pending_union(std::move(keys), {});
}

template <class R>
std::vector<R> known_of(const std::vector<R>& stored, const std::vector<PendingKey>& pending_in,
                        const std::vector<R>& wanted) {
    // pending_in may arrive unsorted or with repeats, so it is normalised first, as keys_of does
    // for wanted.
    const std::vector<PendingKey> pending = set_pending_union(pending_in, {});
    std::vector<R> out;
    out.reserve(stored.size() + pending.size());
    for (const R& r : stored)
        if (!set_pending_has(pending, key_of(r))) out.push_back(r);
    const std::vector<PendingKey> held = keys_of(wanted);
    for (const PendingKey& k : pending)
        if (!set_pending_has(held, k)) out.push_back(stand_in(k, static_cast<const R*>(nullptr)));
    return out;
}

// Keys of `wanted` that `known` lacks or holds with other fields; the first of each key
// counts, as in the comparisons.
template <class R>
std::vector<PendingKey> touched(const std::vector<R>& known, const std::vector<R>& wanted,
                                std::vector<PendingKey> pending) {
    // emplace keeps the first known record of each key, and seen skips later wanted records with a
    // repeated key. So wanted {5:a, 5:b} against known {5:b} counts 5 as changed.
    std::map<PendingKey, const R*> by_key;
    for (const R& r : known) by_key.emplace(key_of(r), &r);
    std::vector<PendingKey> more;
    std::map<PendingKey, bool> seen;
    for (const R& r : wanted) {
        if (!seen.emplace(key_of(r), true).second) continue;
        auto it = by_key.find(key_of(r));
        if (it == by_key.end() || differs(r, *it->second)) more.push_back(key_of(r));
    }
    // The pending keys passed in come out merged with the new ones.
    return set_pending_union(std::move(pending), more);
}

// Keys of `known` that `wanted` lacks: the comparison removes them.
template <class R>
std::vector<PendingKey> gone(const std::vector<R>& known, const std::vector<R>& wanted) {
    const std::vector<PendingKey> held = keys_of(wanted);
    std::vector<PendingKey> out;
    for (const R& r : known)
        if (!set_pending_has(held, key_of(r))) out.push_back(key_of(r));
    return set_pending_union(std::move(out), {});
}

// Keys of the records of `lists` whose owner (as `owner_of` gives it) is in `owners`.
template <class R, class Owner>
void add_owned(std::vector<PendingKey>& out, const std::vector<uint32_t>& owners, Owner owner_of,
               std::initializer_list<const std::vector<R>*> lists) {
    // owners must be sorted for binary_search. A record found in both lists is pushed twice, and
    // the union that later takes these keys collapses the repeat.
    for (const std::vector<R>* list : lists)
        for (const R& r : *list)
            if (std::binary_search(owners.begin(), owners.end(), owner_of(r))) out.push_back(key_of(r));
}

std::vector<uint32_t> sorted_unique(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The first numbers of `keys` (the ids of id-keyed ones), sorted and duplicate-free.
std::vector<uint32_t> firsts(const std::vector<PendingKey>& keys) {
    std::vector<uint32_t> out;
    out.reserve(keys.size());
    for (const PendingKey& k : keys) out.push_back(k.first);
    return sorted_unique(std::move(out));
}

// An index past the end reads as an empty section, so a PendingRecord with fewer sections has
// nothing pending there. The static keeps the returned reference valid.
const std::vector<PendingKey>& section_of(const PendingRecord& pending, size_t i) {
    static const std::vector<PendingKey> none;
    return i < pending.size() ? pending[i] : none;
}

}  // namespace

// Compares every field except id, which is the trust's key, so a change of owner counts as a
// change too.
bool trust_fields_differ(const SyncTrustRecord& a, const SyncTrustRecord& b) {
    return a.name != b.name || a.start_ip != b.start_ip || a.end_ip != b.end_ip || a.user_id != b.user_id;
}

// Ids of the resource groups that the comparison will delete: held in known but absent from
// wanted.
std::vector<uint32_t> removed_resource_groups(const ScData& known, const ScData& wanted) {
    return firsts(gone(known.vecResourceGroup, wanted.vecResourceGroup));
}

// Resource groups that the pass may give the kernel. These are the ones known lacks, which the
// comparison adds, and those owning a link new to known, which RestoreResourceGroup may give
// again. For example, wanted groups {4,6}, known {4} and new link {2,4} return both 4 and 6.
std::vector<uint32_t> groups_may_be_added(const ScData& known, const ScData& wanted) {
    const std::vector<PendingKey> in_known = keys_of(known.vecResourceGroup);
    std::vector<uint32_t> owners;
    for (const PendingKey& k : touched(known.vecGroupResourceGroup, wanted.vecGroupResourceGroup, {}))
        owners.push_back(k.second);
    owners = sorted_unique(std::move(owners));
    std::vector<uint32_t> groups;
    for (const SyncResourceGroupRecord& g : wanted.vecResourceGroup)
        if (!set_pending_has(in_known, key_of(g)) || std::binary_search(owners.begin(), owners.end(), g.id))
            groups.push_back(g.id);
    return sorted_unique(std::move(groups));
}

// A PendingRecord without the tag-link-groups section counts as having handed over none, so every
// group is returned.
std::vector<uint32_t> groups_not_handed_over(const std::vector<uint32_t>& groups, const PendingRecord& pending) {
    const std::vector<PendingKey>& handed = section_of(pending, PENDING_TAG_LINK_GROUPS);
    std::vector<uint32_t> out;
    for (uint32_t g : groups)
        if (!set_pending_has(handed, {g, 0})) out.push_back(g);
    return out;
}

// Only the five security sections are filled. Each one takes its stored records reconciled with
// its pending section, as known_of does.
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
    // Missing sections are added empty, so the indexing below never passes the end of a short
    // record.
    if (pending.size() < PENDING_SECURITY_SECTIONS) pending.resize(PENDING_SECURITY_SECTIONS);
    std::vector<PendingKey> more[PENDING_SECURITY_SECTIONS];
    // What the comparison gives the kernel: additions, changes and removals.
    more[PENDING_USERS] = touched(known.vecUser, wanted.vecUser, gone(known.vecUser, wanted.vecUser));
    more[PENDING_TRUSTS] = touched(known.vecTrust, wanted.vecTrust, gone(known.vecTrust, wanted.vecTrust));
    more[PENDING_MEMBERS] = touched(known.vecUserHostGroup, wanted.vecUserHostGroup,
                                    gone(known.vecUserHostGroup, wanted.vecUserHostGroup));
    more[PENDING_RESOURCE_GROUPS] = touched(known.vecResourceGroup, wanted.vecResourceGroup,
                                            gone(known.vecResourceGroup, wanted.vecResourceGroup));
    more[PENDING_GROUP_LINKS] = touched(known.vecGroupResourceGroup, wanted.vecGroupResourceGroup,
                                        gone(known.vecGroupResourceGroup, wanted.vecGroupResourceGroup));

    // The kernel drops a user's memberships with it (a kernel may drop its trusts too),
    // and a resource group's links. The same holds for users a membership or trust is
    // added under, and resource groups a link is added under: the kernel may lack one, and
    // the comparison then gives it again with all that hangs on it.
    std::vector<uint32_t> users = firsts(gone(known.vecUser, wanted.vecUser));
    // A new membership names a user the kernel may lack, so that user joins the owners. For
    // example, new membership {7,3} brings in user 7, and with it every membership and trust of 7
    // on either side.
    for (uint32_t u : firsts(touched(known.vecUserHostGroup, wanted.vecUserHostGroup, {}))) users.push_back(u);
    {
        // Trust keys are trust ids, so each touched trust's owner is found by walking wanted for
        // its user_id. Removed trusts add no owner here.
        std::vector<PendingKey> trusts = touched(known.vecTrust, wanted.vecTrust, {});
        for (const SyncTrustRecord& t : wanted.vecTrust)
            if (set_pending_has(trusts, key_of(t))) users.push_back(t.user_id);
    }
    users = sorted_unique(std::move(users));
    const auto member_user = [](const SyncUserHostGroupRecord& r) { return r.user_id; };
    const auto trust_user = [](const SyncTrustRecord& r) { return r.user_id; };
    // For each owning user, all its memberships and trusts in known or wanted become pending. The
    // user itself is added below, since a user the kernel drops or is given again takes these with
    // it.
    add_owned(more[PENDING_MEMBERS], users, member_user, {&known.vecUserHostGroup, &wanted.vecUserHostGroup});
    add_owned(more[PENDING_TRUSTS], users, trust_user, {&known.vecTrust, &wanted.vecTrust});
    for (uint32_t u : users) more[PENDING_USERS].emplace_back(u, 0);

    // Resource groups follow the same rule. Removed groups and the owners of new links become
    // pending, along with all their links on either side.
    std::vector<uint32_t> groups = removed_resource_groups(known, wanted);
    for (const PendingKey& k : touched(known.vecGroupResourceGroup, wanted.vecGroupResourceGroup, {}))
        groups.push_back(k.second);
    groups = sorted_unique(std::move(groups));
    const auto link_group = [](const SyncGroupResourceGroupRecord& r) { return r.resourcegroupid; };
    add_owned(more[PENDING_GROUP_LINKS], groups, link_group,
              {&known.vecGroupResourceGroup, &wanted.vecGroupResourceGroup});
    for (uint32_t g : groups) more[PENDING_RESOURCE_GROUPS].emplace_back(g, 0);

    // The new keys are merged into what was already pending, so keys left over from before stay
    // pending.
    for (size_t i = 0; i < PENDING_SECURITY_SECTIONS; ++i)
        pending[i] = set_pending_union(std::move(pending[i]), more[i]);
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
    // Removed and moved groups (a move is a delete and an add), and every group under them
    // the kernel holds: it may drop a group's subtree with it.
    std::vector<PendingKey> more = touched(known, wanted, gone(known, wanted));
    std::multimap<uint32_t, uint32_t> children;
    // The map is built from known, because it is the kernel's subtree that may be dropped along
    // with a parent.
    for (const auto& g : known) children.emplace(g.parent, g.id);
    std::vector<uint32_t> todo = firsts(more);
    // seen starts with the touched groups, so a group reached twice, or a loop of parents, is
    // walked only once and the walk ends. For example, with known A under 0, B under A and C under
    // B, removing A also adds B and then C.
    std::set<uint32_t> seen(todo.begin(), todo.end());
    while (!todo.empty()) {
        const uint32_t id = todo.back();
        todo.pop_back();
        auto [first, last] = children.equal_range(id);
        for (auto it = first; it != last; ++it)
            if (seen.insert(it->second).second) {
                todo.push_back(it->second);
                more.emplace_back(it->second, 0);
            }
    }
    return set_pending_union(std::move(pending), more);
}
