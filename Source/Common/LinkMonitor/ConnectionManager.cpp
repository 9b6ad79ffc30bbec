/*
 * Shares one SharedConnection per main-side host and port. table_ owns the connections and refs_
 * counts their users. acquire_connection returns an existing entry or opens and registers a new
 * one, and release_connection decrements the count and closes the connection when the last user
 * leaves. All of this is under manager_lock_. SingletonHolder creates one process-wide manager on
 * first use.
 */
#include "Common/LinkMonitor/ConnectionManager.h"

#include "Common/LinkMonitor/Heartbeat.h"

namespace {

int connect_side(SharedConnection& c, LinkSide side) {
    // Connects straight into the side's stored handle.
    return netclient_connect(&c.handle(side), c.host(side).c_str(), c.port(side), c.param.connect_timeout);
}

bool probe_says_active(SharedConnection& c, LinkSide side, int32_t* result) {
    std::lock_guard exchange(c.exchange_lock(side));
    int32_t value = 0;
    *result = probe_active(c.handle(side), value, c.param.connect_timeout);
    return *result == 0 && value == 1;
}

// Connects both sides of a new connection and finds the active one; the result rule:
// usable when the backup connected, or when the main side connected and answered its
// probe with any value.
int32_t open_connection(SharedConnection& c) {
    std::unique_lock lock(c.link_lock);
    const int rm = connect_side(c, LinkSide::main);
    // Without a backup the result is the main connect code, and the active marks are left
    // untouched.
    if (!c.has_backup) return rm;
    const int rb = connect_side(c, LinkSide::backup);
    c.main_active = 0;
    c.backup_active = 0;
    int32_t x = rm;
    if (rm != 0) {
        if (rb == 0) c.backup_active = 1;
    } else if (probe_says_active(c, LinkSide::main, &x)) {
        c.main_active = 1;
    } else if (rb == 0 && probe_says_active(c, LinkSide::backup, &x)) {
        c.backup_active = 1;
    }
    // Worked cases: if main connects and answers 1, x is 0, giving 0. If main fails and the backup
    // connects, rb is 0, giving 0. If both fail, the result is the main connect code. If main
    // connects, its probe errs with 5 and the backup failed, the result is 5.
    return x != 0 && rb != 0 ? x : 0;
}

void close_connection(SharedConnection& c) {
    std::unique_lock lock(c.link_lock);
    netclient_disconnect(c.main_handle);
    netclient_disconnect(c.backup_handle);
    c.main_handle = nullptr;
    c.backup_handle = nullptr;
}

}  // namespace

ConnectionManager::ConnectionManager(unsigned workers, std::chrono::milliseconds interval, bool start_threads)
    : monitor_(workers == 0 ? 1 : workers, interval, start_threads) {}

ConnectionManager::~ConnectionManager() {
    std::lock_guard lock(manager_lock_);
    for (auto& [key, c] : table_) {
        // Each connection is taken off the monitor before its handles are closed.
        monitor_.unregister_link(c.get());
        close_connection(*c);
    }
}

SharedConnection* ConnectionManager::acquire_connection(const CcConnectParam& p, int32_t& result) {
    result = 0;
    const HostPortKey key = main_side_key(p);
    std::lock_guard lock(manager_lock_);
    if (const auto it = table_.find(key); it != table_.end()) {
        // A hit ignores the new parameters apart from the key and reports 0 whatever the link's
        // state.
        ++refs_[it->second.get()];
        return it->second.get();
    }
    auto c = std::make_unique<SharedConnection>(p);
    // The connection is tabled and registered even when this result is non-zero.
    result = open_connection(*c);
    SharedConnection* const raw = c.get();
    table_.emplace(key, std::move(c));
    refs_[raw] = 1;
    monitor_.register_link(raw);
    return raw;
}

void ConnectionManager::release_connection(SharedConnection* c) {
    if (c == nullptr) return;
    // The key is rebuilt from the connection's own parameters, so it matches the one used at
    // acquire time.
    const HostPortKey key = main_side_key(c->param);
    std::lock_guard lock(manager_lock_);
    const auto it = table_.find(key);
    if (it == table_.end()) {
        monitor_.unregister_link(c);
        return;
    }
    // A different connection stored under the same key is left alone.
    if (it->second.get() != c) return;
    // A count of 1, or none at all, falls through to the full close.
    if (const auto count = refs_.find(c); count != refs_.end() && count->second > 1) {
        --count->second;
        return;
    }
    monitor_.unregister_link(c);
    refs_.erase(c);
    close_connection(*c);
    // Erasing destroys the connection, so `c` must not be used after this.
    table_.erase(it);
}

void SingletonHolder::create_instance(unsigned workers, unsigned interval_s) {
    std::unique_lock lock(holder_lock_);
    // Only the first call takes effect; later arguments are ignored.
    if (manager_ == nullptr)
        manager_ = new ConnectionManager(workers == 0 ? 1 : workers,
                                         std::chrono::seconds(interval_s == 0 ? 30 : interval_s));
}

ConnectionManager* SingletonHolder::get_instance() {
    std::unique_lock lock(holder_lock_);
    // Without create_instance, the defaults are one worker and a 30-second interval.
    if (manager_ == nullptr) manager_ = new ConnectionManager(1, std::chrono::seconds(30));
    return manager_;
}

SingletonHolder* g_pSingletonHolder = nullptr;

SingletonHolder* get_singleton_holder() {
    // Made once and kept to the end of the process, like the manager it holds.
    static SingletonHolder* const holder = g_pSingletonHolder = new SingletonHolder;
    return holder;
}
