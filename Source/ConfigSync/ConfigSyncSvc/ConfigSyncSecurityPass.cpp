// The security pass and the tag-link pass: whole sets, applied when the centre's
// version differs from the stored one (the tag-link pass also while its pending record
// holds pairs).
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"
#include "ConfigSync/ConfigSyncSvc/TagWindow.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_known.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

namespace {

// True when `a` and `b` hold the same links, both in ascending id order.
bool same_links(const std::vector<SyncTagResourceGroupRecord>& a, const std::vector<SyncTagResourceGroupRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.tagid == y.tagid && x.resourcegroupid == y.resourcegroupid;
    });
}

int32_t as_code(uint32_t ret) { return static_cast<int32_t>(ret); }
int32_t as_id(uint32_t id) { return static_cast<int32_t>(id); }

// A look-up-first insert that finds its key stored leaves the row as the centre has it.
uint32_t unless_stored(uint32_t rc, uint32_t exists_code) { return rc == exists_code ? 0 : rc; }

// The store's code for a transaction statement's SQLite code.
uint32_t store_code(int sqlite_rc) {
    return sqlite_rc == 0 ? 0 : ERR_CFG_DB_SQLITE_BASE + static_cast<uint32_t>(sqlite_rc);
}

// Begin, delete all, insert each, commit. The first failure ends the rewrite, which is
// then rolled back, and is returned; 0 when the table was rewritten.
template <typename Records, typename Delete, typename Insert>
uint32_t rewrite_table(const Records& records, Delete delete_all, Insert insert, const char* failure_text) {
    uint32_t rc = store_code(cfg_db_begin_transaction());
    if (rc == 0) rc = delete_all();
    for (auto it = records.begin(); rc == 0 && it != records.end(); ++it) rc = insert(*it);
    if (rc == 0) rc = store_code(cfg_db_commit_transaction());
    if (rc != 0) TZ_LOG(LOG_WARN, cfg_db_rollback_transaction(), "%s", failure_text);
    return rc;
}

std::vector<PendingKey> group_keys(const std::vector<uint32_t>& groups) {
    std::vector<PendingKey> keys;
    keys.reserve(groups.size());
    for (uint32_t g : groups) keys.emplace_back(g, 0);
    return set_pending_union(std::move(keys), {});
}

// The stored tag links of `groups` join the tag-link pass's pending record, durably: that
// pass then removes those the centre lacks and gives again those it holds, whatever the
// kernel did with them. `settled` (pairs that pass took as settled in a record it could not
// remove) is emptied: the record's pairs are to settle again. Non-zero (logged) when the
// links or the record cannot be read or the record not written; the caller must then
// leave the kernel alone.
uint32_t hand_tag_links_over(const std::vector<uint32_t>& groups, std::vector<PendingKey>& settled) {
    if (groups.empty()) return 0;
    settled.clear();
    std::vector<SyncTagResourceGroupRecord> links;
    uint32_t rc = cfg_db_query_tag_links_of_groups(groups, &links);
    if (rc != 0) {
        TZ_LOG(LOG_ERROR, as_code(rc), "tag links of resource groups not read");
        return rc;
    }
    PendingRecord record;
    rc = set_pending_read(SET_PENDING_TAG_LINKS, record);
    if (rc != 0) return rc;  // logged by the read
    if (record.empty()) record.emplace_back();
    std::vector<PendingKey> pairs;
    pairs.reserve(links.size());
    for (const auto& l : links) pairs.push_back(tag_link_pair(l));
    std::vector<PendingKey> merged = set_pending_union(record[0], pairs);
    if (merged == record[0]) return 0;
    record[0].swap(merged);
    rc = set_pending_write(SET_PENDING_TAG_LINKS, record);
    if (rc != 0) {
        TZ_LOG(LOG_ERROR, as_code(rc), "sync_set_tag_links not written");
        return rc;
    }
    TZ_LOG(LOG_INFO, 0, "%zu tag links of %zu resource groups of unknown kernel state go to the tag-link pass",
           links.size(), groups.size());
    return 0;
}

// The stored tag links of the groups the kernel took as new, and of those a pass cut short
// may have given it (`carried`) that it holds, go to the tag-link pass in one walk. Then
// PENDING_GROUPS_TO_FOLLOW of `next` keeps only the groups whose add may have landed
// unseen: carried ones not answered this time, and those whose add went unanswered; it is
// written again. Non-zero when the links could not be recorded: the groups stay for the
// next pass.
uint32_t follow_groups(const ResourceGroupAdds& adds, const std::vector<PendingKey>& carried, PendingRecord& next,
                      std::vector<PendingKey>& settled) {
    std::vector<PendingKey> follow = group_keys(adds.taken_new);
    for (uint32_t g : adds.held)
        if (set_pending_has(carried, {g, 0})) follow.emplace_back(g, 0);
    std::vector<uint32_t> groups;
    for (const PendingKey& k : set_pending_union(std::move(follow), {})) groups.push_back(k.first);
    if (const uint32_t rc = hand_tag_links_over(groups, settled); rc != 0) {
        TZ_LOG(LOG_ERROR, as_code(rc), "tag links of %zu resource groups taken as new not recorded", groups.size());
        return rc;
    }
    const std::vector<PendingKey> answered = set_pending_union(group_keys(adds.taken_new), group_keys(adds.held));
    std::vector<PendingKey> left;
    for (const PendingKey& k : set_pending_union(carried, group_keys(adds.unanswered)))
        if (!set_pending_has(answered, k)) left.push_back(k);
    if (left == next[PENDING_GROUPS_TO_FOLLOW]) return 0;
    next[PENDING_GROUPS_TO_FOLLOW].swap(left);
    // Not written: the next pass hands the links of those the kernel holds over once more.
    if (const uint32_t rc = set_pending_write(SET_PENDING_SECURITY, next); rc != 0)
        TZ_LOG(LOG_WARN, as_code(rc), "sync_set_security not written");
    return 0;
}

// Keeps `hook` on the kernel for one scope.
class GroupGivenAgainHook {
public:
    GroupGivenAgainHook(SyncKernel& kernel, std::function<uint32_t(uint32_t)> hook) : kernel_(kernel) {
        kernel_.SetGroupGivenAgainHook(std::move(hook));
    }
    ~GroupGivenAgainHook() { kernel_.SetGroupGivenAgainHook({}); }
    GroupGivenAgainHook(const GroupGivenAgainHook&) = delete;
    GroupGivenAgainHook& operator=(const GroupGivenAgainHook&) = delete;

private:
    SyncKernel& kernel_;
};

}  // namespace

uint32_t ConfigSyncTimer::SyncSecurity() {
    uint32_t local = 0;
    uint32_t ret = cfg_db_get_version_by_moduletype(MODULE_SECURITY, &local);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to get version by module type from db.");
        return ret;
    }
    cc_set_charset(2);
    uint32_t centre = 0;
    ret = cc_get_max_version(MODULE_SECURITY, centre);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to get version from config center.");
        return ret;
    }
    if (centre == local) return 0;
    TZ_LOG(LOG_DEBUG, 0, "Start to sync data from version(%d) to version(%d).", local, centre);

    ScData wanted;
    wanted.Clear();
    ret = GetScData(local, centre, wanted);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to get ScData from config center.");
        return ret;
    }
    ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "ConnectOTz error");
        return ret;
    }
    // The known sets must cover all the kernel may hold: a store set that could not be
    // read would hide objects the centre took back.
    ScData stored;
    ret = GetInitData(stored);
    if (ret != 0) return ret;
    // Objects an earlier pass gave the kernel without its tables following are of unknown
    // kernel state: not known, removed when the centre lacks them, given again otherwise.
    PendingRecord pending;
    ret = set_pending_read(SET_PENDING_SECURITY, pending);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "sync_set_security not read, the kernel is left alone");
        return ret;
    }
    pending.resize(PENDING_SECURITY_RECORD);
    const ScData known = security_known(stored, pending, wanted);
    PendingRecord next = security_pending(known, wanted, pending);
    // Tag links of a resource group this comparison removes are of unknown kernel state:
    // the kernel may drop them with the group or keep them. They go to the tag-link pass
    // before the kernel is called, once a group while this record lasts: a pass held for
    // many periods must not have them sent again each time.
    if (const std::vector<uint32_t> groups = groups_not_handed_over(removed_resource_groups(known, wanted), pending);
        !groups.empty()) {
        ret = hand_tag_links_over(groups, settled_pairs_);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "tag links of resource groups not recorded, the kernel is left alone");
            return ret;
        }
        next[PENDING_TAG_LINK_GROUPS] = set_pending_union(std::move(next[PENDING_TAG_LINK_GROUPS]), group_keys(groups));
    }
    // A group the kernel takes as new holds none of its tag links, whatever it did with them
    // while it lacked the group: they follow it once the kernel has answered. Until then the
    // groups this comparison may give it stay in the record, so that a kill in between
    // leaves their links to the next pass (`carried`: those a pass cut short left there).
    const std::vector<PendingKey> carried = next[PENDING_GROUPS_TO_FOLLOW];
    next[PENDING_GROUPS_TO_FOLLOW] = set_pending_union(carried, group_keys(groups_may_be_added(known, wanted)));
    if (next != pending) {
        ret = set_pending_write(SET_PENDING_SECURITY, next);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "sync_set_security not written, the kernel is left alone");
            return ret;
        }
    }
    otzsyncscmgr.SetInitData(known);

    // A group given again that the comparison did not foresee joins the record first.
    const GroupGivenAgainHook hook(otzsyncscmgr, [&next](uint32_t group) -> uint32_t {
        if (set_pending_has(next[PENDING_GROUPS_TO_FOLLOW], {group, 0})) return 0;
        PendingRecord more = next;
        more[PENDING_GROUPS_TO_FOLLOW] = set_pending_union(std::move(more[PENDING_GROUPS_TO_FOLLOW]), {{group, 0}});
        if (const uint32_t rc = set_pending_write(SET_PENDING_SECURITY, more)) {
            TZ_LOG(LOG_ERROR, as_code(rc), "sync_set_security not written");
            return rc;
        }
        next.swap(more);
        return 0;
    });
    TZ_LOG(LOG_DEBUG, 0, "SyncSecurity start.");
    ResourceGroupAdds adds;
    ret = otzsyncscmgr.SyncSecurity(wanted, adds);
    // Whether or not the comparison got through, in the same period as the group.
    if (const uint32_t followed = follow_groups(adds, carried, next, settled_pairs_); followed != 0) {
        TZ_LOG(LOG_ERROR, as_code(followed), "security version stays at %d", local);
        return ret != 0 ? ret : followed;
    }
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to sync security.");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "SyncSecurity end");

    // Every table is rewritten, each in its own transaction; one not rewritten holds the
    // version back, so that the next pass rewrites them all (the kernel is in line already;
    // the pending record has the next comparison give it again only what this one gave).
    uint32_t first_failure = 0;
    auto note = [&first_failure](uint32_t rc) {
        if (first_failure == 0) first_failure = rc;
    };
    note(SyncUserTable(wanted));
    note(rewrite_table(
        wanted.vecTrust, [] { return cfg_db_delete_all_trusts(); },
        [](const SyncTrustRecord& t) { return unless_stored(cfg_db_add_trust(&t), ERR_CFG_DB_TRUST_EXISTS); },
        "config.db Add Trusts Error"));
    note(SyncUserGroupTable(wanted));
    note(rewrite_table(
        wanted.vecResourceGroup, [] { return cfg_db_delete_all_resourcegroup(); },
        [](const SyncResourceGroupRecord& g) {
            return unless_stored(cfg_db_add_resource_group(as_id(g.id), g.name, as_id(g.accesstype)),
                                 ERR_CFG_DB_EXISTS);
        },
        "config.db Add Resourcegroups Error"));
    note(SyncGroupResourceGroupTable(wanted));
    if (first_failure != 0) {
        TZ_LOG(LOG_ERROR, as_code(first_failure), "security tables not rewritten, version stays at %d", local);
        return first_failure;
    }
    // Since a group's links went to the tag-link pass, that pass may have settled them while
    // this one was held, and a later pass of this one removed the group at last: once more,
    // now that the kernel's groups are as the centre has them.
    std::vector<uint32_t> handed_over;
    for (const PendingKey& k : next[PENDING_TAG_LINK_GROUPS]) handed_over.push_back(k.first);
    ret = hand_tag_links_over(handed_over, settled_pairs_);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "tag links of resource groups not recorded, security version stays at %d",
               local);
        return ret;
    }

    ret = cfg_db_modify_version_by_moduletype(MODULE_SECURITY, centre);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "security version not stored, stays at %d", local);
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "Update security version to %d.", centre);
    // The tables say what the kernel holds again. A record left behind by a failed clear
    // only has its keys given again.
    if (std::any_of(next.begin(), next.end(), [](const auto& keys) { return !keys.empty(); })) {
        ret = set_pending_clear(SET_PENDING_SECURITY);
        if (ret != 0) TZ_LOG(LOG_WARN, as_code(ret), "sync_set_security not removed");
    }
    return 0;
}

uint32_t ConfigSyncTimer::GetScData(uint32_t local_version, uint32_t centre_version, ScData& out) {
    cc_set_charset(2);
    std::vector<SyncItem> items;
    const uint32_t ret = cc_query(MODULE_SECURITY, 0, local_version, centre_version, 0, items);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to sysn item for MODULE_SECURITY.");
        return ret;
    }
    for (const SyncItem& item : items) {
        if (!item_of_module(item, MODULE_SECURITY)) continue;
        const SyncSecurityItem& s = *item.security;
        if (s.user)
            out.vecUser.push_back(*s.user);
        else if (s.trust)
            out.vecTrust.push_back(*s.trust);
        else if (s.user_host_group)
            out.vecUserHostGroup.push_back(*s.user_host_group);
        else if (s.resource_group)
            out.vecResourceGroup.push_back(*s.resource_group);
        else if (s.group_resource_group)
            out.vecGroupResourceGroup.push_back(*s.group_resource_group);
    }
    return 0;
}

uint32_t ConfigSyncTimer::GetInitData(ScData& out) {
    uint32_t first_failure = 0;
    auto note = [&first_failure](uint32_t rc, const char* text) {
        if (rc == 0) return;
        TZ_LOG(LOG_ERROR, as_code(rc), "%s", text);
        if (first_failure == 0) first_failure = rc;
    };
    note(cfg_db_query_all_users(&out.vecUser), "cfg_db_query_all_users error.");
    note(cfg_db_query_all_trusts(&out.vecTrust), "cfg_db_query_all_trusts error.");
    note(cfg_db_query_all_userhostgroup(&out.vecUserHostGroup), "cfg_db_query_all_userhostgroup error.");
    note(cfg_db_query_all_resourcegroup(&out.vecResourceGroup), "cfg_db_query_all_resourcegroup error.");
    note(cfg_db_query_all_groupresourcegroup(&out.vecGroupResourceGroup), "cfg_db_query_all_groupresourcegroup error.");
    return first_failure;
}

uint32_t ConfigSyncTimer::SyncUserTable(const ScData& data) {
    return rewrite_table(
        data.vecUser, [] { return cfg_db_delete_all_usrs(); },
        [](const SyncUserRecord& u) { return cfg_db_create_usr(as_id(u.id), u.name, u.pwd); },
        "config.db Add Users Error");
}

uint32_t ConfigSyncTimer::SyncUserGroupTable(const ScData& data) {
    return rewrite_table(
        data.vecUserHostGroup, [] { return cfg_db_delete_all_usergroup(); },
        [](const SyncUserHostGroupRecord& l) {
            return cfg_db_add_usr_to_group(as_id(l.id), as_id(l.user_id), as_id(l.group_id));
        },
        "config.db Add User to Group Error");
}

uint32_t ConfigSyncTimer::SyncGroupResourceGroupTable(const ScData& data) {
    return rewrite_table(
        data.vecGroupResourceGroup, [] { return cfg_db_delete_all_groupresourcegroup(); },
        [](const SyncGroupResourceGroupRecord& l) {
            return cfg_db_add_resourcegroup_to_group(as_id(l.id), as_id(l.resourcegroupid), as_id(l.groupid));
        },
        "config.db Add Resourcegroup to Group Error");
}

uint32_t ConfigSyncTimer::SyncResourceGroupForTag() {
    cc_set_charset(2);
    uint32_t centre_tag_version = 0;
    const uint32_t r = cc_get_max_version(MODULE_TAG_UPDATE, centre_tag_version);
    uint32_t stored_tag_version = 0;
    const uint32_t s = cfg_db_get_version_by_moduletype(MODULE_TAG_UPDATE, &stored_tag_version);
    if (r != 0 || s != 0 || centre_tag_version != stored_tag_version) {
        TZ_LOG(LOG_WARN, as_code(r), "Waiting for the tag to be updated from version(%d) to version(%d)",
               stored_tag_version, centre_tag_version);
        return r != 0 ? r : s;
    }
    if (!tag_pass_finished_) {
        // New tags may still be on their way: their links would be refused and given up.
        TZ_LOG(LOG_WARN, 0, "Waiting for the tag pass to add every new tag before the tag links");
        return 0;
    }

    uint32_t local = 0;
    uint32_t ret = cfg_db_get_version_by_moduletype(MODULE_TAG_RESOURCEGROUP, &local);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to get version by module type from db.");
        return ret;
    }
    uint32_t centre = 0;
    ret = cc_get_max_version(MODULE_TAG_RESOURCEGROUP, centre);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to get version from config center.");
        return ret;
    }
    // Pairs of unknown kernel state: of a pass that did not end, or of a resource group the
    // security pass removed, gave again or brought in. They are settled even when the
    // version did not move.
    PendingRecord pending;
    ret = set_pending_read(SET_PENDING_TAG_LINKS, pending);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "tag-link pending record not read, no kernel call");
        return ret;
    }
    if (pending.empty()) pending.emplace_back();
    if (centre == local && !pending[0].empty() && local == settled_version_ && pending[0] == settled_pairs_) {
        // This process settled these pairs and could not remove their record: the table
        // says what the kernel holds of them, and the record goes when it can.
        if (set_pending_clear(SET_PENDING_TAG_LINKS) == 0) settled_pairs_.clear();
        return 0;
    }
    if (centre == local && pending[0].empty()) return 0;
    TZ_LOG(LOG_INFO, 0, "Start to sync data from version(%d) to version(%d), %zu pairs pending.", local, centre,
           pending[0].size());

    std::vector<SyncTagResourceGroupRecord> wanted;
    ret = GetTagResourceGroupData(centre, wanted);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "GetTagResourceGroupData");
        return ret;
    }
    if (stop_requested()) return 0;
    ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "ConnectOTz error");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "SyncTagResourceGroup start.");
    std::vector<SyncTagResourceGroupRecord> known;
    ret = cfg_db_query_all_tagresourcegroup(&known);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "cfg_db_query_all_tagresourcegroup");
        return ret;
    }
    auto by_id = [](const SyncTagResourceGroupRecord& a, const SyncTagResourceGroupRecord& b) { return a.id < b.id; };
    std::sort(known.begin(), known.end(), by_id);
    std::sort(wanted.begin(), wanted.end(), by_id);

    // Pending pairs may be in the kernel or not, whatever the table says.
    const TagLinkPlan plan = plan_tag_links(known, pending[0], wanted);
    if (!plan.add.empty() || !plan.remove.empty()) {
        // Removals too: a pair removed from the kernel but still in the table would not be
        // sent again should the centre give it back before the table is rewritten.
        PendingRecord next{set_pending_union(set_pending_union(pending[0], plan.add), plan.remove)};
        // A record that holds every pair already stands as it is.
        if (next[0] != set_pending_union(pending[0], {})) {
            ret = set_pending_write(SET_PENDING_TAG_LINKS, next);
            if (ret != 0) {
                TZ_LOG(LOG_ERROR, as_code(ret), "tag-link pending record not written, no kernel call");
                return ret;
            }
            settled_pairs_.clear();
        }
        pending.swap(next);
    }
    TagLinkOutcome outcome;
    ret = otzsyncscmgr.ApplyTagLinks(plan, outcome);
    if (ret != 0 && ret != kTagLinkAlreadyDone) {
        // A batch the kernel did not answer: its pairs stay pending, and nothing is counted.
        TZ_LOG(LOG_ERROR, as_code(ret), "Failed to sync tagResourceGroup");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "SyncTagResourceGroup end");
    if (!outcome.absent_group.empty())
        // As on a fresh node, whose kernel never took them: out of the kernel, stored as the
        // centre has them, and given again once the security pass brings their group in.
        TZ_LOG(LOG_WARN, as_code(KERNEL_ERR_RESOURCE_GROUP_NOT_EXIST),
               "%zu tag links refused for want of their resource group (first: tag %u, group %u)",
               outcome.absent_group.size(), outcome.absent_group[0].first, outcome.absent_group[0].second);

    std::set<TagLinkPair> held = held_tag_links(outcome.absent_tag, wanted);
    const std::vector<TagLinkPair> refused = refused_tag_links(outcome.refused, wanted, centre);
    held.insert(refused.begin(), refused.end());
    std::vector<SyncTagResourceGroupRecord> rows;
    rows.reserve(wanted.size());
    for (const auto& l : wanted)
        if (!held.count(tag_link_pair(l))) rows.push_back(l);

    // A table not rewritten holds the version back and keeps its old rows, which with the
    // pending record still cover all the kernel may hold: the next pass rewrites it. One
    // that holds the rows already (a pass held by a few links) is left as it is.
    if (!same_links(known, rows)) {
        ret = cfg_db_replace_tag_links(rows);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "t_tagresourcegroup not rewritten, version stays at %d", local);
            return ret;
        }
    }
    if (!held.empty()) {
        // The rows left out are sent again by the next pass, which the version still asks
        // for. The table says what the kernel holds of every other pair: only the refused
        // ones stay of unknown kernel state.
        TZ_LOG(LOG_WARN, 0, "%zu tag links wait for their tags or the kernel, tagresourcegroup version stays at %d",
               held.size(), local);
        PendingRecord left{set_pending_union(refused, {})};
        if (left != pending) {
            settled_pairs_.clear();
            ret = left[0].empty() ? set_pending_clear(SET_PENDING_TAG_LINKS)
                                  : set_pending_write(SET_PENDING_TAG_LINKS, left);
            // The record as it was only has its pairs given again.
            if (ret != 0) TZ_LOG(LOG_WARN, as_code(ret), "tag-link pending record not narrowed");
        }
        return 0;
    }
    ret = cfg_db_modify_version_by_moduletype(MODULE_TAG_RESOURCEGROUP, centre);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "tagresourcegroup version not stored, stays at %d", local);
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "Update tagresourcegroup version to %d.", centre);
    // The table says what the kernel holds: the pending pairs are known again. A record
    // that stays is not taken for pairs to settle while the version holds.
    if (!pending[0].empty()) {
        const uint32_t cleared = set_pending_clear(SET_PENDING_TAG_LINKS);
        if (cleared != 0) {
            TZ_LOG(LOG_ERROR, as_code(cleared), "tag-link pending record not removed");
            settled_pairs_ = pending[0];
            settled_version_ = centre;
        }
    }
    return 0;
}

std::vector<TagLinkPair> ConfigSyncTimer::refused_tag_links(const std::vector<TagLinkPair>& refused,
                                                            const std::vector<SyncTagResourceGroupRecord>& wanted,
                                                            uint32_t centre_version) {
    // Counted at the centre's version: a pass at another one gives each link a new bound.
    const std::vector<TagLinkPair> given_up = tag_link_refusals_.pass(refused, centre_version);
    if (given_up.empty()) return refused;
    const std::set<TagLinkPair> gone(given_up.begin(), given_up.end());
    std::vector<TagLinkPair> still;
    for (const TagLinkPair& p : refused)
        if (!gone.count(p)) still.push_back(p);
    // A link the centre holds is stored as it has it; one it lacks stays in the kernel.
    std::set<TagLinkPair> logged;
    for (const auto& l : wanted)
        if (gone.count(tag_link_pair(l)) && logged.insert(tag_link_pair(l)).second)
            TZ_LOG(LOG_ERROR, 0, "kernel refused tag link in %u passes, given up: id %u, tag %u, group %u",
                   TagLinkHolds::kPasses + 1, l.id, l.tagid, l.resourcegroupid);
    for (const TagLinkPair& p : given_up)
        if (logged.insert(p).second)
            TZ_LOG(LOG_ERROR, 0, "kernel refused the removal of tag link in %u passes, given up: tag %u, group %u",
                   TagLinkHolds::kPasses + 1, p.first, p.second);
    return still;
}

std::set<TagLinkPair> ConfigSyncTimer::held_tag_links(const std::vector<TagLinkPair>& absent,
                                                      const std::vector<SyncTagResourceGroupRecord>& wanted) {
    // A tag the store holds live, or one past the new-tag walk, may still reach the
    // kernel; any other is deleted at the centre, and its links are final as on a fresh node.
    std::vector<TagLinkPair> may_arrive;
    for (const TagLinkPair& p : absent) {
        bool live = false;
        if (p.first > tag_walk_through_ || cfg_db_query_tag_live(as_id(p.first), &live) != 0 || live)
            may_arrive.push_back(p);
    }
    std::set<TagLinkPair> held(may_arrive.begin(), may_arrive.end());
    const std::vector<TagLinkPair> given_up = tag_link_holds_.pass(may_arrive);
    if (given_up.empty()) return held;
    for (const TagLinkPair& p : given_up) held.erase(p);
    const std::set<TagLinkPair> gone(given_up.begin(), given_up.end());
    for (const auto& l : wanted)
        if (gone.count(tag_link_pair(l)))
            TZ_LOG(LOG_ERROR, 0, "tag link given up after %u passes without its tag: id %u, tag %u, group %u",
                   TagLinkHolds::kPasses, l.id, l.tagid, l.resourcegroupid);
    return held;
}

uint32_t ConfigSyncTimer::GetTagResourceGroupData(uint32_t centre_version,
                                                  std::vector<SyncTagResourceGroupRecord>& out) {
    cc_set_charset(2);
    uint32_t first = 0;
    for (;;) {
        std::vector<SyncItem> items;
        const uint32_t ret = cc_query(MODULE_TAG_RESOURCEGROUP, kTagLinkPageSize, first, centre_version, 0, items);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "Failed to sync item for MODULE_TAG_RESOURCEGROUP.");
            return ret;
        }
        TZ_LOG(LOG_INFO, 0, "query_sync_item count:%zu, lastID:%d", items.size(), first);
        uint32_t highest = first;
        for (const SyncItem& item : items) {
            if (!item_of_module(item, MODULE_TAG_RESOURCEGROUP)) continue;
            out.push_back(*item.tag_resource_group);
            highest = std::max(highest, item.tag_resource_group->id);
        }
        // A full page asks for the next one from the highest id had; a page that did not
        // move the id on would be asked for again without end.
        if (items.size() < kTagLinkPageSize || highest == first || stop_requested()) break;
        first = highest;
    }
    TZ_LOG(LOG_INFO, 0, "query_sync_item end count:%zu", out.size());
    return 0;
}
