#include "CcPeer/CcPeerSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ccpeer {

Fd& Fd::operator=(Fd&& other) noexcept {
    // The descriptor this object held is closed before it takes over other's.
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes any descriptor currently held; the default -1 leaves the object empty.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {
sockaddr_in loopback_addr(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

void set_nodelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

std::optional<LoopbackListener> LoopbackListener::open(uint16_t port) {
    LoopbackListener l;
    l.listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.listen_fd_.valid()) return std::nullopt;
    int one = 1;
    ::setsockopt(l.listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback_addr(port);
    if (::bind(l.listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(l.listen_fd_.get(), 16) != 0)
        return std::nullopt;
    // Non-blocking, so that a client gone between poll and accept blocks nobody.
    ::fcntl(l.listen_fd_.get(), F_SETFL, ::fcntl(l.listen_fd_.get(), F_GETFL) | O_NONBLOCK);
    socklen_t len = sizeof addr;
    // getsockname reads back the bound port, so opening with port 0 reports the port actually
    // assigned.
    if (::getsockname(l.listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::nullopt;
    l.port_ = ntohs(addr.sin_port);
    int pipe_fds[2];
    // On failure, l's Fd members close whatever was already opened when l is destroyed.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    l.wake_read_.reset(pipe_fds[0]);
    l.wake_write_.reset(pipe_fds[1]);
    return l;
}

std::optional<Fd> LoopbackListener::accept() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // The wake byte is never read, so the pipe stays readable and every later accept() also
        // returns nothing at once.
        if (fds[1].revents != 0) return std::nullopt;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN and ECONNABORTED mean the client went away between poll and accept; the loop
            // polls again.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            return std::nullopt;
        }
        set_nodelay(fd);
        return Fd(fd);
    }
}

std::optional<Fd> LoopbackListener::accept_ready() {
    const int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    set_nodelay(fd);
    return Fd(fd);
}

void LoopbackListener::wake() {
    const char byte = 1;
    // The result is ignored; since the pipe is non-blocking, a full pipe cannot block wake().
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
}

bool read_exact(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        // A return of 0 means the stream ended before n bytes arrived; bytes already read stay in
        // buf, but the call reports false.
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, and partial
        // sends are finished by the loop.
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

std::optional<Fd> connect_loopback(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    sockaddr_in addr = loopback_addr(port);
    // On failure, fd's destructor closes the socket.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    set_nodelay(fd.get());
    return fd;
}

}  // namespace ccpeer
