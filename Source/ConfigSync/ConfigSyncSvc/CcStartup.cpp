/*
 * Two retry loops run at start-up against the configuration centre, both through CcStartupClient,
 * and both end early once the stop flag is set.
 */
#include "ConfigSync/ConfigSyncSvc/CcStartup.h"

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

int32_t connect_config_centre(CcStartupClient& client, const CcConnectParam& param,
                              const std::atomic<uint32_t>& stop_flag, uint32_t node_id) {
    client.create(param);
    int32_t result = client.connect_result();
    while (result != 0) {
        TZ_LOG(LOG_ERROR, result, "connect cc %s:%d ,  %s:%d", param.ip.c_str(), param.port, param.back_ip.c_str(),
               param.back_port);
        // The client stays: what follows must find one, even unconnected.
        if (stop_flag != 0) break;
        client.destroy();
        // Each retry drops the client, waits 500 ms and builds a fresh one before checking again.
        client.sleep_ms(kConnectRetryMs);
        client.create(param);
        result = client.connect_result();
        // A centre that answers the tag-id request is reachable enough.
        const uint32_t max_tag_id = client.max_tag_id(node_id);
        // A non-zero tag id ends the loop whatever the connect result, and that result is still
        // what is returned.
        if (max_tag_id != 0) {
            TZ_LOG(LOG_ERROR, result, "nCCMaxTagID:%d", static_cast<int>(max_tag_id));
            break;
        }
    }
    return result;
}

int32_t register_data_node(CcStartupClient& client, const DataNodeKeyInfo& key,
                           const std::atomic<uint32_t>& stop_flag, DataNodeInfo* answer) {
    int32_t result = client.register_node(key, answer);
    while (result != 0) {
        TZ_LOG(LOG_ERROR, result, "Failed to regist data node.%s", key.host_name.c_str());
        if (stop_flag != 0) break;
        // Retries every 1000 ms with the same key and answer pointer until the centre returns 0.
        client.sleep_ms(kRegisterRetryMs);
        result = client.register_node(key, answer);
    }
    return result;
}
