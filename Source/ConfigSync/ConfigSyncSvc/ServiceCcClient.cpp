/*
 * Manages the lifetime of the global centre client for start-up: create replaces it, destroy
 * deletes it, and interrupt cuts off its requests. lifetime_lock_ guards only the pointer swap and
 * the interrupted_ flag, so a client created after a stop starts out interrupted. StopInterrupter
 * runs a thread that waits for the exit event and then calls interrupt.
 */
#include "ConfigSync/ConfigSyncSvc/ServiceCcClient.h"

#include "Common/CcClient/CcServerClient.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

#include <memory>

// Connecting and closing happen outside the lock, so that a stop never waits for them.
void ServiceCcClient::create(const CcConnectParam& param) {
    // The old client is deleted before the new one is built.
    destroy();
    auto fresh = std::make_unique<CcServerClient>(param);
    std::lock_guard lock(lifetime_lock_);
    // The flag is checked under the lock, so an interrupt that lands between construction and
    // publication is not lost.
    if (interrupted_) fresh->interrupt();
    g_pCcServerClient = fresh.release();
}

void ServiceCcClient::destroy() {
    std::unique_ptr<CcServerClient> old;
    {
        std::lock_guard lock(lifetime_lock_);
        // The old client is deleted when old leaves scope, after the lock is released.
        old.reset(g_pCcServerClient);
        g_pCcServerClient = nullptr;
    }
}

void ServiceCcClient::interrupt() {
    std::lock_guard lock(lifetime_lock_);
    interrupted_ = true;
    if (g_pCcServerClient != nullptr) g_pCcServerClient->interrupt();
}

int32_t ServiceCcClient::connect_result() {
    // These readers use the pointer without taking the lock.
    return g_pCcServerClient != nullptr ? g_pCcServerClient->get_connect_result() : ERR_NO_CONNECTION;
}

uint32_t ServiceCcClient::max_tag_id(uint32_t node_id) {
    uint32_t max_tag_id = 0;
    // Returns 0 when there is no client.
    if (g_pCcServerClient != nullptr) g_pCcServerClient->impl()->get_max_tag_id(static_cast<int32_t>(node_id), max_tag_id);
    return max_tag_id;
}

void ServiceCcClient::set_timeout(int32_t seconds) {
    if (g_pCcServerClient != nullptr) g_pCcServerClient->set_timeout(seconds);
}

int32_t ServiceCcClient::register_node(const DataNodeKeyInfo& key, DataNodeInfo* answer) {
    if (g_pCcServerClient == nullptr) return ERR_NO_CONNECTION;
    return g_pCcServerClient->impl()->reg_datanode(key, *answer);
}

void ServiceCcClient::sleep_ms(unsigned milliseconds) { os_sleep(milliseconds); }

StopInterrupter::StopInterrupter(ServiceCcClient& client, os_event_t exit_event)
    : thread_([&client, exit_event] {
          // The thread waits on the exit event with no time limit, and the destructor joins it, so
          // the event must be set before the interrupter is destroyed or the destructor blocks.
          os_event_wait(exit_event, -1);
          client.interrupt();
      }) {}

StopInterrupter::~StopInterrupter() { wait(); }

void StopInterrupter::wait() {
    if (thread_.joinable()) thread_.join();
}
