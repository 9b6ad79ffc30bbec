// The tag pass: changed tags by change version, then new tags by id in journalled runs
// of one class, then the report of the id range the node holds.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"
#include "ConfigSync/ConfigSyncSvc/TagWindow.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPI.h"
#include "Platform/tzOS/tzOS.h"

uint32_t g_nMaxTagID = 0;
uint32_t g_nMaxTagVersion = 0;

namespace {

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

int32_t as_code(uint32_t ret) { return static_cast<int32_t>(ret); }

void store_tag_version(uint32_t version) { cfg_db_modify_version_by_moduletype(MODULE_TAG_UPDATE, version); }

// What an add of whole tags came to. A tag of the list in none of these was not refused:
// the kernel was out of reach, or not asked.
template <typename Record>
struct WholeAdd {
    std::vector<Record> added;             // the kernel holds them whole now
    std::unordered_set<uint32_t> refused;  // by the kernel itself
};

// Live changes of tags the kernel does not hold whole: the tags go in whole, as new ones do.
// Their links are forgotten first, so that a stop before the store write still leaves
// them to be sent again; when they cannot be, the kernel is not asked.
template <typename Record, typename Add>
WholeAdd<Record> add_whole(const std::vector<Record>& absent, Add add) {
    WholeAdd<Record> out;
    if (absent.empty()) return out;
    std::vector<uint32_t> ids;
    for (const Record& r : absent) ids.push_back(r.comm.tag_id);
    if (const uint32_t ret = ResendTagLinks(ids); ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "cfg_db_forget_tag_links");
        return out;
    }
    // The add stops at the first tag the kernel refuses: the tags after it are given again,
    // so that one refusal costs no more than its own tag.
    std::vector<Record> rest = absent;
    while (!rest.empty()) {
        std::vector<Record> took;
        uint32_t last = 0;  // the new-tag walk keeps its own count
        const uint32_t add_ret = add(rest, took, last);
        if (add_ret != 0) TZ_LOG(LOG_ERROR, as_code(add_ret), "add of changed tags the kernel did not hold");
        const size_t taken = took.size();
        for (Record& r : took) {
            TZ_LOG(LOG_INFO, 0, "tag %d was not in the kernel: added whole at version %d", r.comm.tag_id,
                   r.comm.version);
            out.added.push_back(std::move(r));
        }
        if (taken >= rest.size() || dnapi_link_error(add_ret)) break;
        out.refused.insert(rest[taken].comm.tag_id);
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(taken + 1));
    }
    return out;
}

// One class of changed tags: the kernel first, then the store with what the kernel took
// (rows that are missing are written whole: the kernel holds those tags now). Notes in
// `refused` every change that did not reach both, and which side did not take it.
template <typename Record, typename Update, typename Add, typename Store>
uint32_t apply_class(std::vector<Record>& tags, Update update, Add add, Store store, const char* kernel_name,
                     const char* store_name, RefusedChanges& refused, bool& any) {
    if (tags.empty()) return 0;
    any = true;
    std::vector<Record> applied, absent;
    std::unordered_set<uint32_t> kernel_took, kernel_refused, absent_ids;
    bool out_of_reach = false;
    std::vector<Record> rest = tags;
    while (!rest.empty()) {
        std::vector<Record> took, away;
        uint32_t version = 0;
        const uint32_t kernel_ret = update(rest, took, version, away);
        TZ_LOG(LOG_DEBUG, 0, "%s, nRet : %d.", kernel_name, kernel_ret);
        for (Record& r : took) {
            kernel_took.insert(r.comm.tag_id);
            applied.push_back(std::move(r));
        }
        std::unordered_set<uint32_t> set_aside;
        for (Record& r : away) {
            set_aside.insert(r.comm.tag_id);
            absent_ids.insert(r.comm.tag_id);
            absent.push_back(std::move(r));
        }
        std::vector<Record> left;
        for (Record& r : rest)
            if (kernel_took.count(r.comm.tag_id) == 0 && set_aside.count(r.comm.tag_id) == 0) left.push_back(std::move(r));
        if (left.empty()) break;
        if (dnapi_link_error(kernel_ret)) {
            out_of_reach = true;
            break;
        }
        // A refusal ends the kernel's call: the first change it did not take was refused,
        // the ones after it may not have been tried.
        kernel_refused.insert(left.front().comm.tag_id);
        left.erase(left.begin());
        rest = std::move(left);
    }
    WholeAdd<Record> whole = add_whole(absent, add);
    for (Record& r : whole.added) {
        kernel_took.insert(r.comm.tag_id);
        applied.push_back(std::move(r));
    }
    const uint32_t ret = store(applied);
    TZ_LOG(LOG_DEBUG, 0, "%s nRet = %d", store_name, ret);

    for (const Record& r : tags) {
        const bool took = kernel_took.count(r.comm.tag_id) != 0;
        if (took && ret == 0) continue;
        // The store is never given up on (the kernel holds the change already), nor a
        // kernel that was not reached or not asked.
        const uint32_t id = r.comm.tag_id;
        const bool set_aside = absent_ids.count(id) != 0;
        const bool never_given_up = took || (set_aside && whole.refused.count(id) == 0) ||
                                    (out_of_reach && !set_aside && kernel_refused.count(id) == 0);
        if (never_given_up)
            refused.held_lowest = std::min(refused.held_lowest, r.comm.version);
        else
            refused.kernel.emplace_back(r.comm.tag_id, r.comm.version);
    }
    tags.clear();
    return ret;
}

template <typename Record>
uint32_t highest_version(const std::vector<Record>& tags, uint32_t version) {
    for (const Record& r : tags) version = std::max(version, r.comm.version);
    return version;
}

template <typename Record>
bool take_changed(const Record& rec) {
    if (rec.comm.is_delete == 1) return true;
    uint32_t stored = 0;
    const uint32_t ret = cfg_db_query_tag_version(static_cast<int32_t>(rec.comm.tag_id), &stored);
    // A store that cannot tell takes the change: applying it twice does no harm, skipping it would.
    return ret != 0 || stored != rec.comm.version;
}

// A tag that the node does not hold as the centre does, into its class vector.
void take_if_out_of_step(const SyncTagItem& t, TagBatches& tags) {
    if (t.pt) {
        if (take_changed(*t.pt)) tags.pt.push_back(*t.pt);
    } else if (t.am) {
        if (take_changed(*t.am)) tags.am.push_back(*t.am);
    } else if (t.ca) {
        if (take_changed(*t.ca)) tags.ca.push_back(*t.ca);
    } else if (t.st) {
        if (take_changed(*t.st)) tags.st.push_back(*t.st);
    } else if (t.spc) {
        if (take_changed(*t.spc)) tags.spc.push_back(*t.spc);
    }
}

// One class of new tags: journal, rows, kernel. A tag deleted at the centre before the node
// saw it gets its row stored deleted, as the changed-tag step leaves a deletion, and is
// journalled with its batch but never given to the kernel (an add would hold it live).
// false ends the run; g_nMaxTagID then stays where it was.
template <typename Record, typename Journal, typename Insert, typename Add>
bool add_class(std::vector<Record>& tags, Journal journal, Insert insert, Add add, const char* kind,
               const char* journal_name, const char* insert_name, const char* add_name, uint32_t& ret,
               std::vector<RefusalKey>* refused) {
    if (tags.empty()) return true;
    size_t deleted = 0;
    uint32_t highest_deleted = 0;
    for (const Record& r : tags) {
        if (r.comm.is_delete != 1) continue;
        ++deleted;
        highest_deleted = std::max(highest_deleted, r.comm.tag_id);
    }
    // Most batches hold no deleted tag: they go to the kernel as they are.
    std::vector<Record> live_copy;
    if (deleted != 0) {
        live_copy.reserve(tags.size() - deleted);
        for (const Record& r : tags)
            if (r.comm.is_delete != 1) live_copy.push_back(r);
    }
    const std::vector<Record>& live = deleted != 0 ? live_copy : tags;
    uint32_t last = g_nMaxTagID;
    // The whole batch, deleted tags too: a replay stores every row, so the walk that starts
    // past the batch's highest stored id leaves none behind.
    const uint32_t journal_ret = journal(tags);
    if (journal_ret != 0) {
        // Without the journal a batch cut short could not be finished: do not start it.
        TZ_LOG(LOG_ERROR, as_code(journal_ret), "%s", journal_name);
        ret = journal_ret;
        return false;
    }
    const uint32_t insert_ret = insert(tags);
    if (insert_ret != 0) {
        // A failed insert stores no row of the batch and nothing reached the kernel: drop
        // the journal too (its replay would fill the kernel alone), so that the next pass
        // fetches these ids again and stores and adds them together.
        TZ_LOG(LOG_ERROR, as_code(insert_ret), "%s", insert_name);
        sync_log_clear();
        ret = insert_ret;
        return false;
    }

    if (!live.empty()) {
        std::vector<Record> added;
        const uint32_t add_ret = add(live, added, last);
        if (add_ret != 0) {
            const uint32_t shown = std::string_view(kind) == "pt" ? last : last + 1;
            TZ_LOG(LOG_ERROR, as_code(add_ret), "sync %s tags failed, %s nRet : %d, nTagID : %d.", kind, add_name,
                   add_ret, shown);
            // The add stops at the tag refused: the first the kernel did not take.
            if (refused != nullptr && !dnapi_link_error(add_ret) && added.size() < live.size())
                refused->emplace_back(live[added.size()].comm.tag_id, live[added.size()].comm.version);
            ret = add_ret;
            return false;
        }
    }
    sync_log_clear();
    // The walk moves past the deleted ids as well: their rows are stored.
    g_nMaxTagID = std::max(last, highest_deleted);
    if (deleted != 0) TZ_LOG(LOG_DEBUG, 0, "%zu deleted %s tags stored, not given to the kernel", deleted, kind);
    TZ_LOG(LOG_DEBUG, 0, "sync %s tags success, g_nMaxTagID : %d.", kind, g_nMaxTagID);
    return true;
}

template <typename Record, typename Pred>
void drop_if(std::vector<Record>& v, Pred pred) {
    v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

}  // namespace

uint32_t ProcUpdatetag(SyncKernel& mgr, TagBatches& tags, RefusedChanges& refused) {
    uint32_t ret = 0;
    bool any = false;
    uint32_t r = apply_class(
        tags.pt, [&](auto& v, auto& o, uint32_t& ver, auto& a) { return mgr.Update_pt_Tags(v, o, ver, a); },
        [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Pt_Tags(v, o, last); },
        [](const auto& v) { return cfg_db_restore_pt_tags(v); }, "Update_pt_Tags", "cfg_db_restore_pt_tags", refused,
        any);
    if (any) ret = r;
    any = false;
    r = apply_class(
        tags.ca, [&](auto& v, auto& o, uint32_t& ver, auto& a) { return mgr.Update_ca_Tags(v, o, ver, a); },
        [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Ca_Tags(v, o, last); },
        [](const auto& v) { return cfg_db_restore_ca_tags(v); }, "Update_ca_Tags", "cfg_db_restore_ca_tags", refused,
        any);
    if (any) ret = r;
    any = false;
    r = apply_class(
        tags.am, [&](auto& v, auto& o, uint32_t& ver, auto& a) { return mgr.Update_am_Tags(v, o, ver, a); },
        [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Am_Tags(v, o, last); },
        [](const auto& v) { return cfg_db_restore_am_tags(v); }, "Update_am_Tags", "cfg_db_restore_am_tags", refused,
        any);
    if (any) ret = r;
    any = false;
    r = apply_class(
        tags.st, [&](auto& v, auto& o, uint32_t& ver, auto& a) { return mgr.Update_st_Tags(v, o, ver, a); },
        [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_St_Tags(v, o, last); },
        [](const auto& v) { return cfg_db_restore_st_tags(v); }, "Update_st_Tags", "cfg_db_restore_st_tags", refused,
        any);
    if (any) ret = r;
    any = false;
    r = apply_class(
        tags.spc, [&](auto& v, auto& o, uint32_t& ver, auto& a) { return mgr.Update_spc_am_Tags(v, o, ver, a); },
        [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Spc_Am_Tags(v, o, last); },
        [](const auto& v) { return cfg_db_restore_spc_tags(v); }, "Update_spc_Tags", "cfg_db_restore_spc_tags",
        refused, any);
    if (any) ret = r;
    return ret;
}

uint32_t ResendTagLinks(const std::vector<uint32_t>& tag_ids) { return cfg_db_forget_tag_links(tag_ids); }

void ConfigSyncTimer::raise_tag_version(uint32_t top) {
    // The stored version must not pass a change held in this pass: the next pass asks
    // again from just below it.
    if (change_floor_ != kMaxU32) top = std::min(top, change_floor_ == 0 ? 0 : change_floor_ - 1);
    if (top <= g_nMaxTagVersion) return;
    g_nMaxTagVersion = top;
    store_tag_version(top);
    TZ_LOG(LOG_DEBUG, 0, "cfg_db_modify_version_by_moduletype, nTagVersion : %d.", top);
}

uint32_t ConfigSyncTimer::apply_changes(TagBatches& tags, uint32_t top) {
    // A change given up counts as taken; one refused earlier in this pass holds the version
    // already, and the kernel is not asked again.
    const auto settled = [this](const auto& r) {
        const RefusalKey key{r.comm.tag_id, r.comm.version};
        return change_refusals_.given_up(key) || change_refusals_.met_this_pass(key);
    };
    drop_if(tags.pt, settled);
    drop_if(tags.am, settled);
    drop_if(tags.ca, settled);
    drop_if(tags.st, settled);
    drop_if(tags.spc, settled);

    uint32_t ret = 0;
    if (!tags.empty()) {
        RefusedChanges refused;
        ret = ProcUpdatetag(otzsyncscmgr, tags, refused);
        uint32_t lowest = refused.held_lowest;
        std::vector<RefusalKey> counted;
        for (const RefusalKey& key : refused.kernel) {
            if (key.second > pass_start_version_) {
                counted.push_back(key);
                continue;
            }
            // Read again by id below the stored version: holding the version cannot wait for it.
            TZ_LOG(LOG_WARN, 0, "kernel refused tag %u at version %u, below the tag version %u: left until its next change",
                   key.first, key.second, pass_start_version_);
        }
        log_given_up("tag changes", change_refusals_.note(counted));
        for (const RefusalKey& key : counted)
            if (!change_refusals_.given_up(key)) lowest = std::min(lowest, key.second);
        if (lowest != kMaxU32 && lowest < change_floor_) {
            change_floor_ = lowest;
            TZ_LOG(LOG_WARN, 0, "update tag refused at version %u: the tag version stays below it", lowest);
        }
    }
    raise_tag_version(top);
    if (ret != 0) TZ_LOG(LOG_ERROR, as_code(ret), "ProcUpdatetag failed");
    return ret;
}

uint32_t Proctag(SyncKernel& mgr, TagBatches& tags, std::vector<RefusalKey>* refused) {
    if (!sync_log_is_open()) {
        TZ_LOG(LOG_ERROR, -1, "sync_log not init ");
        sync_log_init();
        return kMaxU32;
    }
    uint32_t ret = 0;
    if (!add_class(
            tags.pt, [](const auto& v) { return sync_log_add_pt(v); }, [](const auto& v) { return cfg_db_add_pt_tags(v); },
            [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Pt_Tags(v, o, last); }, "pt", "sync_log_add_pt",
            "cfg_db_add_pt_tags", "Add_Pt_Tags", ret, refused)) {
        tags.clear();
        return ret;
    }
    if (!add_class(
            tags.am, [](const auto& v) { return sync_log_add_am(v); }, [](const auto& v) { return cfg_db_add_am_tags(v); },
            [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Am_Tags(v, o, last); }, "am", "sync_log_add_am",
            "cfg_db_add_am_tags", "Add_am_Tags", ret, refused)) {
        tags.am.clear();
        tags.ca.clear();
        tags.st.clear();
        tags.spc.clear();
        return ret;
    }
    if (!add_class(
            tags.ca, [](const auto& v) { return sync_log_add_ca(v); }, [](const auto& v) { return cfg_db_add_ca_tags(v); },
            [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Ca_Tags(v, o, last); }, "ca", "sync_log_add_ca",
            "cfg_db_add_ca_tags", "Add_ca_Tags", ret, refused)) {
        tags.ca.clear();
        tags.st.clear();
        tags.spc.clear();
        return ret;
    }
    if (!add_class(
            tags.st, [](const auto& v) { return sync_log_add_st(v); }, [](const auto& v) { return cfg_db_add_st_tags(v); },
            [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_St_Tags(v, o, last); }, "st", "sync_log_add_st",
            "cfg_db_add_st_tags", "Add_st_Tags", ret, refused)) {
        tags.st.clear();
        tags.spc.clear();
        return ret;
    }
    if (!add_class(
            tags.spc, [](const auto& v) { return sync_log_add_spc(v); },
            [](const auto& v) { return cfg_db_add_spc_tags(v); },
            [&](auto& v, auto& o, uint32_t& last) { return mgr.Add_Spc_Am_Tags(v, o, last); }, "spc",
            "sync_log_add_spc", "cfg_db_add_spc_tags", "Add_spc_Tags", ret, refused)) {
        tags.spc.clear();
        return ret;
    }
    return 0;
}

uint32_t ConfigSyncTimer::SyncTag() {
    tag_pass_finished_ = false;
    change_refusals_.begin_pass();
    new_tag_refusals_.begin_pass();
    uint32_t ret = ReplayJournal(true);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "otzsyncscmgr.Restore()");
        return ret;
    }
    uint32_t local_max_id = 0;
    ret = cfg_db_query_max_tagID(&local_max_id);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "cfg_db_query_max_tagID");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "cfg_db_query_max_tagID, nMaxTagID : %d.", local_max_id);

    uint32_t centre_max_id = 0;
    ret = cc_get_max_tag_id(centre_max_id);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "sync api get config center maxtagid error");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "sync api get config center, nCCMaxTagID : %d.", centre_max_id);

    uint32_t centre_version = 0;
    ret = cc_get_max_version(MODULE_TAG_UPDATE, centre_version);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "get_max_version");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "sync api get_max_version updatetag nCCTagVersion : %d.", centre_version);

    ret = SyncUpdatedTags(local_max_id, centre_version);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "sync update tags failed");
        return ret;
    }
    ret = SyncAddedTags(local_max_id, centre_max_id, centre_version);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "sync added tags failed");
        return ret;
    }
    TZ_LOG(LOG_INFO, 0, "End SyncTag, nRet = %d g_nMaxTagVersion : %d.", 0, g_nMaxTagVersion);
    SyncLogRecord left;
    const bool journal_left = sync_log_is_open() && (sync_log_read(&left) != 0 || left.obj != 0);
    tag_pass_finished_ = !stop_requested() && g_nMaxTagVersion >= centre_version && !journal_left;
    tag_walk_through_ = std::max(local_max_id, centre_max_id);
    return 0;
}

uint32_t ConfigSyncTimer::SyncUpdatedTags(uint32_t local_max_id, uint32_t centre_version) {
    uint32_t v = 0;
    uint32_t ret = cfg_db_get_version_by_moduletype(MODULE_TAG_UPDATE, &v);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, as_code(ret), "cfg_db_get_version_by_moduletype");
        return ret;
    }
    TZ_LOG(LOG_INFO, 0, "Start SyncUpdatedTags maxTagVersion=%d, CCMaxTagVersion=%d, maxTagID=%d", v, centre_version,
           local_max_id);
    g_nMaxTagVersion = v;
    tag_version_ceiling_ = std::max(v, centre_version);
    pass_start_version_ = v;
    change_floor_ = kMaxU32;
    change_refusals_.forget_through(v);

    // A refused change does not end the walk: the windows after it are still read, so that
    // every refusal is counted in this pass, while the version stays below the change (one
    // applied above it is passed over later by its stored version).
    ChangeWindow window{v + 1, centre_version, local_max_id, kTagBatchLimit};
    while (v < centre_version) {
        if (stop_requested()) {
            tag_version_ceiling_ = std::min(tag_version_ceiling_, g_nMaxTagVersion);
            break;
        }
        TZ_LOG(LOG_DEBUG, 0, "update tag, nTagVersion : %d, ccMaxTagVersion : %d.", window.first - 1, centre_version);
        std::vector<SyncItem> items;
        ret = cc_query(MODULE_TAG_UPDATE, window.limit, window.first, window.last, local_max_id, items);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "update tag query_sync_item  error");
            return ret;
        }
        TZ_LOG(LOG_DEBUG, 0, "update tag, listitem size : %zu.", items.size());

        ChangeReply reply;
        TagBatches tags;
        GetSyncUpdateTags(items, tags, window, reply);
        const ChangeStep step = next_change_window(window, reply, centre_version);
        const uint32_t window_top = std::min(step.complete_through, centre_version);
        if (step.by_id != 0) {
            // Its changes beyond the limit cannot be asked by version: the node's tags
            // are read again by id, which brings those read here too.
            tags.clear();
            items.clear();
            items.shrink_to_fit();
            bool complete = false;
            ret = SyncVersionById(step.by_id, local_max_id, complete);
            if (ret != 0) return ret;
            if (!complete) {
                tag_version_ceiling_ = std::min(tag_version_ceiling_, g_nMaxTagVersion);
                TZ_LOG(LOG_WARN, 0, "tags of version %u not all read yet, tag version stays at %d", step.by_id,
                       g_nMaxTagVersion);
                break;
            }
            raise_tag_version(step.by_id);
        } else if (tags.empty()) {
            // Every tag of the window is in step already: the window is done.
            TZ_LOG(LOG_DEBUG, 0, "No update tag found: %d", g_nMaxTagVersion);
            raise_tag_version(window_top);
        } else {
            TZ_LOG(LOG_DEBUG, 0, "update tag, ConnectOTz.");
            ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
            if (ret != 0) {
                TZ_LOG(LOG_ERROR, as_code(ret), "ConnectOTz failed");
                return ret;
            }
            TZ_LOG(LOG_DEBUG, 0, "update tag, ProcUpdatetag.");
            ret = apply_changes(tags, window_top);
            if (ret != 0) return ret;
        }
        if (step.done) {
            // Changes of the versions above the last one read are of tags that come as new ones.
            if (step.stuck) tag_version_ceiling_ = std::min(tag_version_ceiling_, g_nMaxTagVersion);
            break;
        }
        window = step.next;
        v = window.first - 1;
        TZ_LOG(LOG_DEBUG, 0, "update tag nTagVersion = %d", v);
    }
    if (change_floor_ != kMaxU32) {
        // A refused change is asked again next pass; new tags must not carry the stored
        // version past it meanwhile.
        tag_version_ceiling_ = std::min(tag_version_ceiling_, g_nMaxTagVersion);
        TZ_LOG(LOG_WARN, 0, "update tag refused, tag version stays at %d", g_nMaxTagVersion);
    }
    TZ_LOG(LOG_INFO, 0, "End SyncUpdatedTags, g_nMaxTagVersion=%d", g_nMaxTagVersion);
    return 0;
}

uint32_t ConfigSyncTimer::SyncVersionById(uint32_t version, uint32_t local_max_id, bool& complete) {
    complete = false;
    TZ_LOG(LOG_INFO, 0, "tag version %u changed more than %u tags: reading tags 1 to %u by id", version,
           kOneVersionLimit, local_max_id);
    for (uint32_t first = 1; first <= local_max_id; first += kTagBatchLimit) {
        if (stop_requested()) return 0;
        const uint32_t last = local_max_id - first < kTagBatchLimit ? local_max_id : first + kTagBatchLimit - 1;
        cc_set_charset(2);
        std::vector<SyncItem> items;
        uint32_t ret = cc_query(MODULE_TAG_ADD, kTagBatchLimit, first, last, 0, items);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "update tag by id query_sync_item  error");
            return ret;
        }
        // Every tag not in step is taken, of whatever version: one changed since is only
        // passed over later by its stored version. A deletion is taken again, which is harmless.
        TagBatches tags;
        for (const SyncItem& item : items) {
            if (new_tag_in_window(item, first, last) && tag_common_of(*item.tag) != nullptr)
                take_if_out_of_step(*item.tag, tags);
        }
        if (!tags.empty()) {
            ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
            if (ret != 0) {
                TZ_LOG(LOG_ERROR, as_code(ret), "ConnectOTz failed");
                return ret;
            }
            // A refusal holds the version below it, and the read goes on.
            ret = apply_changes(tags, version - 1);
            if (ret != 0) return ret;
        }
        if (last == local_max_id) break;
    }
    complete = true;
    return 0;
}

uint32_t ConfigSyncTimer::GetSyncUpdateTags(const std::vector<SyncItem>& items, TagBatches& tags,
                                            const ChangeWindow& window, ChangeReply& reply) {
    reply.items = items.size();
    for (const SyncItem& item : items) {
        if (!item_of_module(item, MODULE_TAG_UPDATE)) continue;
        const SyncTagItem& t = *item.tag;
        const SyncTagCommonRecord* comm = tag_common_of(t);
        if (comm == nullptr || !change_in_window(window, *comm)) continue;
        reply.add(*comm);
        if (comm->is_delete == 1 && comm->tag_id > window.max_id) {
            // Above the node's highest id the node never held the tag: the new-tag walk stores
            // it deleted when it gets there. A row stored here would carry the walk's start
            // past the ids below it that are still to come.
            TZ_LOG(LOG_DEBUG, 0, "deleted tag %u above the highest id %u: left to the new-tag walk", comm->tag_id,
                   window.max_id);
            continue;
        }
        if (t.pt) {
            TZ_LOG(LOG_DEBUG, 0, "update tag is pt tag, tagid : %d.", comm->tag_id);
            if (take_changed(*t.pt)) {
                tags.pt.push_back(*t.pt);
                TZ_LOG(LOG_DEBUG, 0, "update tag, vecSyncPtTags push back tagid : %d .", comm->tag_id);
            }
        } else if (t.am) {
            TZ_LOG(LOG_DEBUG, 0, "update tag is am tag, tagid : %d.", comm->tag_id);
            if (take_changed(*t.am)) tags.am.push_back(*t.am);
        } else if (t.ca) {
            TZ_LOG(LOG_DEBUG, 0, "update tag is ca tag, tagid : %d.", comm->tag_id);
            if (take_changed(*t.ca)) tags.ca.push_back(*t.ca);
        } else if (t.st) {
            char name[128] = {};
            os_lang_conv_utf8_to_sys(comm->tag_name.c_str(), name, sizeof(name));
            name[127] = '\0';
            TZ_LOG(LOG_DEBUG, 0, "update st tag [%s] id: %d.", name, comm->tag_id);
            if (take_changed(*t.st)) tags.st.push_back(*t.st);
        } else if (t.spc) {
            TZ_LOG(LOG_DEBUG, 0, "update tag is spc am tag, tagid : %d.", comm->tag_id);
            if (take_changed(*t.spc)) tags.spc.push_back(*t.spc);
        }
    }
    return 0;
}

uint32_t ConfigSyncTimer::SyncAddedTags(uint32_t local_max_id, uint32_t centre_max_id, uint32_t centre_version) {
    TZ_LOG(LOG_INFO, 0, "Start SyncAddedTags maxTagID=%d, ccMaxTagID=%d", local_max_id, centre_max_id);
    if (local_max_id == centre_max_id) return 0;

    uint32_t result = 0;
    if (local_max_id < centre_max_id) {
        const uint32_t n = std::min(centre_max_id - local_max_id, kTagBatchLimit);
        uint32_t b = local_max_id;
        bool rest_of_range = false;  // the window before was empty: ask up to C at once
        while (b < centre_max_id && !stop_requested()) {
            TZ_LOG(LOG_INFO, 0, "Sync tag, nTagID : %d, ccMaxTagID : %d.", b, centre_max_id);
            const uint32_t top = rest_of_range ? centre_max_id : (b > kMaxU32 - n ? kMaxU32 : b + n);
            cc_set_charset(2);
            std::vector<SyncItem> items;
            const uint32_t ret = cc_query(MODULE_TAG_ADD, rest_of_range ? kTagBatchLimit : n, b + 1, top, 0, items);
            if (ret != 0) {
                TZ_LOG(LOG_ERROR, as_code(ret), "sync api query_sync_item MODULE_TAG_ADD error");
                return ret;
            }
            const size_t taken = static_cast<size_t>(std::count_if(
                items.begin(), items.end(), [&](const SyncItem& item) { return new_tag_in_window(item, b + 1, top); }));
            if (taken == 0) {
                // A gap in the centre's ids: one query for the rest of the range crosses it,
                // and finds nothing when there is nothing left to add.
                if (rest_of_range) break;
                b = top;
                rest_of_range = true;
                continue;
            }
            TZ_LOG(LOG_DEBUG, 0, "sync tag, query_sync_item listitem size : %zu.", items.size());
            const uint32_t proc = ProcessSyncAddedTags(items, centre_version, b + 1, top);
            if (proc != 0) {
                TZ_LOG(LOG_ERROR, as_code(proc), "ProcessSyncAddedTags failed");
                result = proc;
                break;
            }
            // The rest of the range answered in part: the centre holds no more up to C.
            if (rest_of_range && items.size() < kTagBatchLimit) break;
            rest_of_range = false;
            b = g_nMaxTagID > b ? g_nMaxTagID : b + 1;
        }
    }

    TagIDRangeInfo range;
    range.range_type = 1;
    range.supremum = 0;
    range.interval_first = local_max_id;
    // After a restart this process may have added nothing; the node still holds L.
    range.interval_second = std::max(g_nMaxTagID, local_max_id);
    range.datanodeid = static_cast<int32_t>(g_nDataNodeID);
    const uint32_t report = cc_set_tag_avaliable(range);
    TZ_LOG(LOG_DEBUG, 0, "sync api set_tag_avaliable g_nMaxTagID : %d.", g_nMaxTagID);
    if (report != 0) TZ_LOG(LOG_ERROR, as_code(report), "sync api set_tag_avaliable  error.");
    return result;
}

void ConfigSyncTimer::GetTagClass(const SyncTagItem& item, int32_t& tag_class) {
    if (item.pt)
        tag_class = TAG_CLASS_PT;
    else if (item.am)
        tag_class = TAG_CLASS_AM;
    else if (item.st)
        tag_class = TAG_CLASS_ST;
    else if (item.ca)
        tag_class = TAG_CLASS_CA;
    else if (item.spc)
        tag_class = TAG_CLASS_SPC;
    else
        tag_class = TAG_CLASS_NONE;
}

void ConfigSyncTimer::PushSyncTag(const SyncTagItem& item, TagBatches& tags) {
    if (item.pt)
        tags.pt.push_back(*item.pt);
    else if (item.am)
        tags.am.push_back(*item.am);
    else if (item.st)
        tags.st.push_back(*item.st);
    else if (item.ca)
        tags.ca.push_back(*item.ca);
    else if (item.spc)
        tags.spc.push_back(*item.spc);
}

uint32_t ConfigSyncTimer::ProcessSyncAddedTags(const std::vector<SyncItem>& items, uint32_t centre_version,
                                               uint32_t first_id, uint32_t last_id) {
    // Taken: tag items inside the window asked for; the others were logged when counted.
    std::vector<const SyncTagItem*> taken;
    taken.reserve(items.size());
    for (const SyncItem& item : items) {
        if (!item.tag) continue;
        const SyncTagCommonRecord* comm = tag_common_of(*item.tag);
        if (comm == nullptr || (comm->tag_id >= first_id && comm->tag_id <= last_id)) taken.push_back(&*item.tag);
    }
    TagBatches tags;
    int32_t tag_class = TAG_CLASS_NONE;
    auto run = [&]() -> uint32_t {
        TZ_LOG(LOG_DEBUG, 0, "Process tags batch, current class: %d", tag_class);
        uint32_t ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, as_code(ret), "can not connect to otz server");
            tags.clear();
            return ret;
        }
        // A tag the kernel refuses is counted; its batch waits in the journal for the replay.
        std::vector<RefusalKey> refused;
        ret = Proctag(otzsyncscmgr, tags, &refused);
        log_given_up("new tags", new_tag_refusals_.note(refused));
        HandleAfterProcAddedTags(tags, centre_version);
        if (ret != 0) TZ_LOG(LOG_ERROR, as_code(ret), "Proctag failed");
        return ret;
    };

    for (size_t i = 0; i < taken.size(); ++i) {
        GetTagClass(*taken[i], tag_class);
        PushSyncTag(*taken[i], tags);
        const size_t next = i + 1;
        bool ends = next >= taken.size();
        if (!ends && tag_class != TAG_CLASS_NONE) {
            int32_t next_class = TAG_CLASS_NONE;
            GetTagClass(*taken[next], next_class);
            ends = next_class != tag_class;
        }
        if (!ends) continue;
        if (stop_requested()) return 0;  // nothing of this run was journalled yet
        const uint32_t ret = run();
        if (ret != 0) return ret;
    }
    if (!tags.empty() && !stop_requested()) return run();
    return 0;
}

void ConfigSyncTimer::HandleAfterProcAddedTags(TagBatches& tags, uint32_t centre_version) {
    uint32_t version = g_nMaxTagVersion;
    version = highest_version(tags.pt, version);
    version = highest_version(tags.am, version);
    version = highest_version(tags.ca, version);
    version = highest_version(tags.st, version);
    version = highest_version(tags.spc, version);
    tags.clear();
    // Changes refused earlier in the pass stay ahead of the stored version.
    version = std::min({version, centre_version, tag_version_ceiling_});
    g_nMaxTagVersion = version;
    store_tag_version(g_nMaxTagVersion);
    TZ_LOG(LOG_DEBUG, 0, "cfg_db_modify_version_by_moduletype, g_nMaxTagVersion : %d.", g_nMaxTagVersion);
}
