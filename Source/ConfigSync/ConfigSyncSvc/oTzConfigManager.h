// COtzConfigManager: every change the service makes to the local kernel goes through it.
// It holds the one kernel link, converts sync records into kernel structures with their
// masks, adds, modifies, deletes and updates tags of each kind, keeps the alarm-group tree
// in line, replays the journal, and hands security work to its COtzSyncSCMgr.
//
// Not thread-safe: its operations must not overlap. Disconnect() in particular may be
// called only once nothing else can be using the manager (at shutdown, after the I/O
// thread has been joined).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "ConfigSync/ConfigSyncSvc/KernelTags.h"
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/oTzSyncSecurityManager.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

class COtzConfigManager {
public:
    COtzConfigManager() = default;
    COtzConfigManager(const COtzConfigManager&) = delete;
    COtzConfigManager& operator=(const COtzConfigManager&) = delete;

    // ---- Kernel link ----
    // Tests the link and connects to 127.0.0.1:port only when it is down; then sets the
    // charset and the call time-out (g_nSyncPeriod).
    uint32_t ConnectOTz(uint16_t port);
    void Disconnect();
    nt_handle_t handle() const { return m_handle; }

    // ---- Conversions ----
    static uint64_t ToKernelPtTag(const SyncPtTagRecord& rec, KernelTagMode mode, KernelPtTag* pt);
    static KernelTagMasks ToKernelAmTag(const SyncAmTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                        KernelAmTag* ext);
    static KernelTagMasks ToKernelStTag(const SyncStTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                        KernelStTag* ext);
    static KernelTagMasks ToKernelCaTag(const SyncCaTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                        KernelCaTag* ext);
    static KernelTagMasks ToKernelSpcTag(const SyncSpcTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                         KernelSpcTag* ext);
    // Each record with mode add, in list order.
    static void ToKernelPtTags(const std::vector<SyncPtTagRecord>& recs, std::vector<KernelPtTag>* tags,
                               std::vector<uint64_t>* masks);

    // ---- Tag operations ----
    // Adds: `done` receives the prefix of `tags` that reached the kernel, `last_id` the id of
    // its final tag (unchanged when none did). When fewer tags were taken than given the
    // result is the first failing code, so the caller keeps the journal for a replay.
    uint32_t Add_Pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done, uint32_t& last_id);
    uint32_t Add_Spc_Am_Tags(std::vector<SyncSpcTagRecord> tags, std::vector<SyncSpcTagRecord>& done,
                             uint32_t& last_id);
    uint32_t Add_St_Tags(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& done, uint32_t& last_id);
    uint32_t Add_Ca_Tags(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& done, uint32_t& last_id);
    uint32_t Add_Am_Tags(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& done, uint32_t& last_id);

    // Deletes and modifies stop at the first refused tag; `version` is that of the last
    // tag applied.
    uint32_t DeletePtTags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done, uint32_t& version);
    uint32_t DeleteSpcAmTags(std::vector<SyncSpcTagRecord> tags, std::vector<SyncSpcTagRecord>& done,
                             uint32_t& version);
    uint32_t DeleteStTags(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& done, uint32_t& version);
    uint32_t DeleteCaTags(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& done, uint32_t& version);
    uint32_t DeleteAmTags(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& done, uint32_t& version);

    // With `absent`, a live record (is_delete 0) whose tag the kernel does not hold whole
    // (119763 for its point part, or the kind's own "absent" code for its kind part) is not
    // a refusal: it goes to `absent`, for an add of the whole tag, and the records after it
    // are still tried.
    uint32_t ModifyPtTag(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done, uint32_t& version,
                         std::vector<SyncPtTagRecord>* absent = nullptr);
    uint32_t ModifySpcAmTag(std::vector<SyncSpcTagRecord> tags, std::vector<SyncSpcTagRecord>& done,
                            uint32_t& version, std::vector<SyncSpcTagRecord>* absent = nullptr);
    uint32_t ModifyStTag(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& done, uint32_t& version,
                         std::vector<SyncStTagRecord>* absent = nullptr);
    uint32_t ModifyCaTag(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& done, uint32_t& version,
                         std::vector<SyncCaTagRecord>* absent = nullptr);
    uint32_t ModifyAmTag(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& done, uint32_t& version,
                         std::vector<SyncAmTagRecord>* absent = nullptr);

    // Updates: deleted records (is_delete 1) are deleted, the others modified (`absent` as
    // for the modifies). Non-zero when either side failed; `version` only reaches the last
    // tag applied before the first one that was not (in the order given), so nothing
    // unapplied is skipped.
    uint32_t Update_pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done, uint32_t& version,
                            std::vector<SyncPtTagRecord>* absent = nullptr);
    uint32_t Update_spc_am_Tags(std::vector<SyncSpcTagRecord> tags, std::vector<SyncSpcTagRecord>& done,
                                uint32_t& version, std::vector<SyncSpcTagRecord>* absent = nullptr);
    uint32_t Update_st_Tags(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& done, uint32_t& version,
                            std::vector<SyncStTagRecord>* absent = nullptr);
    uint32_t Update_ca_Tags(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& done, uint32_t& version,
                            std::vector<SyncCaTagRecord>* absent = nullptr);
    uint32_t Update_am_Tags(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& done, uint32_t& version,
                            std::vector<SyncAmTagRecord>* absent = nullptr);

    // ---- Alarm groups and the journal ----
    // Seeds the known groups from Config.db, then adds the new groups, moves the ones whose
    // parent changed and removes the ones the centre dropped. The kernel may take a group's
    // subtree with it: after each removal (a move is a removal and an add) the groups of its
    // known subtree that the centre holds are given again, parents first, under the centre's
    // parents (117801: the kernel kept it). The first refusal is the result.
    uint32_t Syncam_group(std::vector<SyncAmGroupRecord> groups);
    // The same from the caller's known groups instead of the store's.
    uint32_t Syncam_group(std::vector<SyncAmGroupRecord> groups, std::vector<SyncAmGroupRecord> known);
    // Finishes a journalled batch: rows and kernel add again, every 3 s while the kernel
    // cannot be reached, until it succeeds or a stop is requested (a stop ends the wait at
    // once and keeps the journal). A refusal of the kernel, or rows Config.db does not take,
    // is returned at once, the journal kept for the passes, which count a refusal. The rows
    // take their versions from `versions` (0 for a tag it lacks).
    uint32_t Restore(const JournalVersions& versions = {});
    // One attempt, over the link it makes: the rows of the whole batch, then the kernel add
    // of its live tags but those of `left_out`; `refused` gets the tags the kernel refused.
    // Rows not stored end the attempt with the store's code before the kernel is called.
    // The journal is cleared when rows and add are done.
    uint32_t RestoreOnce(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused,
                         const JournalVersions& versions = {});
    // One attempt at a journal record over a usable link: the kind's replay, or 0 for a
    // record of no known kind or operation, which is logged and left for the caller to drop.
    // A refused tag does not end the replay: the tags after it are still given. A store
    // failure does, before the kernel, with its code (never a kernel's or a link's).
    uint32_t RestoreRecord(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                           std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);
    uint32_t RestoreAddPt(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                          std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);
    uint32_t RestoreAddSt(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                          std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);
    uint32_t RestoreAddCa(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                          std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);
    uint32_t RestoreAddAm(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                          std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);
    uint32_t RestoreAddSpc(const SyncLogRecord& record, const std::set<uint32_t>& left_out = {},
                           std::vector<uint32_t>* refused = nullptr, const JournalVersions* versions = nullptr);

    // ---- Security, through the security part ----
    uint32_t SyncSecurity(const ScData& sets) { return m_scMgr.SyncSecurity(m_handle, sets); }
    uint32_t SyncReadGroupID(uint32_t read_group_id) { return m_scMgr.SyncReadGroupID(m_handle, read_group_id); }
    uint32_t SyncTagResourceGroup(const std::vector<SyncTagResourceGroupRecord>& links) {
        return m_scMgr.SyncTagResourceGroup(m_handle, links);
    }
    void SetInitData(const ScData& sets) { m_scMgr.known() = sets; }
    uint32_t ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome) {
        return m_scMgr.ApplyTagLinks(m_handle, plan, outcome);
    }
    void SetInitTagResourceGroup(const std::vector<SyncTagResourceGroupRecord>& links) {
        m_scMgr.known_tag_links() = links;
    }
    void SetInitDataAndAmGroup(const ScData& sets, const std::vector<SyncAmGroupRecord>& groups) {
        m_scMgr.known() = sets;
        m_vecAmGroup = groups;
    }

    COtzSyncSCMgr& security() { return m_scMgr; }
    const std::vector<SyncAmGroupRecord>& known_am_groups() const { return m_vecAmGroup; }

private:
    COtzSyncSCMgr m_scMgr;
    int32_t m_nTimeout = 10;
    nt_handle_t m_handle = 0;
    std::vector<SyncAmGroupRecord> m_vecAmGroup;
};
