// A configuration centre for tests: serves a data set over the sync protocol
// (proto_class 1, commands 0-5) and answers the heartbeat (class 0, 451) on
// 127.0.0.1, one thread per link. Faults can be injected per request; links
// can be closed; the peer can go down and come back up on the same port and
// play main or backup. Thread-safe; stop() (or destruction) ends cleanly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "CcPeer/CcPeerAnswer.h"
#include "CcPeer/CcPeerCentre.h"
#include "CcPeer/CcPeerFaults.h"
#include "CcPeer/CcPeerLog.h"
#include "CcPeer/CcPeerSocket.h"

namespace ccpeer {

struct CcPeerOptions {
    uint16_t port = 0;              // 0: an ephemeral port, kept across stop/start
    Role role = Role::Main;
    uint16_t partner_port = 0;      // the other side's port, told at registration
    size_t max_links = 16;          // further clients are closed at once
    uint32_t max_request_body = 1u << 20;
    bool strict_node = false;       // refuse requests for an unknown node id
};

class CcPeer {
public:
    explicit CcPeer(std::shared_ptr<CcPeerCentre> centre, CcPeerOptions options = {});
    explicit CcPeer(CcPeerDataSet data = {}, CcPeerOptions options = {});
    ~CcPeer();
    CcPeer(const CcPeer&) = delete;
    CcPeer& operator=(const CcPeer&) = delete;

    // Listens (again) on the port; false when it cannot be bound.
    bool start();
    // Stops listening and closes every link ("down"); start() brings it back.
    void stop();
    bool listening() const;
    uint16_t port() const { return port_.load(); }

    // A main peer answers heartbeats with 1 (active). A backup answers 0, or 1
    // while it has taken over: another peer of its centre plays main and none
    // of those is listening. set_active overrides both until the next set_role.
    void set_role(Role role);
    Role role() const { return side_->role.load(); }
    void set_active(bool active) { active_override_.store(active ? 1 : 0); }
    bool active() const;
    void set_partner_port(uint16_t port) { partner_port_.store(port); }

    bool add_fault(const FaultRule& rule) { return faults_.add(rule); }
    void clear_faults() { faults_.clear(); }
    // Closes every open link now; the listener stays.
    void close_links();
    size_t link_count() const;

    CcPeerCentre& centre() { return *centre_; }
    std::shared_ptr<CcPeerCentre> shared_centre() const { return centre_; }

    PeerStats stats() const { return log_.snapshot(); }
    void reset_stats() { log_.reset(); }
    bool wait_for(const std::function<bool(const PeerStats&)>& pred,
                  std::chrono::milliseconds timeout) const {
        return log_.wait_for(pred, timeout);
    }
    bool wait_for_count(int32_t proto_class, int32_t cmd, uint64_t n,
                        std::chrono::milliseconds timeout) const;

private:
    struct Link {
        Fd fd;
        std::mutex mu;
        bool open = true;      // fd still owned by the serving thread
        std::atomic<bool> closing{false};  // shut down from outside
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop(LoopbackListener* listener);
    void serve(Link& link);
    bool handle(Link& link, const RequestHead& head, const std::vector<uint8_t>& body);
    bool send(Link& link, const std::vector<uint8_t>& bytes, bool trickle = false);
    // Waits up to ms; false when the link or the peer is closing meanwhile.
    bool pause(Link& link, uint32_t ms);
    void shut(Link& link);
    void reap_done_links();  // under links_mu_
    AnswerContext context() const;

    const std::shared_ptr<CcPeerCentre> centre_;
    const CcPeerOptions options_;
    std::atomic<uint16_t> port_;
    const std::shared_ptr<PeerSide> side_;
    std::atomic<int> active_override_{-1};  // -1: none
    std::atomic<uint16_t> partner_port_;

    FaultPlan faults_;
    CcPeerLog log_;

    mutable std::mutex state_mu_;  // serialises start and stop
    std::unique_ptr<LoopbackListener> listener_;
    std::thread accept_thread_;

    mutable std::mutex links_mu_;
    std::list<std::unique_ptr<Link>> links_;

    std::mutex wake_mu_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under wake_mu_
};

}  // namespace ccpeer
