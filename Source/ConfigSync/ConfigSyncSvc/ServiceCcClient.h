// Start-up's view of the service's config-centre client, g_pCcServerClient.
#pragma once

#include <mutex>
#include <thread>

#include "ConfigSync/ConfigSyncSvc/CcStartup.h"
#include "Platform/tzOS/tzOS.h"

class ServiceCcClient : public CcStartupClient {
public:
    void create(const CcConnectParam& param) override;  // into g_pCcServerClient
    void destroy() override;                            // deletes it, leaves null
    int32_t connect_result() override;
    uint32_t max_tag_id(uint32_t node_id) override;
    void set_timeout(int32_t seconds) override;
    int32_t register_node(const DataNodeKeyInfo& key, DataNodeInfo* answer) override;
    void sleep_ms(unsigned milliseconds) override;

    // From any thread, for a stop: the request in flight ends at once, and so does every
    // later one, of this client and of any created after it.
    void interrupt();

private:
    std::mutex lifetime_lock_;  // create and destroy against interrupt
    bool interrupted_ = false;
};

// Interrupts the client once the exit event is set, so that a stop never waits out a
// request in flight, in start-up's loops or in a pass.
class StopInterrupter {
public:
    StopInterrupter(ServiceCcClient& client, os_event_t exit_event);
    ~StopInterrupter();  // waits for the exit event
    StopInterrupter(const StopInterrupter&) = delete;
    StopInterrupter& operator=(const StopInterrupter&) = delete;

    // Returns once the exit event was set and the client interrupted.
    void wait();

private:
    std::thread thread_;
};
