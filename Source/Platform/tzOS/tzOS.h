// Operating-system layer: the calls the service makes of its OS library, on Linux.
// Every call returns 0 for success unless its comment says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Codes of this layer; a range no other part of the system uses.
enum : int {
    TZOS_ERR_INVALID_ARG = 130101,
    TZOS_ERR_SYSTEM = 130102,        // a system call failed; errno tells more
    TZOS_ERR_NOT_FOUND = 130103,
    TZOS_ERR_BUSY = 130104,          // the semaphore is held by another process
    TZOS_ERR_CONVERT = 130105,       // a text could not be converted
    TZOS_ERR_BUFFER_TOO_SMALL = 130106,
};

// ---- Service (a systemd unit on Linux) ----
// The unit directory is /etc/systemd/system, or $TZ_SYSTEMD_UNIT_DIR when set.
int service_install(const char* name);
int service_delete(const char* name);
// SIGTERM, SIGINT and SIGHUP set *stop_flag to 1 from then on; a SIGHUP that was ignored
// already (as nohup leaves it) stays ignored. SIGPIPE is ignored for good, so a write to a
// closed pipe or socket fails with EPIPE instead of ending the process. service_end puts
// the defaults back, and leaves an inherited SIGHUP ignore as it found it.
int service_begin(const char* name, std::atomic<uint32_t>* stop_flag);
void service_end();

// ---- Events: process-local, latched (a set before the wait is not lost) ----
struct os_event;
using os_event_t = os_event*;
int os_event_init(os_event_t* out, const char* name);
int os_event_destroy(os_event_t event);
int os_event_set(os_event_t event);
// timeout_ms < 0 waits without end; returns 0 when set, TZOS_ERR_BUSY on time-out.
int os_event_wait(os_event_t event, int timeout_ms);

// ---- Process semaphores: an flock on <runtime dir>/<name>.lock ----
struct os_proc_sema;
using os_proc_sema_t = os_proc_sema*;
int os_proc_sema_init(const char* name, int initial_count, os_proc_sema_t* out);
// Does not wait; non-zero when another process holds it.
int os_proc_sema_tryacquire(os_proc_sema_t sema);
int os_proc_sema_destroy(os_proc_sema_t sema);

// The runtime directory for locks and channels: $RUNTIME_DIRECTORY, else /run/tezora
// as root, else a per-user directory. Created (mode 0700) when missing.
int os_runtime_dir(std::string* out);

// ---- Threads ----
struct os_thread;
using os_thread_t = os_thread*;
using os_thread_fn = unsigned (*)(void*);
int os_thread_create(os_thread_t* out, os_thread_fn fn, void* arg);
int os_thread_join(os_thread_t thread);  // waits, then frees the handle
void os_sleep(unsigned milliseconds);

// ---- Console ----
// Non-zero when a byte waits on stdin; never blocks. After end of file, or when
// stdin is not readable at all, it answers 0 for good.
int os_kb_hit();
// Reads the byte that os_kb_hit announced; EOF when there is none.
int os_kb_getchar();

// ---- Host lookup ----
int os_network_startup();
// Writes the dotted IPv4 text of the host (NUL-terminated, at most 16 bytes).
int os_network_get_host_by_name(const char* name, char out[16]);
int os_network_clean();

// ---- Files ----
using os_file_t = int;
constexpr os_file_t OS_FILE_INVALID = -1;
constexpr int OS_FILE_CREATE_RDWR = 258;  // create if missing, open for reading and writing
int os_file_access(const char* path, int mode);  // 0 = exists
int os_file_open(const char* path, int flags, os_file_t* out);
int os_file_close(os_file_t file);
int os_file_seek_write(os_file_t file, uint64_t offset, const void* data, size_t length, size_t* written);
int os_file_seek_read(os_file_t file, uint64_t offset, void* buffer, size_t length, size_t* read);
int os_file_get_size(os_file_t file, uint64_t* size);
int os_file_truncate(os_file_t file, uint64_t size);
int os_file_sync(os_file_t file);  // data and metadata reach the disk
// Atomically replaces `to` by `from`, then makes the rename itself durable.
int os_file_rename(const char* from, const char* to);
int os_file_delete(const char* path);  // a missing file is not an error
// Makes `data` the whole content of `path` durably: written to `<path>.tmp`, flushed, then
// renamed over it; a failure leaves `path` as it was and removes the temporary file.
int os_file_replace(const char* path, const void* data, size_t length);

// ---- Mutexes ----
struct os_mutex;
using os_mutex_t = os_mutex*;
int os_mutex_init(os_mutex_t* out);
int os_mutex_destroy(os_mutex_t mutex);
void os_mutex_lock(os_mutex_t mutex);
void os_mutex_unlock(os_mutex_t mutex);

// ---- Time ----
struct os_timeval {
    int64_t sec = 0;
    int64_t usec = 0;
};
int os_gettimeofday_high_res(os_timeval* out);  // a steady clock
int os_timevalue_sub(os_timeval* out, const os_timeval& later, const os_timeval& earlier);

// ---- Code pages ----
// Every charset id means UTF-8 for now; the conversion still validates its input.
// The output is NUL-terminated; non-zero = not converted (the caller keeps its input).
int os_lang_conv_unicode_to_given(int32_t charset, const char* utf8, char* out, size_t out_size);
int os_lang_conv_given_to_unicode(int32_t charset, const char* text, char* out, size_t out_size);
int os_lang_conv_utf8_to_sys(const char* utf8, char* out, size_t out_size);
// The most bytes a conversion of n input bytes can produce, without the NUL.
size_t os_lang_conv_max_bytes(size_t n);

// ---- File mode (server configuration saves) ----
// Sets the process's file-creation mask (umask); returns the previous one. The mask is
// process-wide: set it at start, before other threads create files.
unsigned os_set_file_mode_mask(unsigned mask);
// The file `path` names once every symbolic link on the way is followed, as an absolute
// path; a path that names no file gives TZOS_ERR_NOT_FOUND.
int os_file_resolve(const char* path, std::string* out);
// Gives `target` the permission bits of `source` and, where the caller may, its owner and
// group, so a file replaced by a new one keeps who may read and write it.
int os_file_copy_mode(const char* source, const char* target);

// ---- Code pages: identity conversions ----
// True when the texts of `charset` are UTF-8, so that a conversion either way only checks
// its input: callers may then check in place instead of copying through C texts.
bool os_lang_conv_is_utf8(int32_t charset);
// That check over n bytes: true when the conversions above would accept them.
bool os_lang_conv_utf8_valid(const char* text, size_t n);
