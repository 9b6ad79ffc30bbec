/*
 * The link-monitor worker. run loops over passes and waits on wake_ between them, with timing
 * taken from a steady clock. check_links walks links_ under worker_lock_ held shared, so add_link
 * and remove_link wait for a pass to end. Within a connection, link_lock is held shared for tests
 * and heartbeats and exclusively for reconnects and mark changes. Each side's exchange lock is
 * always taken after link_lock, which keeps exchanges on one handle from overlapping.
 */
#include "Common/LinkMonitor/BindObject.h"

#include "Common/LinkMonitor/Heartbeat.h"

#include <algorithm>

namespace tz5::utility {

namespace {

// One heartbeat on a side, under the link lock held shared and the side's exchange lock.
bool side_answers_active(SharedConnection& c, LinkSide side) {
    std::shared_lock lock(c.link_lock);
    std::lock_guard exchange(c.exchange_lock(side));
    int32_t value = 0;
    const int rc = BindObject::heartbeat(c.handle(side), value, c.param.connect_timeout);
    // Only a successful exchange that answers 1 counts as active; any other value or error counts
    // as inactive.
    return rc == 0 && value == 1;
}

void set_marks(SharedConnection& c, uint8_t main, uint8_t backup) {
    std::unique_lock lock(c.link_lock);
    c.main_active = main;
    c.backup_active = backup;
}

}  // namespace

BindObject::BindObject(std::chrono::milliseconds interval) { set_interval(interval); }

BindObject::~BindObject() { stop_thread(); }

void BindObject::set_interval(int32_t seconds) { set_interval(std::chrono::seconds(seconds)); }

void BindObject::set_interval(std::chrono::milliseconds interval) {
    // A zero interval would spin; one second is the shortest the service knows.
    interval_ms_.store(interval.count() > 0 ? interval.count() : 1000);
}

void BindObject::run() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        {
            std::lock_guard lock(wake_mutex_);
            if (stop_requested_) return;
            wake_requested_ = false;  // a wake-up during the pass asks for another
        }
        const auto started = Clock::now();
        const std::chrono::milliseconds interval(interval_ms_.load());
        check_links();
        std::unique_lock lock(wake_mutex_);
        // With a 30 s interval the thread sleeps until 30 s after the pass began, unless stop or
        // wake cuts the wait short.
        wake_.wait_until(lock, started + interval, [this] { return stop_requested_ || wake_requested_; });
        if (wake_requested_)
            wake_.wait_until(lock, started + std::min(interval, kMinPassSpacing), [this] { return stop_requested_; });
    }
}

void BindObject::check_links() {
    // Held for the whole pass, so a link cannot be removed while it is being checked.
    std::shared_lock pass(worker_lock_);
    for (const auto& entry : links_) {
        SharedConnection& c = *entry.first;
        if (!c.has_backup) {
            ensure_connected(c, LinkSide::main);
            continue;
        }
        // Only the active side is heartbeated; with neither marked, the backup is asked.
        // A failed heartbeat hands the mark to the other side, which is then ensured.
        uint8_t main_active;
        {
            std::shared_lock lock(c.link_lock);
            main_active = c.main_active;
        }
        // With main_active 0 the backup is asked; if it fails, main gets the mark and is
        // reconnected if down.
        const LinkSide asked = main_active ? LinkSide::main : LinkSide::backup;
        const LinkSide other = main_active ? LinkSide::backup : LinkSide::main;
        ensure_connected(c, asked);
        if (side_answers_active(c, asked)) {
            set_marks(c, asked == LinkSide::main, asked == LinkSide::backup);
        } else {
            set_marks(c, other == LinkSide::main, other == LinkSide::backup);
            ensure_connected(c, other);
        }
    }
    // Counted only after a full pass over every link.
    ++passes_;
}

void BindObject::ensure_connected(SharedConnection& c, LinkSide side) {
    {
        std::shared_lock lock(c.link_lock);
        std::lock_guard exchange(c.exchange_lock(side));
        uint8_t status = 0;
        const int t = netclient_test_connection(c.handle(side), &status, c.param.connect_timeout);
        // A test error, or a zero status, both fall through to a full reconnect.
        if (t == 0 && status != 0) return;
    }
    // The shared hold is released above: a shared lock is never upgraded in place.
    std::unique_lock lock(c.link_lock);
    netclient_t& h = c.handle(side);
    netclient_disconnect(h);
    h = nullptr;
    netclient_connect(&h, c.host(side).c_str(), c.port(side), c.param.connect_timeout);
}

int BindObject::heartbeat(netclient_t h, int32_t& value, int32_t timeout) {
    return probe_active(h, value, timeout);
}

void BindObject::add_link(SharedConnection* c) {
    std::unique_lock lock(worker_lock_);
    // Adding the same connection again keeps a single entry.
    links_[c] = true;
}

void BindObject::remove_link(SharedConnection* c) {
    std::unique_lock lock(worker_lock_);
    links_.erase(c);
}

size_t BindObject::load() {
    std::shared_lock lock(worker_lock_);
    return links_.size();
}

void BindObject::start_thread() {
    std::lock_guard lock(thread_lock_);
    if (thread_) return;
    {
        std::lock_guard wake(wake_mutex_);
        // The flag is reset so that a thread stopped earlier can be started again.
        stop_requested_ = false;
    }
    thread_ = std::make_unique<std::thread>([this] { run(); });
}

void BindObject::stop_thread() {
    std::lock_guard lock(thread_lock_);
    if (!thread_) return;
    {
        std::lock_guard wake(wake_mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    // The join happens with thread_lock_ held, so has_thread and start_thread wait until the
    // thread has ended.
    thread_->join();
    thread_.reset();
}

void BindObject::wake() {
    {
        std::lock_guard wake(wake_mutex_);
        wake_requested_ = true;
    }
    wake_.notify_all();
}

bool BindObject::has_thread() {
    std::lock_guard lock(thread_lock_);
    return thread_ != nullptr;
}

}  // namespace tz5::utility
