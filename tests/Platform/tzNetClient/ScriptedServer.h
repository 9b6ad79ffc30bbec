// A loopback TCP server for transport tests: it listens on 127.0.0.1 with an
// ephemeral port and runs a handler on each accepted socket, one thread each. The
// socket is closed when its handler returns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

class ScriptedServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptedServer() { stop(); }

    uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // The acceptor may lag behind a client's connect: waits until `n` were accepted.
    int accepted_at_least(int n, int timeout_ms = 5000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (accepted_.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return accepted_.load();
    }

    // Stops accepting and waits for every handler to return; closes their sockets.
    void stop() {
        if (stopping_.exchange(true)) return;
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_fd_);
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : fds_)
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes handlers that wait
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
    }

private:
    void accept_loop() {
        while (!stopping_.load()) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t slot = fds_.size();
            fds_.push_back(fd);
            workers_.emplace_back([this, fd, slot] {
                handler_(fd);
                std::lock_guard<std::mutex> lock(mutex_);
                ::close(fd);
                fds_[slot] = -1;
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
};

// Blocking helpers for handlers; all give up after `timeout_ms`.
inline bool read_exact(int fd, uint8_t* out, size_t n, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t r = ::recv(fd, out + done, n - done, 0);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Reads one frame (prefix, Header, body) and returns its bytes; empty on failure.
// Understands only Headers whose fields are varints, which is all the client sends.
inline Bytes read_frame(int fd, int timeout_ms = 5000) {
    uint8_t prefix[4];
    if (!read_exact(fd, prefix, 4, timeout_ms)) return {};
    const uint32_t h = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
    if (h > 64) return {};
    Bytes frame(prefix, prefix + 4);
    frame.resize(4 + h);
    if (!read_exact(fd, frame.data() + 4, h, timeout_ms)) return {};
    uint64_t body = 0;
    for (size_t i = 4; i < frame.size();) {
        const uint8_t key = frame[i++];
        uint64_t v = 0;
        for (int shift = 0; i < frame.size(); shift += 7) {
            const uint8_t b = frame[i++];
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        if ((key >> 3) == 4) body = v;
    }
    if (body > (64u << 20)) return {};
    frame.resize(4 + h + body);
    if (!read_exact(fd, frame.data() + 4 + h, body, timeout_ms)) return {};
    return frame;
}

inline bool write_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Waits until the peer closes its end (or the time runs out); true when it did.
inline bool wait_for_close(int fd, int timeout_ms = 5000) {
    uint8_t b;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t r = ::recv(fd, &b, 1, 0);
        if (r <= 0) return true;
    }
}

}  // namespace testutil
