// The process-wide table of shared connections, one per centre endpoint (main host
// and port), reference-counted by the clients that hold them.
#pragma once

#include "Common/LinkMonitor/LinkMonitor.h"
#include "Common/LinkMonitor/SharedConnection.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class ConnectionManager {
public:
    ConnectionManager(unsigned workers, std::chrono::milliseconds interval, bool start_threads = true);
    ~ConnectionManager();  // closes what is left; the process-wide one is never destroyed

    // The connection of p's main endpoint, opened when new. `result` is 0 when the
    // connection is usable, else the connect or probe failure; the connection is handed
    // out either way and the monitor keeps reconnecting it.
    SharedConnection* acquire_connection(const CcConnectParam& p, int32_t& result);
    // Drops one reference; the last closes and frees the connection.
    void release_connection(SharedConnection* c);

    LinkMonitor& monitor() { return monitor_; }

private:
    LinkMonitor monitor_;
    std::mutex manager_lock_;
    std::map<HostPortKey, std::unique_ptr<SharedConnection>> table_;
    std::map<SharedConnection*, unsigned> refs_;
};

// Owns the process's one connection manager, made on first use.
class SingletonHolder {
public:
    // Makes the manager when none exists: `workers` (0 = 1), `interval_s` (0 = 30).
    void create_instance(unsigned workers, unsigned interval_s);
    ConnectionManager* get_instance();

private:
    std::shared_mutex holder_lock_;
    ConnectionManager* manager_ = nullptr;  // never freed: its workers run to the end
};

extern SingletonHolder* g_pSingletonHolder;
SingletonHolder* get_singleton_holder();
