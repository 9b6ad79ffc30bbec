// High-resolution time from the monotonic clock: only differences mean anything.
#include "Platform/tzOS/tzOS.h"

#include <ctime>

int os_gettimeofday_high_res(os_timeval* out) {
    if (out == nullptr) return TZOS_ERR_INVALID_ARG;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return TZOS_ERR_SYSTEM;
    out->sec = now.tv_sec;
    out->usec = now.tv_nsec / 1000;
    return 0;
}

int os_timevalue_sub(os_timeval* out, const os_timeval& later, const os_timeval& earlier) {
    if (out == nullptr) return TZOS_ERR_INVALID_ARG;
    int64_t sec = later.sec - earlier.sec;
    int64_t usec = later.usec - earlier.usec;
    // Keep usec in [0, 1e6) so the pair reads as one signed value.
    sec += usec / 1000000;
    usec %= 1000000;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    out->sec = sec;
    out->usec = usec;
    return 0;
}
