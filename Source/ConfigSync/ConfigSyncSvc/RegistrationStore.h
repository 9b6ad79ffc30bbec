// What start-up keeps of a successful registration.
#pragma once

#include "ConfigSync/ConfigSyncSvc/CcStartup.h"

// Takes the registered id as the node's id (g_nDataNodeID) and writes the centre's
// answer into the server configuration: identity, redundancy pair, its enable flag
// (set when a backup address came back) and the local gateway.
void store_registration(const DataNodeInfo& answer);
