/*
 * Wraps the process-communication calls with fixed queue and block sizes and a single registration
 * id used by both init and release. Messages are read and answered through the registration
 * handle, and the run state is an int32 at offset 0 of the channel's common block.
 */
#include "Common/ProcessMsg/ProcessMsg.h"

namespace {
constexpr int kServerMode = PROCCOMM_MODE_SERVER;
constexpr uint32_t kQueueSize = 4096;
constexpr uint32_t kBlockSize = 4096;
constexpr int kRegId = 1;
}  // namespace

int processmsg_server_init(const char* name, proccomm_t* channel, proccomm_reg_t* reg) {
    int rc = proccomm_init(name, kServerMode, kQueueSize, kBlockSize, channel);
    if (rc == 0) rc = proccomm_reg(*channel, kRegId, reg);
    return rc;
}

int processmsg_server_recv_no_block(proccomm_reg_t reg, int32_t* value) {
    *value = 0;
    uint32_t length = sizeof(*value);
    const int rc = proccomm_recv(reg, value, &length, 0, 0);
    if (rc != 0) return rc;
    // Length 0 means nothing was waiting and value stays 0, while 4 is one whole message.
    if (length == 0 || length == sizeof(*value)) return 0;
    return -1;
}

int processmsg_set_run_state(proccomm_t channel, int32_t state) {
    return proccomm_commonblock_write(channel, 0, &state, sizeof(state));
}

int processmsg_get_run_state(proccomm_t channel, int32_t* state) {
    return proccomm_commonblock_read(channel, 0, state, sizeof(*state));
}

int processmsg_server_release(proccomm_t channel, proccomm_reg_t reg) {
    if (channel == nullptr || reg == nullptr) return -1;
    const int rc = proccomm_unreg(channel, kRegId, reg);
    // The channel is released only after unregistering succeeds; if unregistering fails, both
    // handles stay as they were.
    if (rc == 0) proccomm_release(channel);
    return rc;
}

int processmsg_drain_and_ack(proccomm_reg_t reg) {
    for (;;) {
        int32_t value = 0;
        uint32_t length = sizeof(value);
        // The loop ends on the first receive error or empty read, and the acknowledgement is sent
        // even when nothing was waiting.
        if (proccomm_recv(reg, &value, &length, 0, 0) != 0 || length == 0) break;
    }
    const int32_t ack = 1;
    return proccomm_send(reg, &ack, sizeof(ack));
}
