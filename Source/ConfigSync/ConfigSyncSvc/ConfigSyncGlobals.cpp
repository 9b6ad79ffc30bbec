/*
 * Defines the process-wide values with their start-up defaults; the sync period starts at 30
 * seconds.
 */
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

std::atomic<uint32_t> g_nStopFlag{0};
uint32_t g_nDataNodeID = 0;
int32_t g_nSyncPeriod = 30;
uint16_t g_nNetMgrPort = 0;
CcServerClient* g_pCcServerClient = nullptr;
boost::asio::io_context g_ioService;
