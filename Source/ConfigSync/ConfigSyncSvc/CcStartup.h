// Start-up's two loops with the configuration centre: connect until the client is
// connected, then register the data node until the centre accepts it. Both end early
// on a stop request. They reach the client through CcStartupClient, so the service's
// client and a test double fit alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Common/CcClient/SyncRequests.h"
#include "Common/HostAddr/HostAddr.h"

class CcStartupClient {
public:
    virtual ~CcStartupClient() = default;
    virtual void create(const CcConnectParam& param) = 0;  // the previous client is gone
    virtual void destroy() = 0;
    virtual int32_t connect_result() = 0;                  // 0 = connected
    virtual uint32_t max_tag_id(uint32_t node_id) = 0;     // 0 when the centre gave none
    virtual void set_timeout(int32_t seconds) = 0;
    virtual int32_t register_node(const DataNodeKeyInfo& key, DataNodeInfo* answer) = 0;
    virtual void sleep_ms(unsigned milliseconds) = 0;
};

constexpr unsigned kConnectRetryMs = 500;
constexpr unsigned kRegisterRetryMs = 1000;

// Leaves a client in place on every way out, connected or not, so that registration
// and the scheduler never meet a deleted one. Returns the last connect result.
int32_t connect_config_centre(CcStartupClient& client, const CcConnectParam& param,
                              const std::atomic<uint32_t>& stop_flag, uint32_t node_id);

// 0 with *answer filled, or the last refusal once a stop was requested.
int32_t register_data_node(CcStartupClient& client, const DataNodeKeyInfo& key, const std::atomic<uint32_t>& stop_flag,
                           DataNodeInfo* answer);
