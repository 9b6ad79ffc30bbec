// The service's config-centre client as start-up sees it.
#pragma once

#include "ConfigSync/ConfigSyncSvc/CcStartup.h"

// Until the config-centre client joins the build, no centre is ever reachable: start-up
// keeps retrying the connection until a stop is requested.
class ServiceCcClient : public CcStartupClient {
public:
    void create(const CcConnectParam& param) override;
    void destroy() override;
    int32_t connect_result() override;
    uint32_t max_tag_id(uint32_t node_id) override;
    void set_timeout(int32_t seconds) override;
    int32_t register_node(const CcNodeKey& key, CcNodeAnswer* answer) override;
    void sleep_ms(unsigned milliseconds) override;
};
