/*
 * Accumulates what the peer saw in one PeerStats under one mutex. Each record_* call updates it
 * under the lock and, after unlocking, notifies a condition variable so that wait_for re-checks
 * its predicate. snapshot returns a full copy, and reset clears everything at once.
 */
#include "CcPeer/CcPeerLog.h"

#include <sstream>

namespace ccpeer {

uint64_t PeerStats::count(int32_t proto_class, int32_t cmd) const {
    // A (class, cmd) pair that was never seen counts as 0.
    auto it = per_command.find({proto_class, cmd});
    return it == per_command.end() ? 0 : it->second;
}

std::optional<RangeReport> PeerStats::last_range() const {
    if (ranges.empty()) return std::nullopt;
    return ranges.back();
}

std::string PeerStats::summary() const {
    std::ostringstream out;
    out << "requests=" << requests << " framing_errors=" << framing_errors
        << " connections=" << connections_accepted << " refused=" << connections_refused;
    // per_command is a std::map, so the pairs print in ascending (class, cmd) order.
    for (const auto& [key, n] : per_command) out << " " << key.first << ":" << key.second << "=" << n;
    if (auto range = last_range())
        out << " last_range=" << range->range_type << ":" << range->interval_first << "-"
            << range->interval_second << "@" << range->datanodeid;
    return out.str();
}

void CcPeerLog::record(const RequestEntry& entry) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.requests;
        ++stats_.per_command[{entry.proto_class, entry.cmd}];
        stats_.recent.push_back(entry);
        // Once past kMaxKept entries the oldest is dropped, so each list holds the most recent
        // 1024.
        if (stats_.recent.size() > PeerStats::kMaxKept) stats_.recent.pop_front();
    }
    // Notifying after the lock is released keeps woken waiters from blocking on mu_ at once.
    changed_.notify_all();
}

void CcPeerLog::record_range(const RangeReport& report) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stats_.ranges.push_back(report);
        if (stats_.ranges.size() > PeerStats::kMaxKept) stats_.ranges.erase(stats_.ranges.begin());
    }
    changed_.notify_all();
}

void CcPeerLog::record_registration(const RegistrationKey& key) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stats_.last_registration = key;
    }
    changed_.notify_all();
}

void CcPeerLog::record_framing_error() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.framing_errors;
    }
    changed_.notify_all();
}

void CcPeerLog::record_connection(bool accepted) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++(accepted ? stats_.connections_accepted : stats_.connections_refused);
    }
    changed_.notify_all();
}

PeerStats CcPeerLog::snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
}

void CcPeerLog::reset() {
    std::lock_guard<std::mutex> lock(mu_);
    // reset does not notify, so a waiter sees the cleared stats only at the next record call or at
    // its timeout.
    stats_ = PeerStats{};
}

bool CcPeerLog::wait_for(const std::function<bool(const PeerStats&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked before any wait, so it returns true at once if it already holds. It
    // runs with mu_ held, so pred must not call back into this log, or it deadlocks. At timeout
    // the result is pred's final value.
    return changed_.wait_for(lock, timeout, [&] { return pred(stats_); });
}

}  // namespace ccpeer
