/*
 * Spreads links over a main worker and workers minus one further workers (none for 0 or 1), and
 * records each link's worker so that unregistering reaches the one holding it. Registering,
 * unregistering, interval changes and stopping the main worker are serialised by monitor_lock_,
 * while wake and check_all_links reach every worker without taking it.
 */
#include "Common/LinkMonitor/LinkMonitor.h"

using tz5::utility::BindObject;

LinkMonitor::LinkMonitor(unsigned workers, std::chrono::milliseconds interval, bool start_threads)
    : main_worker_(interval), interval_(interval), start_threads_(start_threads) {
    for (unsigned i = 1; i < workers; ++i) further_workers_.push_back(std::make_unique<BindObject>(interval));
}

LinkMonitor::~LinkMonitor() {
    main_worker_.stop_thread();
    for (auto& w : further_workers_) w->stop_thread();
}

BindObject& LinkMonitor::choose_worker() {
    if (further_workers_.empty()) return main_worker_;
    const size_t main_load = main_worker_.load();
    BindObject& last = *further_workers_.back();
    const size_t last_load = last.load();
    // With one further worker, that worker is chosen only when it is strictly lighter than the
    // main one.
    if (further_workers_.size() == 1) return last_load < main_load ? last : main_worker_;
    // Loads main 3 and further 2 and 1: the last (1) is lighter than main, and 2 is above 1, so
    // the last is chosen. With main 1 and the last at 1, main wins.
    if (last_load >= main_load) return main_worker_;
    for (size_t i = 0; i + 1 < further_workers_.size(); ++i)
        if (further_workers_[i]->load() <= last_load) return *further_workers_[i];
    return last;
}

void LinkMonitor::register_link(SharedConnection* c) {
    if (c == nullptr) return;
    std::lock_guard lock(monitor_lock_);
    BindObject& w = choose_worker();
    w.add_link(c);
    link_workers_[c] = &w;
    if (start_threads_) w.start_thread();
}

void LinkMonitor::unregister_link(SharedConnection* c) {
    if (c == nullptr) return;
    std::lock_guard lock(monitor_lock_);
    // Waits for a pass in progress, so no pass sees the link once this returns.
    if (const auto it = link_workers_.find(c); it != link_workers_.end()) it->second->remove_link(c);
}

void LinkMonitor::set_interval(int32_t seconds) {
    std::lock_guard lock(monitor_lock_);
    main_worker_.set_interval(seconds);
    for (auto& w : further_workers_) w->set_interval(seconds);
}

void LinkMonitor::stop_main_worker() {
    std::lock_guard lock(monitor_lock_);
    main_worker_.stop_thread();
}

void LinkMonitor::wake() {
    // The workers are fixed at construction.
    main_worker_.wake();
    for (auto& w : further_workers_) w->wake();
}

void LinkMonitor::check_all_links() {
    main_worker_.check_links();
    for (auto& w : further_workers_) w->check_links();
}
