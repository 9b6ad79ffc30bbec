// Loopback TCP for the test peer: an owned descriptor, a listener on
// 127.0.0.1 that can be woken from another thread, and whole reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ccpeer {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Listens on 127.0.0.1 only. accept() blocks until a client arrives or wake()
// is called (from any thread); then it returns nothing.
class LoopbackListener {
public:
    // port 0 takes an ephemeral port. Nothing when the bind fails.
    static std::optional<LoopbackListener> open(uint16_t port);

    uint16_t port() const { return port_; }
    int listen_fd() const { return listen_fd_.get(); }
    std::optional<Fd> accept();
    // One accept without waiting, for callers that poll listen_fd() themselves.
    std::optional<Fd> accept_ready();
    void wake();

private:
    LoopbackListener() = default;
    Fd listen_fd_;
    Fd wake_read_;
    Fd wake_write_;
    uint16_t port_ = 0;
};

// Reads exactly n bytes; false on end of stream or error.
bool read_exact(int fd, void* buf, size_t n);
// Writes all n bytes (no SIGPIPE); false on error.
bool write_all(int fd, const void* buf, size_t n);
// A client connection to 127.0.0.1:port (tests and the control client).
std::optional<Fd> connect_loopback(uint16_t port);

}  // namespace ccpeer
