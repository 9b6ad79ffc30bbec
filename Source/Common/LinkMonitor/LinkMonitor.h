// Hands links to workers and starts a worker's thread with its first link.
#pragma once

#include "Common/LinkMonitor/BindObject.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class LinkMonitor {
public:
    // `workers` of at least 1; `start_threads` false leaves every pass to the caller
    // (check_all_links), for tests that drive passes themselves.
    LinkMonitor(unsigned workers, std::chrono::milliseconds interval, bool start_threads = true);
    ~LinkMonitor();  // stops the workers' threads
    LinkMonitor(const LinkMonitor&) = delete;
    LinkMonitor& operator=(const LinkMonitor&) = delete;

    void register_link(SharedConnection* c);
    void unregister_link(SharedConnection* c);
    void set_interval(int32_t seconds);
    void stop_main_worker();
    // A link was lost: every worker makes its next pass soon (BindObject::wake). Takes
    // only the workers' wake-up locks, none that a pass or a request holds.
    void wake();

    // One pass of every worker on the calling thread.
    void check_all_links();
    tz5::utility::BindObject& main_worker() { return main_worker_; }

private:
    tz5::utility::BindObject& choose_worker();  // under the monitor lock

    std::mutex monitor_lock_;
    tz5::utility::BindObject main_worker_;
    std::vector<std::unique_ptr<tz5::utility::BindObject>> further_workers_;
    std::chrono::milliseconds interval_;
    bool start_threads_;
    std::map<SharedConnection*, tz5::utility::BindObject*> link_workers_;
};
