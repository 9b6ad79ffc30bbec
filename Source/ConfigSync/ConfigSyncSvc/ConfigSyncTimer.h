// The sync scheduler: three timers on the I/O service drive the passes that bring the
// local kernel and Config.db into line with the configuration centre. Every handler runs
// on the one I/O thread, so no two passes overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "Common/CcClient/SyncRecords.h"
#include "ConfigSync/ConfigSyncSvc/RefusalHolds.h"
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/SyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/ReplayedVersions.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"

// Module types of the sync requests and of the store's version table.
enum : int32_t {
    MODULE_TAG_ADD = 0,
    MODULE_TAG_UPDATE = 1,
    MODULE_AM_GROUP = 2,
    MODULE_SECURITY = 3,
    MODULE_TAG_RESOURCEGROUP = 4,
};

// Tag classes of a SyncTagItem.
enum : int32_t {
    TAG_CLASS_PT = 0,
    TAG_CLASS_AM = 1,
    TAG_CLASS_ST = 2,
    TAG_CLASS_CA = 3,
    TAG_CLASS_SPC = 4,
    TAG_CLASS_NONE = 100,
};

constexpr uint32_t kTagBatchLimit = 100;          // changed tags per query, new ids per window
constexpr uint32_t kTagLinkPageSize = 1000000;    // tag links per query
// Passes in which the kernel may refuse one tag change or new tag before it is given up.
constexpr uint32_t kRefusalHoldPasses = RefusalHolds::kPasses;
constexpr int64_t kFirstExpiryUs = 3000000;
constexpr int64_t kReadGroupRetryUs = 3000000;

// The id of the last tag this process added to the kernel (0 at start).
extern uint32_t g_nMaxTagID;
// The tag version applied so far; every value it takes in a pass is also stored.
extern uint32_t g_nMaxTagVersion;

struct ChangeWindow;
struct ChangeReply;

// Records sorted by class, one vector each.
struct TagBatches {
    std::vector<SyncPtTagRecord> pt;
    std::vector<SyncAmTagRecord> am;
    std::vector<SyncCaTagRecord> ca;
    std::vector<SyncStTagRecord> st;
    std::vector<SyncSpcTagRecord> spc;

    bool empty() const { return pt.empty() && am.empty() && ca.empty() && st.empty() && spc.empty(); }
    void clear() {
        pt.clear();
        am.clear();
        ca.clear();
        st.clear();
        spc.clear();
    }
};

// The changes of a window that did not reach both the kernel and the store.
struct RefusedChanges {
    std::vector<RefusalKey> kernel;  // the kernel refused these
    // The lowest version of a change held for a reason never given up: the store did not
    // take it (the kernel holds it already), or the kernel was not reached.
    uint32_t held_lowest = UINT32_MAX;
};

// Applies changed and deleted tags to the kernel and the store, class by class. A live
// change of a tag the kernel does not hold adds the tag whole, stores its row live and
// has its links sent again. After a refusal the changes the kernel did not try yet are
// given to it again, so that `refused` names only what it refused. The tag version is
// the caller's. Returns the last store result.
uint32_t ProcUpdatetag(SyncKernel& mgr, TagBatches& tags, RefusedChanges& refused);

// The tags' links are to be sent to the kernel again (it lost them with the tags): their
// stored links go and the tag-link version drops to 0, so that the next tag-link pass
// adds every link of theirs that the centre holds.
uint32_t ResendTagLinks(const std::vector<uint32_t>& tag_ids);

// Journals, inserts and adds to the kernel one run of new tags, class by class. A failed
// journal write, row insert or kernel add ends the run: that class and the ones after it
// are emptied; the classes added before stay for HandleAfterProcAddedTags. A failed insert
// also clears the journal (the kernel was not asked), so the ids are fetched again. A
// kernel refusal names the tag refused in `refused`.
uint32_t Proctag(SyncKernel& mgr, TagBatches& tags, std::vector<RefusalKey>* refused = nullptr);

class ConfigSyncTimer {
public:
    // The service's scheduler, over the kernel configuration manager.
    explicit ConfigSyncTimer(boost::asio::io_context& io);
    // A scheduler over the caller's kernel, which must outlive it.
    ConfigSyncTimer(boost::asio::io_context& io, SyncKernel& kernel);
    ~ConfigSyncTimer();
    ConfigSyncTimer(const ConfigSyncTimer&) = delete;
    ConfigSyncTimer& operator=(const ConfigSyncTimer&) = delete;

    // Main thread, before the I/O thread exists: read group, journal replay, first expiries.
    void StartTimerSvc();
    // No handler re-arms after this; the pending waits are cancelled on the I/O thread.
    // The kernel link stays: drop it with DropKernelLink once the I/O thread has ended,
    // so that a pass still running never meets a closed link.
    void StopTimerSvc();
    void DropKernelLink();

    void handle_sync_tag_timeout(const boost::system::error_code& error);
    void handle_sync_other_timeout(const boost::system::error_code& error);
    void handle_read_group_timeout(const boost::system::error_code& error);

    uint32_t SyncReadGroupID();
    // Finishes a journalled batch: one attempt of a pass, which counts the tags the kernel
    // refuses and leaves out those given up; or at start-up, until done, stopped, refused
    // by the kernel or its rows not stored. The centre is asked first for the versions the
    // rows take; without its answer the batch stays in the journal.
    uint32_t ReplayJournal(bool once);
    uint32_t SyncAmGroup();  // the alarm-group pass

    // Tag pass.
    uint32_t SyncTag();
    uint32_t SyncUpdatedTags(uint32_t local_max_id, uint32_t centre_version);
    // Reads the node's tags [1, local_max_id] by id and applies each one not in step, for a
    // version given to too many tags to read by version; `complete` when every window was
    // read (a refusal does not stop the read: it holds the version below the change).
    uint32_t SyncVersionById(uint32_t version, uint32_t local_max_id, bool& complete);
    // Sorts the changes inside the window that are not in step yet into `tags`; `reply`
    // learns what the window held.
    uint32_t GetSyncUpdateTags(const std::vector<SyncItem>& items, TagBatches& tags, const ChangeWindow& window,
                               ChangeReply& reply);
    uint32_t SyncAddedTags(uint32_t local_max_id, uint32_t centre_max_id, uint32_t centre_version);
    // Adds the tags of ids [first_id, last_id] in runs of one class.
    uint32_t ProcessSyncAddedTags(const std::vector<SyncItem>& items, uint32_t centre_version, uint32_t first_id,
                                  uint32_t last_id);
    static void GetTagClass(const SyncTagItem& item, int32_t& tag_class);
    static void PushSyncTag(const SyncTagItem& item, TagBatches& tags);
    void HandleAfterProcAddedTags(TagBatches& tags, uint32_t centre_version);

    // Security and tag-link passes.
    uint32_t SyncSecurity();
    uint32_t GetScData(uint32_t local_version, uint32_t centre_version, ScData& out);
    // Reads every stored set; the first failure is the result.
    uint32_t GetInitData(ScData& out);
    // Table rewrites in one transaction each: 0, or the failure that left the table as it was.
    uint32_t SyncUserTable(const ScData& data);
    uint32_t SyncUserGroupTable(const ScData& data);
    uint32_t SyncGroupResourceGroupTable(const ScData& data);
    uint32_t SyncResourceGroupForTag();
    uint32_t GetTagResourceGroupData(uint32_t centre_version, std::vector<SyncTagResourceGroupRecord>& out);
    // Of the links the kernel refused for want of their tag, those to hold back this pass.
    std::set<TagLinkPair> held_tag_links(const std::vector<TagLinkPair>& absent,
                                         const std::vector<SyncTagResourceGroupRecord>& wanted);
    // Of the links the kernel refused otherwise, those to hold back this pass: the others
    // were refused in more passes in a row at this centre version than the bound, and are
    // given up.
    std::vector<TagLinkPair> refused_tag_links(const std::vector<TagLinkPair>& refused,
                                               const std::vector<SyncTagResourceGroupRecord>& wanted,
                                               uint32_t centre_version);

private:
    using Handler = void (ConfigSyncTimer::*)(const boost::system::error_code&);
    void arm(boost::asio::steady_timer& timer, int64_t microseconds, Handler handler);
    void rearm_periodic(boost::asio::steady_timer& timer, Handler handler);
    bool stop_requested() const;
    // 0 when Config.db is open and writable, opening it first when it is not; else the
    // store's code, and no pass touches the kernel. Logs only when the answer changes.
    uint32_t store_ready();

    boost::asio::steady_timer sync_tag_timer;
    boost::asio::steady_timer sync_other_timer;
    boost::asio::steady_timer read_group_timer;
    std::unique_ptr<SyncKernel> own_kernel_;
    SyncKernel& otzsyncscmgr;
    std::atomic<bool> stopping_{false};
    bool store_was_ready_ = true;  // the last answer of store_ready
    // The changed-tag step of this pass stopped here (a refusal or an early end): added
    // tags must not raise the stored tag version past it.
    uint32_t tag_version_ceiling_ = UINT32_MAX;
    // Kernel refusals of tag changes, and of new tags while their batch waits in the journal.
    RefusalHolds change_refusals_;
    RefusalHolds new_tag_refusals_;
    // The stored tag version at the start of this pass's changed-tag step, and the lowest
    // version of a change held in it (UINT32_MAX: none): the version stays below that one.
    uint32_t pass_start_version_ = 0;
    uint32_t change_floor_ = UINT32_MAX;
    // One window of changes: those given up or held already in this pass are left out; the
    // kernel's refusals are counted; the version rises to `top`, but below any change held.
    uint32_t apply_changes(TagBatches& tags, uint32_t top);
    void raise_tag_version(uint32_t top);
    // A pass's replay of `pending`: the tags the kernel refuses are counted, keyed by the
    // centre's versions; once one is given up, the batch has waited the bound, and what the
    // kernel still refuses of it is given up with it.
    uint32_t replay_counted(const SyncLogRecord& pending, const JournalledVersions& versions);
    // The last tag pass applied every change, walked the new tags through the centre's
    // highest id (kept here) and left no journal: only then may tag links be sent.
    bool tag_pass_finished_ = false;
    uint32_t tag_walk_through_ = 0;
    TagLinkHolds tag_link_holds_;
    TagLinkHolds tag_link_refusals_;
    // The tag-link record's pairs this process settled at settled_version_ and could not
    // remove the record of; emptied when the record changes.
    std::vector<PendingKey> settled_pairs_;
    uint32_t settled_version_ = 0;
};

// The sync period in microseconds, in 64 bits (a period above 2147 s overflows 32).
int64_t sync_period_us(int32_t seconds);
