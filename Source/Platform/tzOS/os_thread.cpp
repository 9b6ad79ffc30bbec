// Threads and sleeping on std::thread.
#include "Platform/tzOS/tzOS.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

struct os_thread {
    std::thread thread;
};

int os_thread_create(os_thread_t* out, os_thread_fn fn, void* arg) {
    if (out == nullptr || fn == nullptr) return TZOS_ERR_INVALID_ARG;
    auto* handle = new (std::nothrow) os_thread;
    if (handle == nullptr) return TZOS_ERR_SYSTEM;
    try {
        // The lambda takes fn and arg by value and discards fn's return value. std::thread throws
        // system_error when no thread can start.
        handle->thread = std::thread([fn, arg] { fn(arg); });
    } catch (const std::system_error&) {
        delete handle;
        return TZOS_ERR_SYSTEM;
    }
    *out = handle;
    return 0;
}

int os_thread_join(os_thread_t thread) {
    if (thread == nullptr) return TZOS_ERR_INVALID_ARG;
    // A thread cannot join itself. The handle is kept and stays valid.
    if (thread->thread.get_id() == std::this_thread::get_id()) return TZOS_ERR_INVALID_ARG;
    if (thread->thread.joinable()) thread->thread.join();
    // The handle is freed here, so it must not be used again.
    delete thread;
    return 0;
}

// The sleep lasts at least the given time.
void os_sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
