// The scheduler's frame: timers, start and stop, the read-group and alarm-group passes.
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <limits>

#include "Common/CcClient/CcServerClient.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/OtzSyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/ReplayedVersions.h"
#include "ConfigSync/ConfigSyncSvc/SchedulerClient.h"
#include "ConfigSync/ConfigSyncSvc/TagWindow.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/set_known.h"
#include "ConfigSync/ConfigSyncSvc/set_pending.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"

// Drives three chains of Boost.Asio steady timers: a tag pass (security, tags, resource groups for
// tags), an alarm-group pass, and a read-group fetch that retries only until it succeeds. Each
// handler runs its pass only when the config store is ready, logs and swallows any exception, then
// re-arms with g_nSyncPeriod seconds unless a stop was asked for. StartTimerSvc arms the chains,
// and StopTimerSvc sets stopping_ and posts the cancels onto the timers' executor. ReplayJournal
// reads the journalled batch, fetches the centre's versions for it and restores it through the
// kernel; replay_counted adds tracking of refused new tags. Seconds become microseconds in 64
// bits, so 30 gives 30000000 and a large period cannot overflow an int32.
int64_t sync_period_us(int32_t seconds) { return static_cast<int64_t>(seconds) * 1000000; }

// Makes its own kernel and binds the manager to it, so nothing outside this object has to keep a
// kernel alive.
ConfigSyncTimer::ConfigSyncTimer(boost::asio::io_context& io)
    : sync_tag_timer(io),
      sync_other_timer(io),
      read_group_timer(io),
      own_kernel_(make_service_kernel()),
      otzsyncscmgr(*own_kernel_) {}

// Uses a kernel the caller supplies and makes no kernel of its own.
ConfigSyncTimer::ConfigSyncTimer(boost::asio::io_context& io, SyncKernel& kernel)
    : sync_tag_timer(io), sync_other_timer(io), read_group_timer(io), otzsyncscmgr(kernel) {}

ConfigSyncTimer::~ConfigSyncTimer() = default;

// Either the object's own stop or the process-wide stop flag counts as a stop request.
bool ConfigSyncTimer::stop_requested() const { return stopping_.load() || g_nStopFlag.load() != 0; }

uint32_t ConfigSyncTimer::store_ready() {
    // Opens the store only when it is not already open, so a steady state costs no reopen; 0 means
    // ready.
    const uint32_t rc = cfg_db_is_open() ? 0 : cfg_db_init(false);
    const bool ready = rc == 0;
    // Logs only when readiness changes, so a store that stays missing for many periods is reported
    // once.
    if (ready != store_was_ready_) {
        if (ready)
            TZ_LOG(LOG_INFO, 0, "Config.db open: the sync passes go on");
        else
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc),
                   "Config.db missing or not writable (or not a database): the sync passes wait for it");
        store_was_ready_ = ready;
    }
    return rc;
}

void ConfigSyncTimer::arm(boost::asio::steady_timer& timer, int64_t microseconds, Handler handler) {
    timer.expires_after(std::chrono::microseconds(microseconds));
    // The lambda captures this, so the object must outlive every pending wait; the handler is a
    // member pointer called on this object.
    timer.async_wait([this, handler](const boost::system::error_code& error) { (this->*handler)(error); });
}

void ConfigSyncTimer::rearm_periodic(boost::asio::steady_timer& timer, Handler handler) {
    // Once StopTimerSvc has set stopping_, a handler that still runs does not re-arm, and its
    // chain ends.
    if (stopping_.load()) return;
    // The period is read again at each re-arm, so a changed g_nSyncPeriod takes effect from the
    // next wait.
    arm(timer, sync_period_us(g_nSyncPeriod), handler);
}

void ConfigSyncTimer::StartTimerSvc() {
    TZ_LOG(LOG_DEBUG, 0, "StartTimerSvc synctag and syncsecurity.");
    // The read-group fetch is tried once at start; only a nonzero result arms the retry timer.
    if (SyncReadGroupID() != 0) {
        arm(read_group_timer, kReadGroupRetryUs, &ConfigSyncTimer::handle_read_group_timeout);
    }
    if (store_ready() == 0) ReplayJournal(false);  // else the first tag pass replays
    arm(sync_tag_timer, kFirstExpiryUs, &ConfigSyncTimer::handle_sync_tag_timeout);
    arm(sync_other_timer, kFirstExpiryUs, &ConfigSyncTimer::handle_sync_other_timeout);
}

void ConfigSyncTimer::StopTimerSvc() {
    // Set before the post, so a handler already queued sees the stop and does not re-arm.
    stopping_.store(true);
    // The timers belong to the I/O thread; cancelling there keeps them unshared. When that
    // thread is not running, the waits end with the I/O service's stop or the destructor.
    boost::asio::post(sync_tag_timer.get_executor(), [this] {
        sync_other_timer.cancel();
        sync_tag_timer.cancel();
        read_group_timer.cancel();
    });
}

void ConfigSyncTimer::DropKernelLink() { otzsyncscmgr.Disconnect(); }

namespace {

// A wait cancelled by the stop is the chain's ordinary end, not a failure.
bool cancelled(const boost::system::error_code& error) { return error == boost::asio::error::operation_aborted; }

}  // namespace

void ConfigSyncTimer::handle_sync_tag_timeout(const boost::system::error_code& error) {
    if (error) {
        if (!cancelled(error)) TZ_LOG(LOG_ERROR, 0, "handle_sync_tag_timeout,  : %d", error.value());
        return;
    }
    try {
        // While the store is not ready, the tag pass skips all three steps but still re-arms
        // below.
        if (store_ready() == 0) {
            // The three steps run in this order, and a failure in one is logged without skipping
            // the next.
            uint32_t ret = SyncSecurity();
            if (ret != 0) TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to sync security.");
            ret = SyncTag();
            if (ret != 0) TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to sync tag.");
            ret = SyncResourceGroupForTag();
            if (ret != 0) TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to sync resource group for tag.");
        }
    } catch (const std::exception& e) {
        TZ_LOG(LOG_ERROR, 0, "handle_sync_tag_timeout threw: %s", e.what());
    } catch (...) {
        TZ_LOG(LOG_ERROR, 0, "handle_sync_tag_timeout threw");
    }
    // Reached after success, failure or exception alike, so one bad pass never ends the chain.
    rearm_periodic(sync_tag_timer, &ConfigSyncTimer::handle_sync_tag_timeout);
}

void ConfigSyncTimer::handle_read_group_timeout(const boost::system::error_code& error) {
    if (error) {
        if (!cancelled(error)) TZ_LOG(LOG_ERROR, 0, "handle_read_group_timeout : %d", error.value());
        return;
    }
    // Starts as a failure, so a throw from SyncReadGroupID leads to a retry.
    uint32_t ret = 1;
    try {
        ret = SyncReadGroupID();
    } catch (const std::exception& e) {
        TZ_LOG(LOG_ERROR, 0, "handle_read_group_timeout threw: %s", e.what());
    } catch (...) {
        TZ_LOG(LOG_ERROR, 0, "handle_read_group_timeout threw");
    }
    // A success ends this chain for good; failures retry every kReadGroupRetryUs, not every sync
    // period.
    if (ret != 0 && !stopping_.load()) {
        arm(read_group_timer, kReadGroupRetryUs, &ConfigSyncTimer::handle_read_group_timeout);
    }
}

void ConfigSyncTimer::handle_sync_other_timeout(const boost::system::error_code& error) {
    // Any error, a cancel included, ends this chain without a log line.
    if (error) return;
    try {
        if (store_ready() == 0) SyncAmGroup();
    } catch (const std::exception& e) {
        TZ_LOG(LOG_ERROR, 0, "handle_sync_other_timeout threw: %s", e.what());
    } catch (...) {
        TZ_LOG(LOG_ERROR, 0, "handle_sync_other_timeout threw");
    }
    rearm_periodic(sync_other_timer, &ConfigSyncTimer::handle_sync_other_timeout);
}

uint32_t ConfigSyncTimer::ReplayJournal(bool once) {
    SyncLogRecord pending;
    // A journal that cannot be read is not an empty one: the batch and its refusal counts
    // stay, and the tag pass waits for the next period.
    if (sync_log_is_open()) {
        if (const uint32_t rc = sync_log_read(&pending); rc != 0) {
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(rc), "sync_log cannot be read: the tag pass waits");
            return rc;
        }
    }
    // The rows of the batch take the centre's versions as they are stored: without the centre
    // the batch waits in the journal, since rows left at 0 would stay out of step.
    JournalledVersions versions;
    // A zero obj means no batch is waiting; the centre is then not asked, and the restore runs
    // with empty rows.
    if (pending.obj != 0) {
        if (const uint32_t asked = journalled_versions(pending, versions); asked != 0) {
            TZ_LOG(LOG_WARN, static_cast<int32_t>(asked), "journal kept: the centre was not asked for its tags' versions");
            return asked;
        }
    }
    // The once form runs the refusal-counting replay; the other form restores the rows in a single
    // call.
    return once ? replay_counted(pending, versions) : otzsyncscmgr.Restore(versions.rows);
}

uint32_t ConfigSyncTimer::replay_counted(const SyncLogRecord& pending, const JournalledVersions& versions) {
    // Without a batch waiting, the walk is past every new tag refused before.
    if (pending.obj == 0) new_tag_refusals_.forget_all();
    std::set<uint32_t> left_out;
    // Tags given up on an earlier pass are left out from the first try.
    for (const RefusalKey& key : new_tag_refusals_.given_up_keys()) left_out.insert(key.first);
    std::vector<uint32_t> refused;
    uint32_t ret = otzsyncscmgr.RestoreOnce(left_out, refused, versions.rows);
    // Stops here on success, when nothing was refused, or when there is no batch to key refusals
    // against.
    if (ret == 0 || refused.empty() || pending.obj == 0) return ret;

    // The key of a refusal is the tag's version at the centre.
    bool waited = false;
    while (ret != 0 && !refused.empty()) {
        std::vector<RefusalKey> keys;
        for (const uint32_t id : refused) {
            const auto it = versions.centre.find(id);
            // A refused tag the centre reported no version for is keyed with version 0.
            keys.emplace_back(id, it == versions.centre.end() ? 0 : it->second);
        }
        // The first round only notes the refusals; later rounds, after a retry without given-up
        // tags, call give_up instead.
        const std::vector<RefusalKey> given_up = waited ? new_tag_refusals_.give_up(keys) : new_tag_refusals_.note(keys);
        // When no key is given up, the failure code is returned, so the batch stays in the journal
        // for the next pass.
        if (given_up.empty()) break;
        log_given_up("new tags", given_up);
        for (const RefusalKey& key : given_up) left_out.insert(key.first);
        waited = true;
        refused.clear();
        // Retries the restore without every tag given up so far; the loop ends on success or when
        // nothing more is refused.
        ret = otzsyncscmgr.RestoreOnce(left_out, refused, versions.rows);
    }
    return ret;
}

uint32_t ConfigSyncTimer::SyncReadGroupID() {
    // Steps run in order: store, the centre's id for this node, kernel link, kernel, then the
    // table; each stops at its first failure.
    uint32_t ret = store_ready();
    if (ret != 0) return ret;
    uint32_t id = 0;
    ret = cc_get_read_group_id(g_nDataNodeID, id);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to get readgroup id");
        return ret;
    }
    ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "ConnectOTz error");
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "SyncReadGroupID start.");
    ret = otzsyncscmgr.SyncReadGroupID(id);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to sync read group id.");
        return ret;
    }
    // The table takes the id only after the kernel has accepted it.
    ret = cfg_db_update_readgroupid(id);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Failed to update readgroup id");
        return ret;
    }
    TZ_LOG(LOG_INFO, 0, "Get groupID=%u", id);
    return 0;
}

// The re-arm is the handler's: the pass only decides what to apply.
uint32_t ConfigSyncTimer::SyncAmGroup() {
    cc_set_charset(2);
    uint32_t local = 0;
    uint32_t ret = cfg_db_get_version_by_moduletype(MODULE_AM_GROUP, &local);
    if (ret != 0) return ret;
    TZ_LOG(LOG_DEBUG, 0, "cfg_db_get_version_by_moduletype  MODULE_AM_GROUP nAlarmGroupVersion : %u.", local);

    uint32_t centre = 0;
    ret = cc_get_max_version(MODULE_AM_GROUP, centre);
    if (ret != 0) return ret;
    TZ_LOG(LOG_DEBUG, 0, "sync api get_max_version  MODULE_AM_GROUP nCCAlarmGroupVersion : %u.", centre);
    // Equal versions mean there is nothing to apply; any other pair queries the range between
    // them.
    if (centre == local) return 0;

    std::vector<SyncItem> items;
    ret = cc_query(MODULE_AM_GROUP, 0, local, centre, 0, items);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "sync api query_sync_item  MODULE_AM_GROUP error.");
        return ret;
    }
    std::vector<SyncAmGroupRecord> groups;
    groups.reserve(items.size());
    for (const SyncItem& item : items) {
        // Only items of the alarm-group module are kept.
        if (item_of_module(item, MODULE_AM_GROUP)) groups.push_back(*item.am_group);
    }

    ret = otzsyncscmgr.ConnectOTz(g_nNetMgrPort);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "ConnectOTz error.");
        return ret;
    }
    // What the kernel may hold: the stored tree, less the groups an earlier pass gave the
    // kernel without the table following (their parent there is unknown).
    std::vector<SyncAmGroupRecord> stored;
    ret = cfg_db_query_all_am_groups(&stored);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "cfg_db_query_all_am_groups error.");
        return ret;
    }
    PendingRecord pending;
    ret = set_pending_read(SET_PENDING_AM_GROUP, pending);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "sync_set_am_group not read, the kernel is left alone");
        return ret;
    }
    // Makes sure pending[0] exists even when the stored record is empty.
    pending.resize(1);
    std::vector<SyncAmGroupRecord> known = am_group_known(stored, pending[0]);
    // The new pending set is written before the kernel is changed, so a later failure of the table
    // update still leaves a record of what the kernel holds beyond the table.
    const PendingRecord next{am_group_pending(known, groups, pending[0])};
    // Writes only when the set changed, which saves a write on most passes.
    if (next != pending) {
        ret = set_pending_write(SET_PENDING_AM_GROUP, next);
        if (ret != 0) {
            TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "sync_set_am_group not written, the kernel is left alone");
            return ret;
        }
    }
    TZ_LOG(LOG_DEBUG, 0, "Update_alarm_group start.");
    ret = otzsyncscmgr.Syncam_group(groups, std::move(known));
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "Syncam_group error.");
        return ret;
    }
    // The table is updated after the kernel has taken the groups, and the stored version only
    // after the table.
    ret = cfg_db_update_am_group(groups);
    if (ret != 0) {
        // The version stays, so that the next pass rewrites the table.
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "cfg_db_update_am_group error.");
        return ret;
    }
    ret = cfg_db_modify_version_by_moduletype(MODULE_AM_GROUP, centre);
    if (ret != 0) {
        TZ_LOG(LOG_ERROR, static_cast<int32_t>(ret), "alarm-group version not stored, stays at %u", local);
        return ret;
    }
    TZ_LOG(LOG_DEBUG, 0, "cfg_db_modify_version_by_moduletype MODULE_AM_GROUP nCCAlarmGroupVersion : %u.", centre);
    // The pending set is removed only once the table and version have both been stored, and only
    // when it held entries.
    if (!next[0].empty()) {
        ret = set_pending_clear(SET_PENDING_AM_GROUP);
        if (ret != 0) TZ_LOG(LOG_WARN, static_cast<int32_t>(ret), "sync_set_am_group not removed");
    }
    return 0;
}
