#include "Platform/tzNetClient/tzNetClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

struct netclient {
    int fd = -1;
    std::atomic<bool> broken{false};
    // The command of the request that the next receive answers; set by a send.
    bool awaiting_reply = false;
    int32_t request_class = 0;
    int32_t request_cmd = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(int32_t timeout_s) {
    return Clock::now() + std::chrono::seconds(timeout_s < 1 ? 1 : timeout_s);
}

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so a wait never ends just before the deadline and spins.
    return static_cast<int>(left.count()) + 1;
}

// Waits until fd is ready for `events` or the deadline passes.
int wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remaining_ms(deadline);
        if (ms == 0) return NETCLIENT_ERR_TIMEOUT;
        const int n = ::poll(&p, 1, ms);
        if (n > 0) return 0;  // readiness or an error state; the next call tells which
        if (n == 0) continue;  // re-check the clock
        if (errno != EINTR) return NETCLIENT_ERR_IO;
    }
}

int fail(netclient_t h, int code) {
    h->broken.store(true);
    return code;
}

int read_exact(netclient_t h, uint8_t* out, size_t length, Clock::time_point deadline) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::recv(h->fd, out + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return fail(h, NETCLIENT_ERR_CLOSED);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(h, NETCLIENT_ERR_IO);
        if (const int r = wait_ready(h->fd, POLLIN, deadline); r != 0) return fail(h, r);
    }
    return 0;
}

int write_all(netclient_t h, const uint8_t* data, size_t length, Clock::time_point deadline) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(h->fd, data + done, length - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return fail(h, NETCLIENT_ERR_CLOSED);
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(h, NETCLIENT_ERR_IO);
        if (const int r = wait_ready(h->fd, POLLOUT, deadline); r != 0) return fail(h, r);
    }
    return 0;
}

// A dotted text directly, anything else through the resolver (IPv4 only).
int resolve(const char* host, in_addr* out) {
    if (::inet_pton(AF_INET, host, out) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return NETCLIENT_ERR_RESOLVE;
    *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

// Owns a socket until it is handed to a handle.
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// A frame's length prefix.
int32_t read_le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool read_varint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end) return false;
        const uint8_t b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;  // more than 10 bytes
}

// The Header's four int32 fields, as far as present.
struct HeaderFields {
    bool present[4] = {};
    int32_t value[4] = {};

    bool has(int field) const { return present[field - 1]; }
    int32_t get(int field) const { return value[field - 1]; }
};

// False when the bytes are no valid field sequence or body_size is not a varint; a
// field 1 to 3 of another wire type is left absent, for the decoders to refuse.
bool parse_header_fields(const uint8_t* header, int32_t length, HeaderFields* out) {
    const uint8_t* p = header;
    const uint8_t* const end = header + length;
    while (p < end) {
        uint64_t key = 0;
        if (!read_varint(p, end, &key)) return false;
        const uint64_t field = key >> 3;
        if (field == 0) return false;
        uint64_t value = 0;
        switch (key & 7) {
            case 0:
                if (!read_varint(p, end, &value)) return false;
                if (field <= 4) {
                    // int32 on the wire: the low 32 bits, sign-extended by the sender.
                    out->present[field - 1] = true;
                    out->value[field - 1] = static_cast<int32_t>(static_cast<uint32_t>(value));
                }
                break;
            case 1:
                if (end - p < 8) return false;
                p += 8;
                break;
            case 2:
                if (!read_varint(p, end, &value) || value > static_cast<uint64_t>(end - p)) return false;
                p += value;
                break;
            case 5:
                if (end - p < 4) return false;
                p += 4;
                break;
            default:
                return false;
        }
        if (field == 4 && (key & 7) != 0) return false;
    }
    return true;
}

// A reply answers the request when it names the request's command. Under another one
// it can only be a peer's error, which comes header-only with a non-zero val; a reply
// without either field is left to the decoders, which refuse it.
bool answers_request(const netclient& h, const HeaderFields& reply) {
    if (!reply.has(1) || !reply.has(2)) return true;
    if (reply.get(1) == h.request_class && reply.get(2) == h.request_cmd) return true;
    return reply.get(4) == 0 && reply.has(3) && reply.get(3) != 0;
}

// Remembers the command of an outgoing frame, for the receive that follows.
void note_request(netclient& h, const uint8_t* data, uint32_t length) {
    h.awaiting_reply = false;
    if (length < 4) return;
    const int32_t n = read_le32(data);
    if (n < 0 || static_cast<uint32_t>(n) > length - 4) return;
    HeaderFields fields;
    if (!parse_header_fields(data + 4, n, &fields) || !fields.has(1) || !fields.has(2)) return;
    h.awaiting_reply = true;
    h.request_class = fields.get(1);
    h.request_cmd = fields.get(2);
}

// Bytes or an end of stream waiting before a request: no reply of this one, so the
// link is out of step (or closed) and must be reopened.
int check_nothing_waiting(netclient_t h) {
    uint8_t byte = 0;
    for (;;) {
        const ssize_t n = ::recv(h->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return fail(h, NETCLIENT_ERR_BROKEN);
        if (n == 0) return fail(h, NETCLIENT_ERR_CLOSED);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail(h, errno == ECONNRESET ? NETCLIENT_ERR_CLOSED : NETCLIENT_ERR_IO);
    }
}

}  // namespace

bool netclient_parse_body_size(const uint8_t* header, int32_t length, int32_t* body_size) {
    if (header == nullptr || length < 0 || body_size == nullptr) return false;
    HeaderFields fields;
    if (!parse_header_fields(header, length, &fields) || !fields.has(4) || fields.get(4) < 0) return false;
    *body_size = fields.get(4);
    return true;
}

int netclient_connect(netclient_t* handle, const char* host, uint32_t port, int32_t timeout) {
    if (handle == nullptr || host == nullptr || host[0] == '\0' || port == 0 || port > 65535)
        return NETCLIENT_ERR_INVALID_ARG;
    const auto deadline = deadline_after(timeout);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (const int r = resolve(host, &addr.sin_addr); r != 0) return r;

    SocketGuard sock{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return NETCLIENT_ERR_IO;
    const int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return NETCLIENT_ERR_CONNECT;
        if (const int r = wait_ready(sock.fd, POLLOUT, deadline); r != 0) return r;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return NETCLIENT_ERR_CONNECT;
    }

    auto* h = new (std::nothrow) netclient;
    if (h == nullptr) return NETCLIENT_ERR_NO_MEMORY;
    h->fd = sock.fd;
    sock.fd = -1;
    *handle = h;
    return 0;
}

int netclient_test_connection(netclient_t handle, uint8_t* status, int32_t /*timeout*/) {
    if (status != nullptr) *status = 0;
    if (handle == nullptr || status == nullptr) return NETCLIENT_ERR_INVALID_ARG;
    if (handle->broken.load()) return 0;
    pollfd p{handle->fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return NETCLIENT_ERR_IO;
    if (n == 0) {
        *status = 1;
        return 0;
    }
    // Readable with no exchange in progress: an end of stream, an error, or bytes
    // nobody asked for. None of them leaves a link that the next request can trust.
    handle->broken.store(true);
    return 0;
}

int netclient_send(netclient_t handle, const uint8_t* data, uint32_t length, int32_t timeout) {
    if (handle == nullptr || (data == nullptr && length > 0)) return NETCLIENT_ERR_INVALID_ARG;
    if (handle->broken.load()) return NETCLIENT_ERR_BROKEN;
    if (const int r = check_nothing_waiting(handle); r != 0) return r;
    note_request(*handle, data, length);
    return write_all(handle, data, length, deadline_after(timeout));
}

int netclient_recv(netclient_t handle, uint8_t** buffer, int32_t* length, int32_t timeout) {
    if (buffer != nullptr) *buffer = nullptr;
    if (length != nullptr) *length = 0;
    if (handle == nullptr || buffer == nullptr || length == nullptr) return NETCLIENT_ERR_INVALID_ARG;
    if (handle->broken.load()) return NETCLIENT_ERR_BROKEN;
    const auto deadline = deadline_after(timeout);

    uint8_t head[4 + NETCLIENT_MAX_HEADER];
    if (const int r = read_exact(handle, head, 4, deadline); r != 0) return r;
    const int32_t h = read_le32(head);
    if (h < NETCLIENT_MIN_HEADER || h > NETCLIENT_MAX_HEADER) return fail(handle, NETCLIENT_ERR_FRAMING);
    if (const int r = read_exact(handle, head + 4, static_cast<size_t>(h), deadline); r != 0) return r;
    HeaderFields fields;
    if (!parse_header_fields(head + 4, h, &fields) || !fields.has(4) || fields.get(4) < 0 ||
        fields.get(4) > NETCLIENT_MAX_BODY)
        return fail(handle, NETCLIENT_ERR_FRAMING);
    const bool awaited = handle->awaiting_reply;
    handle->awaiting_reply = false;
    if (awaited && !answers_request(*handle, fields)) return fail(handle, NETCLIENT_ERR_FRAMING);
    const int32_t body = fields.get(4);

    const size_t total = 4 + static_cast<size_t>(h) + static_cast<size_t>(body);
    auto* out = new (std::nothrow) uint8_t[total];
    if (out == nullptr) return fail(handle, NETCLIENT_ERR_NO_MEMORY);
    std::memcpy(out, head, 4 + static_cast<size_t>(h));
    if (const int r = read_exact(handle, out + 4 + h, static_cast<size_t>(body), deadline); r != 0) {
        delete[] out;
        return r;
    }
    *buffer = out;
    *length = static_cast<int32_t>(total);
    return 0;
}

void netclient_free(uint8_t* buffer) { delete[] buffer; }

int netclient_shutdown(netclient_t handle) {
    if (handle == nullptr) return 0;
    handle->broken.store(true);
    if (handle->fd >= 0) ::shutdown(handle->fd, SHUT_RDWR);
    return 0;
}

int netclient_disconnect(netclient_t handle) {
    if (handle == nullptr) return 0;
    if (handle->fd >= 0) ::close(handle->fd);
    delete handle;
    return 0;
}
