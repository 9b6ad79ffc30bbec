// Process-local events. An event stays set once set, so a set that comes before
// the wait is never lost; the name only documents the event.
#include "Platform/tzOS/tzOS.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct os_event {
    std::mutex mutex;
    std::condition_variable cond;
    bool set = false;
};

int os_event_init(os_event_t* out, const char* /*name*/) {
    if (out == nullptr) return TZOS_ERR_INVALID_ARG;
    auto* event = new (std::nothrow) os_event;
    if (event == nullptr) return TZOS_ERR_SYSTEM;
    *out = event;
    return 0;
}

int os_event_destroy(os_event_t event) {
    if (event == nullptr) return TZOS_ERR_INVALID_ARG;
    delete event;
    return 0;
}

int os_event_set(os_event_t event) {
    if (event == nullptr) return TZOS_ERR_INVALID_ARG;
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->set = true;
    }
    event->cond.notify_all();
    return 0;
}

int os_event_wait(os_event_t event, int timeout_ms) {
    if (event == nullptr) return TZOS_ERR_INVALID_ARG;
    std::unique_lock<std::mutex> lock(event->mutex);
    if (timeout_ms < 0) {
        event->cond.wait(lock, [event] { return event->set; });
        return 0;
    }
    const bool set = event->cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [event] { return event->set; });
    return set ? 0 : TZOS_ERR_BUSY;
}
