// Process-wide values set at start-up and read by several units.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>

class CcServerClient;

// 0 = run, 1 = a stop was requested. Written by the control thread and the signal handler.
extern std::atomic<uint32_t> g_nStopFlag;
extern uint32_t g_nDataNodeID;
extern int32_t g_nSyncPeriod;       // seconds
extern uint16_t g_nNetMgrPort;      // the kernel's port
extern CcServerClient* g_pCcServerClient;
extern boost::asio::io_context g_ioService;  // runs every timer handler on the I/O thread
