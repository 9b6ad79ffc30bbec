// Start-up's view of the service's config-centre client, g_pCcServerClient.
#pragma once

#include "ConfigSync/ConfigSyncSvc/CcStartup.h"

class ServiceCcClient : public CcStartupClient {
public:
    void create(const CcConnectParam& param) override;  // into g_pCcServerClient
    void destroy() override;                            // deletes it, leaves null
    int32_t connect_result() override;
    uint32_t max_tag_id(uint32_t node_id) override;
    void set_timeout(int32_t seconds) override;
    int32_t register_node(const DataNodeKeyInfo& key, DataNodeInfo* answer) override;
    void sleep_ms(unsigned milliseconds) override;
};
