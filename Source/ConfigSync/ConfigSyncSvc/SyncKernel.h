// What the sync scheduler asks of the local kernel: the calls of the kernel
// configuration manager that the passes make. The service's own is OtzSyncKernel,
// over COtzConfigManager; tests plug in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "Common/CcClient/SyncRecords.h"
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"

class SyncKernel {
public:
    virtual ~SyncKernel() = default;

    // 0 when the link to the kernel on 127.0.0.1:port is usable.
    virtual uint32_t ConnectOTz(uint16_t port) = 0;
    virtual void Disconnect() = 0;

    // Finishes a journalled batch, retrying while the kernel cannot be reached, until it is
    // done or a stop is requested. A refusal of the kernel, or a store failure, is returned
    // with the journal kept. The rows take their versions from `versions`.
    virtual uint32_t Restore(const JournalVersions& versions) = 0;
    // One attempt at the same, the batch's rows all stored but the tags of `left_out` kept
    // from the kernel; `refused` gets the live tags the kernel refused (none when the rows
    // were not stored: the kernel is then not asked). 0 when nothing was pending or the
    // batch was finished (the journal is then cleared).
    virtual uint32_t RestoreOnce(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused,
                                 const JournalVersions& versions) = 0;

    virtual uint32_t SyncReadGroupID(uint32_t read_group_id) = 0;
    // Brings the kernel's alarm groups from `known` (what it is taken to hold) to `groups`.
    virtual uint32_t Syncam_group(std::vector<SyncAmGroupRecord> groups, std::vector<SyncAmGroupRecord> known) = 0;

    virtual void SetInitData(const ScData& known) = 0;
    // `adds` gets what the kernel answered each add of a resource group, whatever the result.
    virtual uint32_t SyncSecurity(const ScData& wanted, ResourceGroupAdds& adds) = 0;
    // Runs before SyncSecurity gives the kernel again a resource group it lost; a non-zero
    // result keeps the group from the kernel. An empty function removes it. A kernel that
    // never gives a group again may leave it unused.
    virtual void SetGroupGivenAgainHook(std::function<uint32_t(uint32_t group_id)> hook) { (void)hook; }
    // Tag links by pair; 0 or 119686 = every pair but those of outcome.absent_tag,
    // outcome.absent_group (refused for want of their group) and outcome.refused is done.
    // Any other result: a batch went unanswered, and the kernel state of its pairs is unknown.
    virtual uint32_t ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome) = 0;

    // Adds: `added` gets the prefix of `tags` that reached the kernel, `last_id` the id of
    // its final tag (unchanged when none did). 0 = the add counts as done. The point parts
    // of the batch go first, then the kind parts one by one: the tags after a refused one
    // may hold their point part only.
    virtual uint32_t Add_Pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& added,
                                 uint32_t& last_id) = 0;
    virtual uint32_t Add_Am_Tags(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& added,
                                 uint32_t& last_id) = 0;
    virtual uint32_t Add_St_Tags(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& added,
                                 uint32_t& last_id) = 0;
    virtual uint32_t Add_Ca_Tags(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& added,
                                 uint32_t& last_id) = 0;
    virtual uint32_t Add_Spc_Am_Tags(std::vector<SyncSpcTagRecord> tags, std::vector<SyncSpcTagRecord>& added,
                                     uint32_t& last_id) = 0;

    // Changes and deletions: `applied` gets the tags the kernel took, `version` the version
    // of the last of them (unchanged when none). `absent` gets the live records whose tag
    // the kernel does not hold whole (its point part, or its kind part, is missing): not
    // refused, they are for an add of the whole tag.
    // A refusal may end the call: the first record neither applied nor absent was refused,
    // and those after it may not have been tried.
    virtual uint32_t Update_pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& applied,
                                    uint32_t& version, std::vector<SyncPtTagRecord>& absent) = 0;
    virtual uint32_t Update_am_Tags(std::vector<SyncAmTagRecord> tags, std::vector<SyncAmTagRecord>& applied,
                                    uint32_t& version, std::vector<SyncAmTagRecord>& absent) = 0;
    virtual uint32_t Update_st_Tags(std::vector<SyncStTagRecord> tags, std::vector<SyncStTagRecord>& applied,
                                    uint32_t& version, std::vector<SyncStTagRecord>& absent) = 0;
    virtual uint32_t Update_ca_Tags(std::vector<SyncCaTagRecord> tags, std::vector<SyncCaTagRecord>& applied,
                                    uint32_t& version, std::vector<SyncCaTagRecord>& absent) = 0;
    virtual uint32_t Update_spc_am_Tags(std::vector<SyncSpcTagRecord> tags,
                                        std::vector<SyncSpcTagRecord>& applied, uint32_t& version,
                                        std::vector<SyncSpcTagRecord>& absent) = 0;
};
