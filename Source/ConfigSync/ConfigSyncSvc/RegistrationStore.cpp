/*
 * Keeps a successful registration: the global node id is set first, then the identity, redundancy
 * addresses and local gateway go into the server configuration.
 */
#include "ConfigSync/ConfigSyncSvc/RegistrationStore.h"

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "Platform/tzServerCfg/tzServerCfg.h"

void store_registration(const DataNodeInfo& answer) {
    TZ_LOG(LOG_INFO, 0, "Registered data node id %u, address %s:%d", answer.id, answer.address.c_str(), answer.port);
    g_nDataNodeID = answer.id;
    ServerCfgRegistration values;
    values.identity = answer.id;
    values.ry_hostip = answer.address;
    values.ry_hostport = answer.port;
    values.ry_backip = answer.bak_address;
    values.ry_backport = answer.bak_port;
    // Redundancy is enabled only when a non-empty backup address came back; the backup address and
    // port are written either way.
    values.enable_ry = answer.bak_address.empty() ? 0 : 1;
    servercfg_set_registration(values);  // one save: a failure is logged once
    servercfg_set_ry_local_gateway(answer.desc);
}
