// A link-monitor worker: its own thread runs a monitoring pass over its links every
// interval, counted on a steady clock from the start of the previous pass. A wake-up
// (a request lost its link) brings the next pass forward, to no sooner than a second
// after the start of the previous one.
#pragma once

#include "Common/LinkMonitor/SharedConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tz5::utility {

class BindObject {
public:
    explicit BindObject(std::chrono::milliseconds interval);
    ~BindObject();  // stops and joins the thread, if it runs
    BindObject(const BindObject&) = delete;
    BindObject& operator=(const BindObject&) = delete;

    // The thread's body: passes until stop_thread.
    void run();
    // One monitoring pass: tests and reconnects each link; with a backup, heartbeats the
    // active side and moves the active mark when the heartbeat fails.
    void check_links();

    // Tests one side and reconnects it when it is down; a failed reconnect waits for the
    // next pass.
    static void ensure_connected(SharedConnection& c, LinkSide side);
    // One heartbeat exchange on h; the value is set only on 0. The caller holds the
    // side's exchange lock.
    static int heartbeat(netclient_t h, int32_t& value, int32_t timeout);

    void set_interval(int32_t seconds);
    void set_interval(std::chrono::milliseconds interval);

    void add_link(SharedConnection* c);
    void remove_link(SharedConnection* c);
    size_t load();
    // Starts the thread unless it runs; its first pass starts at once.
    void start_thread();
    // Wakes the thread out of its wait and joins it; a pass in progress is finished.
    void stop_thread();
    // Asks for a pass soon; a link that keeps failing is still tried at most once per
    // kMinPassSpacing (or per interval, when that is shorter).
    void wake();
    bool has_thread();

    uint64_t passes() const { return passes_.load(); }

    static constexpr std::chrono::milliseconds kMinPassSpacing{1000};

private:
    // Shared for a whole pass, exclusive to add or remove a link.
    std::shared_mutex worker_lock_;
    std::map<SharedConnection*, bool> links_;
    std::mutex thread_lock_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<int64_t> interval_ms_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    bool wake_requested_ = false;
    std::atomic<uint64_t> passes_{0};
};

}  // namespace tz5::utility
