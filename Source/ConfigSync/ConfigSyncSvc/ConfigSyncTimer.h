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
#include "ConfigSync/ConfigSyncSvc/ScData.h"
#include "ConfigSync/ConfigSyncSvc/SyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/TagLinks.h"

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
constexpr uint32_t kTagLinkAlreadyDone = 119686;  // kernel result that counts as success
// Passes in a row that the same kernel refusal of tag changes may hold the tag version;
// the next such pass gives those changes up.
constexpr uint32_t kRefusalHoldPasses = 10;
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
    std::set<std::pair<uint32_t, uint32_t>> kernel;  // (tag id, version) the kernel refused
    bool store = false;                              // some change the store did not take
    bool empty() const { return kernel.empty() && !store; }
};

// Applies changed and deleted tags to the kernel and the store, class by class. A live
// change of a tag the kernel does not hold adds the tag whole, stores its row live and
// has its links sent again. Raises g_nMaxTagVersion (and the stored tag version) to
// `window_top` when every change was taken by both, else only to just below the lowest
// change that either refused, and then clears *complete and tells which in *refused.
// Returns the last store result.
uint32_t ProcUpdatetag(SyncKernel& mgr, TagBatches& tags, uint32_t window_top, bool* complete,
                       RefusedChanges* refused = nullptr);

// The tags' links are to be sent to the kernel again (it lost them with the tags): their
// stored links go and the tag-link version drops to 0, so that the next tag-link pass
// adds every link of theirs that the centre holds.
uint32_t ResendTagLinks(const std::vector<uint32_t>& tag_ids);

// Journals, inserts and adds to the kernel one run of new tags, class by class. A failed
// journal write, row insert or kernel add ends the run: that class and the ones after it
// are emptied; the classes added before stay for HandleAfterProcAddedTags. A failed insert
// also clears the journal (the kernel was not asked), so the ids are fetched again.
uint32_t Proctag(SyncKernel& mgr, TagBatches& tags);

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
    // Finishes a journalled batch: one attempt (a pass) or until done or stopped (start-up);
    // then the replayed tags take the centre's versions.
    uint32_t ReplayJournal(bool once);
    uint32_t SyncAmGroup();  // the alarm-group pass

    // Tag pass.
    uint32_t SyncTag();
    uint32_t SyncUpdatedTags(uint32_t local_max_id, uint32_t centre_version);
    // Reads the node's tags [1, local_max_id] by id and applies each one not in step, for a
    // version given to too many tags to read by version; `complete` when every one went in
    // (a lasting refusal given up counts as in), `held` when a refusal stopped or held it.
    uint32_t SyncVersionById(uint32_t version, uint32_t local_max_id, bool& complete, bool& held);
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
    // Kernel refusals of tag changes that held the tag version, and for how many passes in
    // a row (in memory only: a restart counts afresh).
    RefusedChanges held_refusals_;
    uint32_t held_passes_ = 0;
    // True when `refused` has held the version for kRefusalHoldPasses passes already:
    // the changes are then given up.
    bool GiveUpRefusals(const RefusedChanges& refused);
    // The last tag pass applied every change, walked the new tags through the centre's
    // highest id (kept here) and left no journal: only then may tag links be sent.
    bool tag_pass_finished_ = false;
    uint32_t tag_walk_through_ = 0;
    TagLinkHolds tag_link_holds_;
};

// The sync period in microseconds, in 64 bits (a period above 2147 s overflows 32).
int64_t sync_period_us(int32_t seconds);
