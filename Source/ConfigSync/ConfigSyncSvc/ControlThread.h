// The control thread: turns "q" on the console, the stop message on the channel and
// a stop request of the service manager into the exit event that main waits on.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Platform/tzOS/tzOS.h"
#include "Platform/tzProcComm/tzProcComm.h"

// Set by main before the control thread starts.
extern os_event_t g_eventExit;
extern proccomm_t g_hProcComm;
extern proccomm_reg_t g_hProcCommReg;

// What the control loop polls; the service's own is the console and the channel.
class ControlInputs {
public:
    virtual ~ControlInputs() = default;
    virtual bool key_waiting() = 0;
    virtual int read_key() = 0;
    // As processmsg_server_recv_no_block: 0 with *value = 0 when nothing waited.
    virtual int receive(int32_t* value) = 0;
    virtual void pause() = 0;  // between two polls
};

void print_banner(FILE* out);

// Prints the banner and polls until a stop; sets exit_event before it returns, and
// leaves stop_flag non-zero.
void run_control(ControlInputs& inputs, std::atomic<uint32_t>& stop_flag, os_event_t exit_event, FILE* out);

// Thread body: the console, g_hProcCommReg every 100 ms, g_nStopFlag, g_eventExit, stdout.
unsigned thread_control(void* arg);
