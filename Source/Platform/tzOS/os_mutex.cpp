// Mutexes on std::mutex (not recursive).
#include "Platform/tzOS/tzOS.h"

#include <mutex>
#include <new>

// The wrapper lets callers hold only an opaque pointer.
struct os_mutex {
    std::mutex mutex;
};

int os_mutex_init(os_mutex_t* out) {
    if (out == nullptr) return TZOS_ERR_INVALID_ARG;
    auto* mutex = new (std::nothrow) os_mutex;
    if (mutex == nullptr) return TZOS_ERR_SYSTEM;
    *out = mutex;
    return 0;
}

int os_mutex_destroy(os_mutex_t mutex) {
    if (mutex == nullptr) return TZOS_ERR_INVALID_ARG;
    // The mutex must not be locked when it is destroyed.
    delete mutex;
    return 0;
}

// Neither lock nor unlock checks for null. The handle must come from os_mutex_init, and unlock
// must run on the locking thread.
void os_mutex_lock(os_mutex_t mutex) { mutex->mutex.lock(); }

void os_mutex_unlock(os_mutex_t mutex) { mutex->mutex.unlock(); }
