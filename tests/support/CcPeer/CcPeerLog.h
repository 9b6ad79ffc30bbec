// What clients sent the peer: counts per command, the range reports, the last
// registration and a bounded list of recent requests. Thread-safe; the waits
// let tests block until a request has arrived instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CcPeer/CcPeerDataSet.h"

namespace ccpeer {

struct RangeReport {
    int32_t range_type = 0;
    uint32_t supremum = 0;
    uint32_t interval_first = 0;
    uint32_t interval_second = 0;
    std::vector<uint32_t> specify;
    int32_t datanodeid = 0;
};

struct RegistrationKey {
    std::string ip;
    std::string host_name;
    uint32_t tag_num = 0;
};

struct RequestEntry {
    int32_t proto_class = 0;
    int32_t cmd = 0;
    int32_t val = 0;                      // the client's time-out
    std::optional<QueryCondition> query;  // command 0
    std::optional<int32_t> module;        // command 2
    size_t items = 0;                     // items answered (command 0)
    int32_t result = 0;                   // val of the reply
    std::string fault;                    // injected fault, if any
};

struct PeerStats {
    static constexpr size_t kMaxKept = 1024;

    uint64_t requests = 0;  // whole request frames read
    std::map<std::pair<int32_t, int32_t>, uint64_t> per_command;  // (class, cmd)
    uint64_t framing_errors = 0;  // request frames that could not be read
    uint64_t connections_accepted = 0;
    uint64_t connections_refused = 0;  // over the connection limit
    std::vector<RangeReport> ranges;   // the last kMaxKept range reports
    std::optional<RegistrationKey> last_registration;
    std::deque<RequestEntry> recent;   // the last kMaxKept requests

    uint64_t count(int32_t proto_class, int32_t cmd) const;
    uint64_t sync_count(int32_t cmd) const { return count(1, cmd); }
    uint64_t heartbeats() const { return count(0, 451); }
    std::optional<RangeReport> last_range() const;
    // One line per command and the last range report, for the control channel.
    std::string summary() const;
};

class CcPeerLog {
public:
    void record(const RequestEntry& entry);
    void record_range(const RangeReport& report);
    void record_registration(const RegistrationKey& key);
    void record_framing_error();
    void record_connection(bool accepted);
    PeerStats snapshot() const;
    void reset();
    // Waits until pred holds for the stats or the time runs out.
    bool wait_for(const std::function<bool(const PeerStats&)>& pred,
                  std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    PeerStats stats_;
};

}  // namespace ccpeer
