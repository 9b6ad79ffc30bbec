// tzKernelStandIn [--port N] [--control-port N]: a stand-in local kernel for end-to-end
// runs. Prints "kernel port N" and "control port M", then serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KernelStandIn/KernelStandIn.h"

int main(int argc, char** argv) {
    long port = 0, control_port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) port = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--control-port") == 0) control_port = std::strtol(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: tzKernelStandIn [--port N] [--control-port N]\n");
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0 || port < 0 || port > 65535 || control_port < 0 || control_port > 65535) {
        std::fprintf(stderr, "usage: tzKernelStandIn [--port N] [--control-port N]\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the serving threads inherit the mask

    KernelStandIn kernel;
    if (!kernel.start(static_cast<uint16_t>(port)) || !kernel.start_control(static_cast<uint16_t>(control_port))) {
        std::fprintf(stderr, "tzKernelStandIn: cannot listen\n");
        return 1;
    }
    std::printf("kernel port %u\ncontrol port %u\n", kernel.port(), kernel.control_port());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&set, &sig);
    kernel.stop();
    return 0;
}
