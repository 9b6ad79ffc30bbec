// The service's control channel: thin wrappers over tzProcComm with the values the
// service passes, the stop message and the run states.
#pragma once

#include <cstdint>

#include "Platform/tzProcComm/tzProcComm.h"

enum : int32_t { PROCMSG_STOP = 1 };
enum : int32_t { RUN_STATE_STOPPED = 0, RUN_STATE_RUNNING = 2 };

// Opens the channel and registers on it; the first failure's code.
int processmsg_server_init(const char* name, proccomm_t* channel, proccomm_reg_t* reg);
// *value = the 4-byte message, 0 when none waited. -1 for a message of any other length.
int processmsg_server_recv_no_block(proccomm_reg_t reg, int32_t* value);
int processmsg_set_run_state(proccomm_t channel, int32_t state);
int processmsg_get_run_state(proccomm_t channel, int32_t* state);
// -1 when either handle is null.
int processmsg_server_release(proccomm_t channel, proccomm_reg_t reg);
// Takes every waiting message, then answers the last sender with 1.
int processmsg_drain_and_ack(proccomm_reg_t reg);
