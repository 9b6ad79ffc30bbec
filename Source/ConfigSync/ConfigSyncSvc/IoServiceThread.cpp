/*
 * Keeps the I/O service running after a handler throws, by calling run again.
 */
#include "ConfigSync/ConfigSyncSvc/IoServiceThread.h"

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

unsigned thread_io_service(void* /*arg*/) {
    for (;;) {
        try {
            g_ioService.run();
            return 0;
        } catch (...) {
        }
    }
}
