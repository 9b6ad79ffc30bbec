/*
 * Brings the kernel's security sets in line with wanted lists by sending only the differences
 * against m_known, the manager's record of what the kernel holds, and updating that record only
 * for what the kernel took. SyncSecurity runs users, memberships, trusts, resource groups and
 * group links in that order, stopping at the first set that fails. Each Sync*Func diffs by key,
 * then adds, removes and changes. When the kernel reports a user or resource group missing,
 * RestoreUser or RestoreResourceGroup gives it again from the wanted sets, at most once per id in
 * a SyncSecurity call, and the comparison reruns. Tag links go in batches through ApplyTagLinks.
 */
#include "ConfigSync/ConfigSyncSvc/oTzSyncSecurityManager.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/set_known.h"

// As in the config manager, forwards the function name, file and line to config_sync_log, with the
// code cast to int32_t.
#define SC_LOG(fn, level, code, ...) \
    config_sync_log((level), static_cast<int32_t>(code), __FILE__, (fn), __LINE__, __VA_ARGS__)

namespace {

// Packs two 32-bit ids into one key, with the first in the high half: pair_key(3, 7) is 3 * 2^32 +
// 7, so (3, 7) and (7, 3) differ.
uint64_t pair_key(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }
// Records with their own id key on it. Membership and link records key on their two ids together,
// so each pair is one entry.
uint64_t key_of(const SyncUserRecord& r) { return r.id; }
uint64_t key_of(const SyncTrustRecord& r) { return r.id; }
uint64_t key_of(const SyncResourceGroupRecord& r) { return r.id; }
uint64_t key_of(const SyncUserHostGroupRecord& r) { return pair_key(r.user_id, r.group_id); }
uint64_t key_of(const SyncGroupResourceGroupRecord& r) { return pair_key(r.groupid, r.resourcegroupid); }

// The differences between the known list K and the new list N, by key.
template <class R>
struct SetDiff {
    std::vector<const R*> add;                    // in N's order, first of each key
    std::vector<R> remove;                        // in K's order
    std::vector<std::pair<const R*, size_t>> both; // N element, index of its key's first K element
};

// Maps each key in known to its first index (emplace keeps the first of a repeated key), then
// walks fresh once, skipping repeated keys. Example: known keys [1, 2] and fresh [2, 3, 3] give
// add [3], both [(the 2, index 1)] and remove [1]. add and both point into fresh, which must
// outlive the result. remove holds copies, so erasing from known while walking remove does not
// touch them.
template <class R>
SetDiff<R> diff_sets(const std::vector<R>& known, const std::vector<R>& fresh) {
    SetDiff<R> d;
    std::unordered_map<uint64_t, size_t> in_known;
    in_known.reserve(known.size());
    for (size_t i = 0; i < known.size(); ++i) in_known.emplace(key_of(known[i]), i);
    std::unordered_set<uint64_t> in_new;
    in_new.reserve(fresh.size());
    for (const R& r : fresh) {
        if (!in_new.insert(key_of(r)).second) continue;
        auto it = in_known.find(key_of(r));
        if (it == in_known.end())
            d.add.push_back(&r);
        else
            d.both.emplace_back(&r, it->second);
    }
    for (const R& r : known)
        if (!in_new.count(key_of(r))) d.remove.push_back(r);
    return d;
}

// Removes only the first record with the key; if none is found, nothing changes.
template <class R>
void erase_key(std::vector<R>& known, uint64_t key) {
    for (auto it = known.begin(); it != known.end(); ++it) {
        if (key_of(*it) == key) {
            known.erase(it);
            return;
        }
    }
}

// The pointer is into known and goes stale once known grows or shrinks.
template <class R>
R* find_key(std::vector<R>& known, uint64_t key) {
    for (R& r : known)
        if (key_of(r) == key) return &r;
    return nullptr;
}

// The kernel drops what hangs on a user or a resource group with it.
void forget_members_of(ScData& known, uint32_t user_id) {
    // Only m_known changes and nothing goes to the kernel, so the next diff finds this user's
    // wanted memberships missing and adds them.
    auto& members = known.vecUserHostGroup;
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const SyncUserHostGroupRecord& m) { return m.user_id == user_id; }),
                  members.end());
}
// The same for resource group links, matched on resourcegroupid.
void forget_links_of(ScData& known, uint32_t group_id) {
    auto& links = known.vecGroupResourceGroup;
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const SyncGroupResourceGroupRecord& l) { return l.resourcegroupid == group_id; }),
                links.end());
}

// Runs a comparison again for as long as it gave the kernel an owner again (which it does
// at most once an owner a pass): what hangs on the owner is then compared anew.
// `compare(again)` returns the comparison's result and sets `again` to run it once more.
template <class Compare>
uint32_t compare_until_settled(Compare compare) {
    for (;;) {
        bool again = false;
        // Each pass diffs afresh from m_known, which a restore has just trimmed. The loop ends
        // only on a pass that leaves again false.
        const uint32_t rc = compare(again);
        if (!again) return rc;
    }
}

// The first refusal of a comparison is its result.
struct FirstFailure {
    // Keeps the first nonzero code noted: note(0), note(5), note(9) leaves 5.
    uint32_t code = 0;
    void note(uint32_t rc) {
        if (code == 0) code = rc;
    }
};

// A removal answered "not there" leaves the kernel as wanted.
uint32_t removed(uint32_t rc, uint32_t absent_code) { return rc == absent_code ? 0 : rc; }
// Likewise folds "already exists" on an add into success.
uint32_t added(uint32_t rc) { return rc == KERNEL_ERR_ALREADY_EXISTS ? 0 : rc; }

}  // namespace

// Sets per-call state. m_wanted points at sets only while SyncSets runs, so the Restore* calls
// refuse outside it. Clearing the restored-id sets lets each id be given again once in this call.
// Afterwards the three group-add id lists are sorted and stripped of repeats, so [4, 2, 4] becomes
// [2, 4].
uint32_t COtzSyncSCMgr::SyncSecurity(nt_handle_t handle, const ScData& sets) {
    m_handle = handle;
    m_wanted = &sets;
    m_restoredUsers.clear();
    m_restoredGroups.clear();
    m_groupAdds = {};
    const uint32_t rc = SyncSets(sets);
    m_wanted = nullptr;
    for (auto* ids : {&m_groupAdds.taken_new, &m_groupAdds.held, &m_groupAdds.unanswered}) {
        std::sort(ids->begin(), ids->end());
        ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
    return rc;
}

// Records in m_groupAdds how the kernel took the group: taken_new on 0, unanswered when
// dnapi_link_error flags the code, held when the group was present. Any code other than "already
// exists" is returned as it is.
uint32_t COtzSyncSCMgr::AddResourceGroup(const SyncResourceGroupRecord& group) {
    KernelResourceGroup k{};
    fill_kernel_resource_group(group, &k);
    const uint32_t rc = sc_add_resource_group(m_handle, &k);
    if (rc == 0) m_groupAdds.taken_new.push_back(group.id);
    if (dnapi_link_error(rc)) m_groupAdds.unanswered.push_back(group.id);
    if (rc != KERNEL_ERR_ALREADY_EXISTS) return rc;
    // Present already: its access type may be an older one.
    m_groupAdds.held.push_back(group.id);
    return sc_modify_resource_group(m_handle, group.id, group.accesstype);
}

// Runs each set in turn and returns the first nonzero code, skipping the sets after it; the result
// is 0 when every set went through.
uint32_t COtzSyncSCMgr::SyncSets(const ScData& sets) {
    static const char* const fn = "COtzSyncSCMgr::SyncSecurity";
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc start.");
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc  vecUser nVecSize : %d .", static_cast<int>(sets.vecUser.size()));
    uint32_t rc = SyncUserFunc(sets.vecUser);
    if (rc != 0) {
        SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc  vecUser error nRet : %d .", static_cast<int>(rc));
        return rc;
    }
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserHostGroupFunc start.");
    if ((rc = SyncUserHostGroupFunc(sets.vecUserHostGroup)) != 0) return rc;
    SC_LOG(fn, LOG_DEBUG, 0, "SyncTrustFunc start.");
    // Memberships ran before trusts. A trust pass that restores a user grows m_restoredUsers, and
    // that triggers the second membership pass below.
    const size_t restored = m_restoredUsers.size();
    if ((rc = SyncTrustFunc(sets.vecTrust)) != 0) return rc;
    SC_LOG(fn, LOG_DEBUG, 0, "SyncTrustFunc end.");
    // A user given again under a trust came back without its memberships.
    if (m_restoredUsers.size() != restored && (rc = SyncUserHostGroupFunc(sets.vecUserHostGroup)) != 0) return rc;
    SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc start.");
    if ((rc = SyncResourceGroupFunc(sets.vecResourceGroup)) != 0) {
        SC_LOG(fn, LOG_ERROR, rc, "SyncResourceGroupFunc error");
        return rc;
    }
    SC_LOG(fn, LOG_DEBUG, 0, "SyncGroupResourceGroupFunc start.");
    if ((rc = SyncGroupResourceGroupFunc(sets.vecGroupResourceGroup)) != 0) {
        SC_LOG(fn, LOG_ERROR, rc, "SyncGroupResourceGroupFunc error");
        return rc;
    }
    return 0;
}

// Diffs wanted users against m_known.vecUser, then adds, removes and resets passwords, in that
// order. Each of the three loops stops at its own first failure, yet the later loops still run,
// and the result is the first failure. A user enters or leaves known only after the kernel took
// the step.
uint32_t COtzSyncSCMgr::SyncUserFunc(const std::vector<SyncUserRecord>& users) {
    static const char* const fn = "COtzSyncSCMgr::SyncUserFunc";
    auto& known = m_known.vecUser;
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc start.");
    const SetDiff<SyncUserRecord> d = diff_sets(known, users);
    std::vector<const SyncUserRecord*> change;
    // A known user whose password differs is changed, and only through a password reset.
    for (const auto& [n, k] : d.both)
        if (n->pwd != known[k].pwd) change.push_back(n);
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc Modify size : %d.", static_cast<int>(change.size()));
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc Add user size : %d.", static_cast<int>(d.add.size()));

    FirstFailure result;
    for (const SyncUserRecord* u : d.add) {
        uint32_t rc = sc_add_user(m_handle, u->name.c_str(), u->pwd.c_str(), u->id);
        // Present already, perhaps from a pass whose store write never landed: its password
        // may be an older one.
        if (rc == KERNEL_ERR_ALREADY_EXISTS) rc = sc_reset_password(m_handle, u->id, u->pwd.c_str());
        if (rc != 0) {
            result.note(rc);
            break;
        }
        known.push_back(*u);
    }
    SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc Delete user size : %d.", static_cast<int>(d.remove.size()));
    for (const SyncUserRecord& u : d.remove) {
        // A user the kernel no longer has counts as removed.
        const uint32_t rc = removed(sc_delete_user(m_handle, u.id), KERNEL_ERR_USER_NOT_EXIST);
        if (rc != 0) {
            result.note(rc);
            break;
        }
        erase_key(known, key_of(u));
        // Memberships the centre still holds are then compared as missing, as a fresh
        // node would give them.
        forget_members_of(m_known, u.id);
    }
    if (!change.empty()) {
        SC_LOG(fn, LOG_DEBUG, 0, "SyncUserFunc reset password size : %d.", static_cast<int>(change.size()));
        for (const SyncUserRecord* u : change) {
            const uint32_t rc = sc_reset_password(m_handle, u->id, u->pwd.c_str());
            if (rc != 0) {
                result.note(rc);
                break;
            }
            // Keeps known in step, so the next diff finds no change.
            if (SyncUserRecord* k = find_key(known, key_of(*u))) *k = *u;
        }
    }
    return result.code;
}

// links is held by value, so the pointers in each pass's diff stay good across reruns. An added
// membership enters known only on 0; "already exists" passes as success without entering it.
uint32_t COtzSyncSCMgr::SyncUserHostGroupFunc(std::vector<SyncUserHostGroupRecord> links) {
    auto& known = m_known.vecUserHostGroup;
    // A user given again comes back without its memberships.
    return compare_until_settled([&](bool& again) {
        const auto d = diff_sets(known, links);
        FirstFailure result;
        for (const auto* l : d.add) {
            const uint32_t rc = sc_add_user_to_group(m_handle, l->user_id, l->group_id);
            if (rc == 0) known.push_back(*l);
            // A missing user that can be given again ends this pass with again set. RestoreUser
            // forgot the user's memberships, so the rerun adds them all. If no restore happens,
            // the code falls through and is noted as a failure.
            if (rc == KERNEL_ERR_USER_NOT_EXIST && RestoreUser(l->user_id)) {
                again = true;
                return 0u;
            }
            if (added(rc) != 0) {
                result.note(rc);
                break;
            }
        }
        for (const auto& l : d.remove) {
            // A membership the kernel lacks counts as removed.
            const uint32_t rc =
                removed(sc_delete_user_from_group(m_handle, l.user_id, l.group_id), KERNEL_ERR_MEMBER_NOT_EXIST);
            if (rc != 0) {
                result.note(rc);
                break;
            }
            erase_key(known, key_of(l));
        }
        return result.code;
    });
}

// The same steps for trusts, inside a rerun loop for users found missing. trusts is held by value,
// so the pointers in each pass's diff stay good.
uint32_t COtzSyncSCMgr::SyncTrustFunc(std::vector<SyncTrustRecord> trusts) {
    auto& known = m_known.vecTrust;
    auto add_trust = [&](const SyncTrustRecord& t) {
        KernelTrust k{};
        fill_kernel_trust(t, &k);
        return sc_add_trust(m_handle, &k);
    };
    // A kernel that lacks a trust's user gets the user again.
    return compare_until_settled([&](bool& again) {
        const auto d = diff_sets(known, trusts);
        std::vector<const SyncTrustRecord*> change;
        // trust_fields_differ decides which known trusts are replaced.
        for (const auto& [n, k] : d.both)
            if (trust_fields_differ(*n, known[k])) change.push_back(n);
        FirstFailure result;
        for (const auto* t : d.add) {
            uint32_t rc = add_trust(*t);
            // Present already, perhaps with older fields: replaced, as a change is.
            if (rc == KERNEL_ERR_ALREADY_EXISTS) {
                // The present trust is deleted and added again from the record.
                rc = removed(sc_delete_trust(m_handle, t->id), KERNEL_ERR_TRUST_NOT_EXIST);
                if (rc == 0) rc = added(add_trust(*t));
            }
            // Reached from either the plain add or the re-add. RestoreUser also forgot this user's
            // trusts, so the rerun adds them all.
            if (rc == KERNEL_ERR_USER_NOT_EXIST && RestoreUser(t->user_id)) {
                again = true;
                return 0u;
            }
            if (rc != 0) {
                result.note(rc);
                break;
            }
            known.push_back(*t);
        }
        for (const auto& t : d.remove) {
            const uint32_t rc = removed(sc_delete_trust(m_handle, t.id), KERNEL_ERR_TRUST_NOT_EXIST);
            if (rc != 0) {
                result.note(rc);
                break;
            }
            erase_key(known, key_of(t));
        }
        // The kernel has no call to change a trust: the old one goes, the new one comes.
        for (const auto* t : change) {
            uint32_t rc = removed(sc_delete_trust(m_handle, t->id), KERNEL_ERR_TRUST_NOT_EXIST);
            if (rc == 0) {
                // Dropped from known before the re-add: if the add fails, the kernel no longer
                // holds the trust, and the next diff sees it as one to add.
                erase_key(known, key_of(*t));
                rc = added(add_trust(*t));
                if (rc == 0) known.push_back(*t);
            }
            if (rc == KERNEL_ERR_USER_NOT_EXIST && RestoreUser(t->user_id)) {
                again = true;
                return 0u;
            }
            if (rc != 0) {
                result.note(rc);
                break;
            }
        }
        return result.code;
    });
}

// Like SyncUserFunc but without a rerun. Adds go through AddResourceGroup, so present groups get
// their access type reset and m_groupAdds records each one; removals follow, then access-type
// changes.
uint32_t COtzSyncSCMgr::SyncResourceGroupFunc(std::vector<SyncResourceGroupRecord> groups) {
    static const char* const fn = "COtzSyncSCMgr::SyncResourceGroupFunc";
    auto& known = m_known.vecResourceGroup;
    SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc start.");
    const auto d = diff_sets(known, groups);
    std::vector<const SyncResourceGroupRecord*> change;
    for (const auto& [n, k] : d.both)
        if (n->accesstype != known[k].accesstype) change.push_back(n);
    SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc Modify size : %d.", static_cast<int>(change.size()));
    SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc Add resource group size : %d.", static_cast<int>(d.add.size()));

    FirstFailure result;
    for (const auto* g : d.add) {
        const uint32_t rc = AddResourceGroup(*g);
        if (rc != 0) {
            result.note(rc);
            break;
        }
        known.push_back(*g);
    }
    SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc Delete resource group size : %d.",
           static_cast<int>(d.remove.size()));
    for (const auto& g : d.remove) {
        const uint32_t rc = removed(sc_delete_resource_group(m_handle, g.id), KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST);
        if (rc != 0) {
            result.note(rc);
            break;
        }
        erase_key(known, key_of(g));
        // The removed group's links are forgotten, so SyncGroupResourceGroupFunc, which runs next,
        // gives any still wanted again.
        forget_links_of(m_known, g.id);
    }
    if (!change.empty()) {
        SC_LOG(fn, LOG_DEBUG, 0, "SyncResourceGroupFunc modify size : %d.", static_cast<int>(change.size()));
        for (const auto* g : change) {
            const uint32_t rc = sc_modify_resource_group(m_handle, g->id, g->accesstype);
            if (rc != 0) {
                result.note(rc);
                break;
            }
            if (auto* k = find_key(known, key_of(*g))) k->accesstype = g->accesstype;
        }
    }
    return result.code;
}

// Unlike the other sets, a failure does not stop its loop: every add and removal is tried, each
// failure is logged, and the first one is returned. A removal answered with any nonzero code, "not
// there" included, is a failure here.
uint32_t COtzSyncSCMgr::SyncGroupResourceGroupFunc(std::vector<SyncGroupResourceGroupRecord> links) {
    static const char* const fn = "COtzSyncSCMgr::SyncGroupResourceGroupFunc";
    auto& known = m_known.vecGroupResourceGroup;
    // A resource group given again comes back without its links.
    return compare_until_settled([&](bool& again) {
        const auto d = diff_sets(known, links);
        FirstFailure result;
        for (const auto* l : d.add) {
            const uint32_t rc = sc_add_resourcegroup_to_group(m_handle, l->resourcegroupid, l->groupid);
            if (rc == 0) known.push_back(*l);
            // A missing resource group that can be given again ends the pass. RestoreResourceGroup
            // forgot its links, so the rerun adds them.
            if (rc == KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST && RestoreResourceGroup(l->resourcegroupid)) {
                again = true;
                return 0u;
            }
            if (added(rc) != 0) {
                SC_LOG(fn, LOG_ERROR, rc, "sc_add_resourcegroup_to_group error, nResourceGroupID: %u, groupID: %u",
                       l->resourcegroupid, l->groupid);
                result.note(rc);
            }
        }
        for (const auto& l : d.remove) {
            const uint32_t rc = sc_delete_resourcegroup_from_group(m_handle, l.resourcegroupid, l.groupid);
            if (rc == 0) {
                erase_key(known, key_of(l));
            } else {
                SC_LOG(fn, LOG_ERROR, rc, "sc_delete_resourcegroup_from_group error, nResourceGroupID: %u, groupID: %u",
                       l.resourcegroupid, l.groupid);
                result.note(rc);
            }
        }
        return result.code;
    });
}

// Gives a user again from m_wanted. It returns false outside SyncSecurity, for an id already given
// again in this call (insert reports it), for an id not among the wanted users, or when the kernel
// refuses. On true, known holds the user and none of its memberships or trusts, so the caller's
// rerun sends those again.
bool COtzSyncSCMgr::RestoreUser(uint32_t user_id) {
    static const char* const fn = "COtzSyncSCMgr::RestoreUser";
    if (m_wanted == nullptr || !m_restoredUsers.insert(user_id).second) return false;
    const auto& users = m_wanted->vecUser;
    const auto u = std::find_if(users.begin(), users.end(), [&](const SyncUserRecord& r) { return r.id == user_id; });
    if (u == users.end()) return false;
    SC_LOG(fn, LOG_WARN, KERNEL_ERR_USER_NOT_EXIST, "the kernel lacks user %u: given again with its memberships",
           user_id);
    uint32_t rc = sc_add_user(m_handle, u->name.c_str(), u->pwd.c_str(), u->id);
    // A user the kernel reports present has its password set instead, as in SyncUserFunc.
    if (rc == KERNEL_ERR_ALREADY_EXISTS) rc = sc_reset_password(m_handle, u->id, u->pwd.c_str());
    if (rc != 0) {
        SC_LOG(fn, LOG_ERROR, rc, "user %u not given again", user_id);
        return false;
    }
    if (SyncUserRecord* k = find_key(m_known.vecUser, key_of(*u)))
        *k = *u;
    else
        m_known.vecUser.push_back(*u);
    // Whatever hung on the user went with it.
    forget_members_of(m_known, user_id);
    auto& trusts = m_known.vecTrust;
    trusts.erase(std::remove_if(trusts.begin(), trusts.end(),
                                [&](const SyncTrustRecord& t) { return t.user_id == user_id; }),
                 trusts.end());
    return true;
}

// The same steps for a resource group, going through AddResourceGroup so m_groupAdds records it.
// m_groupGivenAgain, when set, is told first; a nonzero answer leaves the group out and returns
// false. On true, known holds the group and none of its links.
bool COtzSyncSCMgr::RestoreResourceGroup(uint32_t group_id) {
    static const char* const fn = "COtzSyncSCMgr::RestoreResourceGroup";
    if (m_wanted == nullptr || !m_restoredGroups.insert(group_id).second) return false;
    const auto& groups = m_wanted->vecResourceGroup;
    const auto g = std::find_if(groups.begin(), groups.end(),
                                [&](const SyncResourceGroupRecord& r) { return r.id == group_id; });
    if (g == groups.end()) return false;
    SC_LOG(fn, LOG_WARN, KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST,
           "the kernel lacks resource group %u: given again with its links", group_id);
    if (m_groupGivenAgain) {
        if (const uint32_t noted = m_groupGivenAgain(group_id); noted != 0) {
            SC_LOG(fn, LOG_ERROR, noted, "resource group %u not given again: its tag links are not recorded", group_id);
            return false;
        }
    }
    const uint32_t rc = AddResourceGroup(*g);
    if (rc != 0) {
        SC_LOG(fn, LOG_ERROR, rc, "resource group %u not given again", group_id);
        return false;
    }
    if (SyncResourceGroupRecord* known = find_key(m_known.vecResourceGroup, key_of(*g)))
        *known = *g;
    else
        m_known.vecResourceGroup.push_back(*g);
    forget_links_of(m_known, group_id);
    return true;
}

// Sets the handle for the batch calls and runs the tag-link comparison; a nonzero code is logged
// and returned.
uint32_t COtzSyncSCMgr::SyncTagResourceGroup(nt_handle_t handle, std::vector<SyncTagResourceGroupRecord> links) {
    static const char* const fn = "COtzSyncSCMgr::SyncTagResourceGroup";
    SC_LOG(fn, LOG_DEBUG, 0, "SyncTagResourceGroupFunc start.");
    m_handle = handle;
    const uint32_t rc = SyncTagResourceGroupFunc(std::move(links));
    if (rc != 0) SC_LOG(fn, LOG_ERROR, rc, "SyncTagResourceGroupFunc error");
    return rc;
}

// Plans from m_knownTagLinks against links with an empty second set, applies the plan, then
// rebuilds the known links. rc is ApplyTagLinks' call-level code, or else the first per-pair
// refusal.
uint32_t COtzSyncSCMgr::SyncTagResourceGroupFunc(std::vector<SyncTagResourceGroupRecord> links) {
    auto& known = m_knownTagLinks;
    const TagLinkPlan plan = plan_tag_links(known, {}, links);
    TagLinkOutcome outcome;
    uint32_t rc = ApplyTagLinks(plan, outcome);
    if (rc == 0) rc = outcome.first_refusal;

    // The known links follow what the kernel took: removed pairs go, added ones come in
    // with the first record of their pair.
    std::set<TagLinkPair> gone(outcome.removed.begin(), outcome.removed.end());
    std::set<TagLinkPair> took(outcome.added.begin(), outcome.added.end());
    std::vector<SyncTagResourceGroupRecord> kept;
    kept.reserve(known.size() + took.size());
    // Moving out of known is fine here, since known is swapped for kept right after.
    for (auto& l : known)
        if (!gone.count(tag_link_pair(l))) kept.push_back(std::move(l));
    // took.erase returns 1 only on a pair's first record, so repeats enter once. Example: known A,
    // B with B removed and C added, and links C, C again, D, give known A, C.
    for (const auto& l : links)
        if (took.erase(tag_link_pair(l))) kept.push_back(l);
    known.swap(kept);
    return rc;
}

// An overload that sets the handle first and logs a nonzero call-level code.
uint32_t COtzSyncSCMgr::ApplyTagLinks(nt_handle_t handle, const TagLinkPlan& plan, TagLinkOutcome& outcome) {
    static const char* const fn = "COtzSyncSCMgr::SyncTagResourceGroup";
    SC_LOG(fn, LOG_DEBUG, 0, "SyncTagResourceGroupFunc start.");
    m_handle = handle;
    const uint32_t rc = ApplyTagLinks(plan, outcome);
    if (rc != 0) SC_LOG(fn, LOG_ERROR, rc, "SyncTagResourceGroupFunc error");
    return rc;
}

// Sends the plan's adds in batches of at most kTagLinkBatch, then its removals, then removals of
// the pairs whose add failed for want of a group, sorting each pair's code into outcome's lists.
// The return is a call-level code only: the first link error or kTagLinkAlreadyDone. Per-pair
// refusals land in outcome.refused and outcome.first_refusal.
uint32_t COtzSyncSCMgr::ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome) {
    static const char* const fn = "COtzSyncSCMgr::SyncTagResourceGroupFunc";
    std::vector<uint32_t> group_ids, tag_ids;
    std::vector<int32_t> results;
    // The buffers reserve the largest batch needed: were kTagLinkBatch 100, 250 adds and 10
    // removals would reserve 100.
    const size_t room = std::min<size_t>(kTagLinkBatch, std::max(plan.add.size(), plan.remove.size()));
    group_ids.reserve(room);
    tag_ids.reserve(room);
    results.reserve(room);
    FirstFailure result;
    auto refused = [&](const TagLinkPair& p, uint32_t code) {
        // first_refusal is set by the first refusal only.
        if (outcome.refused.empty()) outcome.first_refusal = code;
        outcome.refused.push_back(p);
    };

    // Sends pairs [first, first + n) in one call; the per-pair results land in `results`.
    // False when the kernel did not answer: what it did with the pairs is unknown.
    auto send = [&](bool add, const std::vector<TagLinkPair>& pairs, size_t first, size_t n) {
        group_ids.clear();
        tag_ids.clear();
        for (size_t i = first; i < first + n; ++i) {
            // Each tag id is masked with kKernelTagIdMask before it goes to the kernel.
            tag_ids.push_back(pairs[i].first & kKernelTagIdMask);
            group_ids.push_back(pairs[i].second);
        }
        results.assign(n, 0);
        const auto count = static_cast<uint32_t>(n);
        const uint32_t rc = add ? sc_add_resource_groups_to_tags(m_handle, count, group_ids.data(), tag_ids.data(),
                                                                  results.data())
                                : sc_delete_resource_groups_from_tags(m_handle, count, group_ids.data(),
                                                                      tag_ids.data(), results.data());
        // When the kernel did not answer, the batch's pairs join no list (neither added, removed
        // nor refused), and the next batch is still sent.
        if (dnapi_link_error(rc)) {
            result.note(rc);
            return false;
        }
        // kTagLinkAlreadyDone is noted for the return, yet the per-pair codes are read as usual.
        if (rc == kTagLinkAlreadyDone) {
            result.note(rc);
        } else if (rc != 0) {
            // A batch refused whole: a pair with no code of its own is not taken as done.
            SC_LOG(fn, LOG_ERROR, rc, "%s of %d resource groups to tags refused", add ? "add" : "removal",
                   static_cast<int>(n));
            // Example: a refused batch of three with results [0, X, 0] becomes [rc, X, rc], so all
            // three are refused.
            for (int32_t& r : results)
                if (r == 0) r = static_cast<int32_t>(rc);
        }
        return true;
    };

    for (size_t first = 0; first < plan.add.size(); first += kTagLinkBatch) {
        // The size of this batch: were kTagLinkBatch 100, 250 pairs would go as 100, 100 and 50.
        const size_t n = std::min<size_t>(kTagLinkBatch, plan.add.size() - first);
        SC_LOG(fn, LOG_INFO, 0, "Try to add %d resource groups to tag", static_cast<int>(n));
        if (!send(true, plan.add, first, n)) continue;
        for (size_t i = 0; i < n; ++i) {
            const auto r = static_cast<uint32_t>(results[i]);
            const TagLinkPair& p = plan.add[first + i];
            // A pair that is present already is taken as done but stays out of added, so the known
            // links do not gain it.
            if (r == 0 || r == KERNEL_ERR_ALREADY_EXISTS) {
                if (r == 0) outcome.added.push_back(p);
            } else if (r == KERNEL_ERR_TAG_NOT_EXIST) {
                SC_LOG(fn, LOG_ERROR, r, "Failed to add resource group(groupID:%u, tagID:%u) for non-exist tag",
                       group_ids[i], tag_ids[i]);
                // absent_tag pairs are neither added nor refused; they are left to the caller.
                outcome.absent_tag.push_back(p);
            } else if (r == KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST) {
                // Counted by the caller: a group taken back may leave many such links.
                outcome.absent_group.push_back(p);
            } else {
                SC_LOG(fn, LOG_ERROR, r, "sc_add_resource_groups_to_tags error, nResourceGroupID: %u, tagID: %u",
                       group_ids[i], tag_ids[i]);
                refused(p, r);
            }
        }
    }

    auto remove_all = [&](const std::vector<TagLinkPair>& pairs) {
        for (size_t first = 0; first < pairs.size(); first += kTagLinkBatch) {
            const size_t n = std::min<size_t>(kTagLinkBatch, pairs.size() - first);
            SC_LOG(fn, LOG_INFO, 0, "Try to deleted %d resource groups from tag", static_cast<int>(n));
            if (!send(false, pairs, first, n)) continue;
            for (size_t i = 0; i < n; ++i) {
                const auto r = static_cast<uint32_t>(results[i]);
                // A removal counts as done on 0, on "already exists", or when the group is
                // missing.
                if (r == 0 || r == KERNEL_ERR_ALREADY_EXISTS || r == KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST) {
                    // No such group: by the kernel's own account no link under it either.
                    outcome.removed.push_back(pairs[first + i]);
                } else if (r == KERNEL_ERR_TAG_NOT_EXIST) {
                    // The tag is gone, and its links with it.
                    SC_LOG(fn, LOG_ERROR, r, "Failed to delete resource group(groupID:%u, tagID:%u) for non-exist tag",
                           group_ids[i], tag_ids[i]);
                    outcome.removed.push_back(pairs[first + i]);
                } else {
                    SC_LOG(fn, LOG_ERROR, r, "sc_delete_resource_groups_to_tags error, nResourceGroupID: %u, tagID: %u",
                           group_ids[i], tag_ids[i]);
                    refused(pairs[first + i], r);
                }
            }
        }
    };
    // The plan's removals go first, then the pairs refused for want of a group, which join
    // outcome.removed once the kernel confirms.
    remove_all(plan.remove);
    // A kernel that refuses a link for want of its group may still hold it from before the
    // group went: it goes, as a fresh node's kernel would never have taken it.
    remove_all(outcome.absent_group);
    return result.code;
}

// Sets the handle, sends the read group id in one call, and logs and returns a nonzero code.
uint32_t COtzSyncSCMgr::SyncReadGroupID(nt_handle_t handle, uint32_t read_group_id) {
    static const char* const fn = "COtzSyncSCMgr::SyncReadGroupID";
    SC_LOG(fn, LOG_DEBUG, 0, "SyncReadGroupID start.");
    m_handle = handle;
    const uint32_t rc = sc_update_read_group_id(handle, read_group_id);
    if (rc != 0) SC_LOG(fn, LOG_ERROR, rc, "SyncReadGroupID error.");
    return rc;
}
