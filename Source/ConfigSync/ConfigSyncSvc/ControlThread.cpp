/*
 * Runs the control thread. run_control polls for a quit key and for the stop message, prints the
 * banner at the start and on any other key, and ends the service by setting the exit event that
 * main waits on. ServiceInputs binds the loop to the console and to g_hProcCommReg, pausing 100 ms
 * between polls. When g_nStopFlag turns non-zero elsewhere, the loop ends and sets only the event.
 */
#include "ConfigSync/ConfigSyncSvc/ControlThread.h"

#include "Common/ProcessMsg/ProcessMsg.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

os_event_t g_eventExit = nullptr;
proccomm_t g_hProcComm = nullptr;
proccomm_reg_t g_hProcCommReg = nullptr;

namespace {

constexpr const char* kServiceName = "tzConfigSyncSvc";
constexpr unsigned kPollMs = 100;

class ServiceInputs : public ControlInputs {
public:
    bool key_waiting() override { return os_kb_hit() != 0; }
    int read_key() override { return os_kb_getchar(); }
    int receive(int32_t* value) override { return processmsg_server_recv_no_block(g_hProcCommReg, value); }
    void pause() override { os_sleep(kPollMs); }
};

// The event first: main must never miss a stop that the flag already shows.
void request_stop(std::atomic<uint32_t>& stop_flag, os_event_t exit_event) {
    os_event_set(exit_event);
    stop_flag = 1;
}

}  // namespace

void print_banner(FILE* out) {
    std::fprintf(out, "+====================================+\n");
    std::fprintf(out, "|  Welcome to %s!  |\n", kServiceName);
    std::fprintf(out, "+====================================+\n");
    std::fflush(out);
}

void run_control(ControlInputs& inputs, std::atomic<uint32_t>& stop_flag, os_event_t exit_event, FILE* out) {
    print_banner(out);
    while (stop_flag == 0) {
        if (inputs.key_waiting()) {
            const int key = inputs.read_key();
            if (key == 'q' || key == 'Q') {
                // Returns at once, because request_stop has already set both the event and the
                // flag, so the event set after the loop would only repeat it.
                request_stop(stop_flag, exit_event);
                return;
            }
            print_banner(out);
        }
        int32_t value = 0;
        const int rc = inputs.receive(&value);
        // A receive error is printed and polling goes on; only the stop message ends the loop.
        if (rc != 0) {
            std::fprintf(out, "processmsg_server_recv_no_block return error : %d.", rc);
            std::fflush(out);
        } else if (value == PROCMSG_STOP) {
            std::fprintf(out, "processmsg_server_recv_no_block  [%d]\n", value);
            std::fflush(out);
            request_stop(stop_flag, exit_event);
            return;
        }
        inputs.pause();
    }
    os_event_set(exit_event);  // the service manager's stop
}

unsigned thread_control(void* /*arg*/) {
    ServiceInputs inputs;
    run_control(inputs, g_nStopFlag, g_eventExit, stdout);
    return 0;
}
