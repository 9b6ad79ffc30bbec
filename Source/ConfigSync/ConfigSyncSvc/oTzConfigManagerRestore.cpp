// COtzConfigManager: the alarm-group tree and the journal replay.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "ConfigSync/ConfigSyncSvc/AmGroupSubtree.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"
#include "Platform/tzOS/tzOS.h"

#define MGR_LOG(fn, level, code, ...) \
    config_sync_log((level), static_cast<int32_t>(code), __FILE__, (fn), __LINE__, __VA_ARGS__)

namespace {

constexpr unsigned kRestoreRetryMs = 3000;
constexpr unsigned kStopPollMs = 50;

// Sleeps up to `ms`, waking early once a stop is requested.
void pause_unless_stopped(unsigned ms) {
    for (unsigned slept = 0; slept < ms && g_nStopFlag.load() == 0; slept += kStopPollMs) os_sleep(kStopPollMs);
}

// The whole elements of a journal record, converted back into records.
template <class K, class R>
std::vector<R> records_of(const SyncLogRecord& record, R (*back)(const K&)) {
    const size_t len = record.len > 0 ? static_cast<size_t>(record.len) : 0;
    const size_t n = std::min(len, record.data.size()) / sizeof(K);
    std::vector<R> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        K k;
        std::memcpy(&k, record.data.data() + i * sizeof(K), sizeof(K));
        out.push_back(back(k));
    }
    return out;
}

// The rows of a batch go before the kernel add: while Config.db does not take them (a write
// lock held elsewhere, say) the attempt ends there, naming no tag refused, and the journal
// stays for the next one.
uint32_t rows_stored(uint32_t rc, const SyncLogRecord& record) {
    if (rc != 0)
        MGR_LOG("COtzConfigManager::RestoreRecord", LOG_ERROR, rc,
                "journal rows not stored obj %d log len %d, the journal stays", record.obj, record.len);
    return rc;
}

// The journal keeps no version: each row takes the one the caller asked the centre for.
template <class R>
void take_versions(std::vector<R>& recs, const JournalVersions* versions) {
    if (versions == nullptr) return;
    for (R& r : recs) {
        const auto it = versions->find(r.comm.tag_id);
        if (it != versions->end()) r.comm.version = it->second;
    }
}

// A batch's tags deleted at the centre have their rows stored deleted, but the kernel must
// not get them (an add holds a tag live); nor does it get the tags given up.
template <class R>
void keep_for_kernel(std::vector<R>& recs, const std::set<uint32_t>& left_out) {
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [&](const R& r) { return r.comm.is_delete == 1 || left_out.count(r.comm.tag_id) != 0; }),
               recs.end());
}

// The kind's add, given again the tags after one it refused (the add stops there), so that
// every refusal of the batch is known. The last refusal is the result.
template <class R, class Add>
uint32_t replay_kind(std::vector<R> recs, std::vector<uint32_t>* refused, Add add) {
    uint32_t rc = 0;
    while (!recs.empty()) {
        std::vector<R> done;
        uint32_t last = 0;
        const uint32_t r = add(recs, done, last);
        if (r == 0) break;
        rc = r;
        if (dnapi_link_error(r) || done.size() >= recs.size()) break;
        if (refused != nullptr) refused->push_back(recs[done.size()].comm.tag_id);
        recs.erase(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(done.size() + 1));
    }
    return rc;
}

}  // namespace

uint32_t COtzConfigManager::Syncam_group(std::vector<SyncAmGroupRecord> groups) {
    // What the kernel holds is what the last successful pass stored.
    std::vector<SyncAmGroupRecord> stored;
    if (cfg_db_query_all_am_groups(&stored) != 0) stored = m_vecAmGroup;
    return Syncam_group(std::move(groups), std::move(stored));
}

uint32_t COtzConfigManager::Syncam_group(std::vector<SyncAmGroupRecord> groups, std::vector<SyncAmGroupRecord> known) {
    m_vecAmGroup = std::move(known);

    std::unordered_map<uint32_t, uint32_t> known_parent;
    for (const auto& g : m_vecAmGroup) known_parent.emplace(g.id, g.parent);
    std::unordered_map<uint32_t, uint32_t> wanted;  // id -> the centre's parent
    std::vector<SyncAmGroupRecord> to_add, to_move, to_remove;
    for (const auto& g : groups) {
        if (!wanted.emplace(g.id, g.parent).second) continue;
        auto it = known_parent.find(g.id);
        if (it == known_parent.end())
            to_add.push_back(g);
        else if (it->second != g.parent)
            to_move.push_back(g);
    }
    for (const auto& g : m_vecAmGroup)
        if (!wanted.count(g.id)) to_remove.push_back(g);

    auto known_at = [&](uint32_t id) -> SyncAmGroupRecord* {
        for (auto& g : m_vecAmGroup)
            if (g.id == id) return &g;
        return nullptr;
    };
    auto forget = [&](uint32_t id) {
        for (auto it = m_vecAmGroup.begin(); it != m_vecAmGroup.end(); ++it) {
            if (it->id == id) {
                m_vecAmGroup.erase(it);
                return;
            }
        }
    };
    auto gone = [](uint32_t rc) { return rc == KERNEL_ERR_GROUP_NOT_EXIST ? 0 : rc; };
    // A kernel may take a group's subtree with it: what the centre holds of the subtree goes
    // in again. A group the kernel kept answers 117801 and stays where it was.
    auto give_subtree_again = [&](uint32_t id) -> uint32_t {
        for (const auto& g : am_subtree_held(m_vecAmGroup, id, wanted)) {
            const uint32_t rc = am_add_group(m_handle, g.id, g.parent);
            if (rc == KERNEL_ERR_ALREADY_EXISTS) continue;
            if (rc != 0) return rc;
            known_at(g.id)->parent = g.parent;
        }
        return 0;
    };

    uint32_t first_failure = 0;
    for (const auto& g : to_add) {
        const uint32_t rc = am_add_group(m_handle, g.id, g.parent);
        if (rc != 0 && rc != KERNEL_ERR_ALREADY_EXISTS) {
            first_failure = rc;
            break;
        }
        m_vecAmGroup.push_back(g);
    }
    // No kernel call moves a group: it is taken out and put in again under its new parent.
    for (const auto& g : to_move) {
        const SyncAmGroupRecord* now = known_at(g.id);
        if (now != nullptr && now->parent == g.parent) continue;  // given again under it already
        uint32_t rc = gone(am_delete_group(m_handle, g.id));
        if (rc == 0) {
            forget(g.id);
            rc = am_add_group(m_handle, g.id, g.parent);
            if (rc == KERNEL_ERR_ALREADY_EXISTS) rc = 0;
            if (rc == 0) {
                m_vecAmGroup.push_back(g);
                rc = give_subtree_again(g.id);
            }
        }
        if (rc != 0) {
            if (first_failure == 0) first_failure = rc;
            break;
        }
    }
    for (const auto& g : to_remove) {
        uint32_t rc = gone(am_delete_group(m_handle, g.id));
        if (rc == 0) {
            forget(g.id);
            rc = give_subtree_again(g.id);
        }
        if (rc != 0) {
            if (first_failure == 0) first_failure = rc;
            break;
        }
    }
    return first_failure;
}

uint32_t COtzConfigManager::Restore(const JournalVersions& versions) {
    static const char* const fn = "COtzConfigManager::Restore";
    if (!sync_log_is_open()) return sync_log_init();
    SyncLogRecord record;
    uint32_t rc = sync_log_read(&record);
    if (rc != 0) return rc;
    if (record.obj == 0) return 0;
    MGR_LOG(fn, LOG_ERROR, 0, "last sync does not complete start restore obj %d type %d log len %d", record.obj,
            record.type, record.len);
    for (;;) {
        if (g_nStopFlag.load() != 0) return rc;  // the journal keeps the batch for the next start
        rc = ConnectOTz(g_nNetMgrPort);
        if (rc != 0) {
            MGR_LOG(fn, LOG_ERROR, rc, "ConnectOTz");
            pause_unless_stopped(kRestoreRetryMs);
            continue;
        }
        rc = RestoreRecord(record, {}, nullptr, &versions);
        if (rc == 0) break;
        MGR_LOG(fn, LOG_ERROR, rc, "restore failed obj %d type %d log len %d", record.obj, record.type, record.len);
        // A refusal would come again at every attempt, and a store failure may last: the
        // passes try the batch again (and count a refusal).
        if (!dnapi_link_error(rc)) return rc;
        pause_unless_stopped(kRestoreRetryMs);
    }
    MGR_LOG(fn, LOG_ERROR, 0, "restore done");
    sync_log_clear();
    return rc;
}

uint32_t COtzConfigManager::RestoreOnce(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused,
                                        const JournalVersions& versions) {
    if (!sync_log_is_open()) return sync_log_init();
    SyncLogRecord record;
    uint32_t rc = sync_log_read(&record);
    if (rc != 0 || record.obj == 0) return rc;
    rc = ConnectOTz(g_nNetMgrPort);
    if (rc != 0) return rc;
    rc = RestoreRecord(record, left_out, &refused, &versions);
    if (rc == 0) sync_log_clear();
    return rc;
}

uint32_t COtzConfigManager::RestoreRecord(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                          std::vector<uint32_t>* refused, const JournalVersions* versions) {
    if (record.type == SYNC_LOG_TYPE_ADD) {
        switch (record.obj) {
            case SYNC_LOG_OBJ_PT: return RestoreAddPt(record, left_out, refused, versions);
            case SYNC_LOG_OBJ_ST: return RestoreAddSt(record, left_out, refused, versions);
            case SYNC_LOG_OBJ_CA: return RestoreAddCa(record, left_out, refused, versions);
            case SYNC_LOG_OBJ_AM: return RestoreAddAm(record, left_out, refused, versions);
            case SYNC_LOG_OBJ_SPC: return RestoreAddSpc(record, left_out, refused, versions);
            default: break;
        }
    }
    MGR_LOG("COtzConfigManager::RestoreRecord", LOG_ERROR, 0, "restore drops obj %d type %d log len %d", record.obj,
            record.type, record.len);
    return 0;
}

uint32_t COtzConfigManager::RestoreAddPt(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                         std::vector<uint32_t>* refused, const JournalVersions* versions) {
    static const char* const fn = "COtzConfigManager::RestoreAddPt";
    const size_t len = record.len > 0 ? static_cast<size_t>(record.len) : 0;
    const size_t whole = std::min(len, record.data.size()) / sizeof(KernelPtTag);
    std::vector<KernelPtTag> tags(whole);
    if (whole > 0) std::memcpy(tags.data(), record.data.data(), whole * sizeof(KernelPtTag));
    std::vector<SyncPtTagRecord> recs;
    recs.reserve(whole);
    for (const auto& k : tags) recs.push_back(from_kernel_pt_tag(k));
    take_versions(recs, versions);
    if (const uint32_t stored = rows_stored(cfg_db_add_pt_tags(recs), record); stored != 0) return stored;
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [&](const KernelPtTag& k) { return k.is_delete == 1 || left_out.count(k.tag_id) != 0; }),
               tags.end());
    if (tags.empty() && whole != 0) return 0;
    const size_t n = tags.size();
    std::vector<uint64_t> masks(n, PT_MASK_RESTORE);
    std::vector<int32_t> reserved(n, 0), results(n, 0);

    uint32_t rc = pt_add_tags(m_handle, tags.data(), masks.data(), static_cast<uint32_t>(n), reserved.data(),
                              results.data());
    if (rc == 0 || rc == KERNEL_ERR_ALREADY_EXISTS) {
        MGR_LOG(fn, LOG_DEBUG, 0, "Add pt Tags success, The tag number: %d", static_cast<int>(n));
        rc = 0;
    }
    if (dnapi_link_error(rc)) return rc;  // no item was answered
    for (size_t i = 0; i < n; ++i) {
        const auto r = static_cast<uint32_t>(results[i]);
        if (r == 0 || r == KERNEL_ERR_ALREADY_EXISTS) continue;
        rc = r;
        if (refused != nullptr) refused->push_back(tags[i].tag_id);
    }
    return rc;
}

uint32_t COtzConfigManager::RestoreAddSt(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                         std::vector<uint32_t>* refused, const JournalVersions* versions) {
    auto recs = records_of<KernelStTag>(record, from_kernel_st_tag);
    take_versions(recs, versions);
    if (const uint32_t stored = rows_stored(cfg_db_add_st_tags(recs), record); stored != 0) return stored;
    keep_for_kernel(recs, left_out);
    return replay_kind(std::move(recs), refused, [this](auto& v, auto& done, uint32_t& last) {
        return Add_St_Tags(v, done, last);
    });
}

uint32_t COtzConfigManager::RestoreAddCa(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                         std::vector<uint32_t>* refused, const JournalVersions* versions) {
    auto recs = records_of<KernelCaTag>(record, from_kernel_ca_tag);
    take_versions(recs, versions);
    if (const uint32_t stored = rows_stored(cfg_db_add_ca_tags(recs), record); stored != 0) return stored;
    keep_for_kernel(recs, left_out);
    return replay_kind(std::move(recs), refused, [this](auto& v, auto& done, uint32_t& last) {
        return Add_Ca_Tags(v, done, last);
    });
}

uint32_t COtzConfigManager::RestoreAddAm(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                         std::vector<uint32_t>* refused, const JournalVersions* versions) {
    auto recs = records_of<KernelAmTag>(record, from_kernel_am_tag);
    take_versions(recs, versions);
    if (const uint32_t stored = rows_stored(cfg_db_add_am_tags(recs), record); stored != 0) return stored;
    keep_for_kernel(recs, left_out);
    return replay_kind(std::move(recs), refused, [this](auto& v, auto& done, uint32_t& last) {
        return Add_Am_Tags(v, done, last);
    });
}

uint32_t COtzConfigManager::RestoreAddSpc(const SyncLogRecord& record, const std::set<uint32_t>& left_out,
                                          std::vector<uint32_t>* refused, const JournalVersions* versions) {
    auto recs = records_of<KernelSpcTag>(record, from_kernel_spc_tag);
    take_versions(recs, versions);
    if (const uint32_t stored = rows_stored(cfg_db_add_spc_tags(recs), record); stored != 0) return stored;
    keep_for_kernel(recs, left_out);
    return replay_kind(std::move(recs), refused, [this](auto& v, auto& done, uint32_t& last) {
        return Add_Spc_Am_Tags(v, done, last);
    });
}
