// The kernel library as a client of the kernel's TCP port (tzDNAPIWire.h).
#include "Platform/tzDNAPI/tzDNAPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/tzDNAPI/tzDNAPIWire.h"

namespace {

constexpr int32_t kDefaultTimeoutSeconds = 10;
using Clock = std::chrono::steady_clock;

// Owns one socket. The fd is closed only when the last shared_ptr goes, so a call that took its
// own copy from find_link keeps a valid fd even after nt_disconnect or nt_release erased the map
// entry.
struct Link {
    explicit Link(int f) : fd(f) {}
    ~Link() { ::close(fd); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const int fd;
    std::mutex call_mutex;  // one request and its reply at a time
    // Atomic so ut_set_timeout can change it without taking call_mutex. A call reads it once, when
    // it builds its deadline.
    std::atomic<int32_t> timeout_s{kDefaultTimeoutSeconds};
    // Set by drop and never cleared. Every later call on the link returns DNAPI_ERR_LINK_DOWN
    // without touching the socket.
    std::atomic<bool> broken{false};

    // Uses shutdown rather than close so the fd number stays owned by this Link and cannot be
    // reused by another socket while a thread is still polling it.
    void drop() {
        broken = true;
        ::shutdown(fd, SHUT_RDWR);  // wakes a call blocked on this link
    }
};

// Guards g_links and g_next_handle only. It is held briefly and never across network I/O.
std::mutex g_links_mutex;
std::unordered_map<nt_handle_t, std::shared_ptr<Link>> g_links;
nt_handle_t g_next_handle = 1;
std::atomic<int32_t> g_charset{0};

// Returns a copy of the shared_ptr, so the caller's Link outlives its removal from the map.
std::shared_ptr<Link> find_link(nt_handle_t h) {
    std::lock_guard<std::mutex> lock(g_links_mutex);
    auto it = g_links.find(h);
    return it == g_links.end() ? nullptr : it->second;
}

// For example, 0 or -3 gives 10 seconds, while 5 stays 5.
int32_t effective_timeout(int32_t seconds) { return seconds > 0 ? seconds : kDefaultTimeoutSeconds; }

// Clamps at 0 because a negative poll time-out means waiting forever. An expired deadline then
// becomes a non-blocking check that reports DNAPI_ERR_TIMEOUT.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// 0, DNAPI_ERR_TIMEOUT or DNAPI_ERR_LINK_DOWN.
uint32_t wait_fd(int fd, short events, Clock::time_point deadline) {
    // A poll cut short by EINTR is retried with the time left recomputed, so interruptions never
    // stretch the total wait past the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms_left(deadline));
        // POLLHUP and POLLERR count as ready so the following send or recv meets the error itself
        // and maps it to DNAPI_ERR_LINK_DOWN. Any other revents, such as POLLNVAL alone, gives
        // DNAPI_ERR_LINK_DOWN here.
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) ? 0 : DNAPI_ERR_LINK_DOWN;
        if (r == 0) return DNAPI_ERR_TIMEOUT;
        if (errno != EINTR) return DNAPI_ERR_LINK_DOWN;
    }
}

// The socket is non-blocking, so each send waits for writability under the shared deadline.
// Partial writes advance the pointer. MSG_NOSIGNAL turns a peer that has closed into an EPIPE
// error, and so DNAPI_ERR_LINK_DOWN, instead of a SIGPIPE.
uint32_t send_all(int fd, const unsigned char* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (uint32_t rc = wait_fd(fd, POLLOUT, deadline)) return rc;
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return DNAPI_ERR_LINK_DOWN;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Reads exactly n bytes. A recv of 0 means the peer closed before all n bytes arrived, which is
// treated as a broken link.
uint32_t recv_all(int fd, unsigned char* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (uint32_t rc = wait_fd(fd, POLLIN, deadline)) return rc;
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r == 0) return DNAPI_ERR_LINK_DOWN;
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return DNAPI_ERR_LINK_DOWN;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

// One request and its reply. `transport_failed` tells a code of the kernel from one of
// the link, for the batch calls.
uint32_t call(nt_handle_t h, DnOp op, DnWriter& body, std::vector<unsigned char>* reply,
              bool* transport_failed = nullptr, int32_t timeout_override = 0) {
    // Starts as true so that every early return counts as a link failure. It is cleared only once
    // a whole reply has been read.
    if (transport_failed) *transport_failed = true;
    auto link = find_link(h);
    if (!link) return DNAPI_ERR_BAD_HANDLE;
    // Held across the send and the receive so each reply pairs with its own request. A second
    // caller waits here, and that wait is not counted in its deadline, which is built after the
    // lock is taken.
    std::lock_guard<std::mutex> lock(link->call_mutex);
    // Checked under the lock, so a link dropped by the previous call is never reused.
    if (link->broken) return DNAPI_ERR_LINK_DOWN;

    const auto& b = body.data();
    // Frame layout: bytes 0-3 hold the body length and bytes 4-5 hold the op code, both in host
    // byte order, with the body after the header. A ping with an empty body sends only the header,
    // with length 0.
    std::vector<unsigned char> frame(DN_REQUEST_HEADER_SIZE + b.size());
    const auto len = static_cast<uint32_t>(b.size());
    const auto code16 = static_cast<uint16_t>(op);
    std::memcpy(frame.data(), &len, 4);
    std::memcpy(frame.data() + 4, &code16, 2);
    if (!b.empty()) std::memcpy(frame.data() + DN_REQUEST_HEADER_SIZE, b.data(), b.size());

    // One deadline covers the send, the reply header and the reply body. With 10 s and a send
    // taking 3 s, 7 s remain for the reply.
    const int32_t seconds = timeout_override > 0 ? timeout_override : link->timeout_s.load();
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    uint32_t rc = send_all(link->fd, frame.data(), frame.size(), deadline);
    unsigned char head[DN_REPLY_HEADER_SIZE];
    // The reply header holds a 4-byte body length followed by the 4-byte code of the kernel.
    if (rc == 0) rc = recv_all(link->fd, head, sizeof head, deadline);
    uint32_t body_len = 0, code = 0;
    if (rc == 0) {
        std::memcpy(&body_len, head, 4);
        std::memcpy(&code, head + 4, 4);
        // Checked before resizing so a corrupt length is never allocated. The bytes left on the
        // socket would desynchronise the stream, so this also drops the link.
        if (body_len > DN_MAX_BODY) rc = DNAPI_ERR_BAD_REPLY;
    }
    std::vector<unsigned char> in;
    if (rc == 0) {
        in.resize(body_len);
        rc = recv_all(link->fd, in.data(), in.size(), deadline);
    }
    if (rc != 0) {
        // A late reply would answer the next request: the link is no longer usable.
        link->drop();
        return rc;
    }
    if (transport_failed) *transport_failed = false;
    // The caller's vector is replaced only on a complete exchange.
    if (reply) *reply = std::move(in);
    // The kernel's code is returned even when non-zero, with transport_failed false, so a batch
    // caller can tell a refusal from a broken link.
    return code;
}

uint32_t simple(nt_handle_t h, DnOp op, DnWriter& body) { return call(h, op, body, nullptr); }

// Decides per-item results. With a null results pointer it only returns rc. With a good exchange
// and exactly n*4 reply bytes, it copies the kernel's per-item codes and returns rc unchanged.
// Otherwise it fills every slot. For example, n=3 with an 8-byte reply fills BAD_REPLY and returns
// rc, or BAD_REPLY when rc is 0. A timeout fills each slot with DNAPI_ERR_TIMEOUT.
uint32_t batch_results(uint32_t rc, bool transport_failed, const std::vector<unsigned char>& reply, uint32_t n,
                       int32_t* results) {
    if (!results) return rc;
    // Widening to size_t keeps n*4 from wrapping in 32 bits.
    if (!transport_failed && reply.size() == size_t{n} * 4) {
        // Skipped when n is 0, where both pointers may be null.
        if (n > 0) std::memcpy(results, reply.data(), reply.size());
        return rc;
    }
    const uint32_t fill = transport_failed ? rc : DNAPI_ERR_BAD_REPLY;
    for (uint32_t i = 0; i < n; ++i) results[i] = static_cast<int32_t>(fill);
    return rc != 0 ? rc : DNAPI_ERR_BAD_REPLY;
}

template <class K>
uint32_t add_one(nt_handle_t h, DnOp op, const K* tag, uint64_t mask, const uint64_t* reserved = nullptr) {
    if (!tag) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.bytes(tag, sizeof(K));
    w.u64(mask);
    if (reserved) w.u64(*reserved);
    return simple(h, op, w);
}

template <class K>
uint32_t modify_one(nt_handle_t h, DnOp op, uint32_t id, const K* tag, uint64_t mask,
                    const uint64_t* reserved = nullptr) {
    if (!tag) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.u32(id);
    w.bytes(tag, sizeof(K));
    w.u64(mask);
    if (reserved) w.u64(*reserved);
    return simple(h, op, w);
}

// Writes each value as a u32 in the order listed. For example, am_add_group sends the group id and
// then the parent id.
uint32_t ids(nt_handle_t h, DnOp op, std::initializer_list<uint32_t> values) {
    DnWriter w;
    for (uint32_t v : values) w.u32(v);
    return simple(h, op, w);
}

// The body is the count, then all n resource-group ids, then all n tag ids, as two arrays rather
// than interleaved pairs. With n of 0 the pointers may be null and only the count is sent.
uint32_t link_batch(nt_handle_t h, DnOp op, uint32_t n, const uint32_t* rg, const uint32_t* tags, int32_t* results) {
    if (n > 0 && (!rg || !tags || !results)) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.u32(n);
    if (n > 0) {
        w.bytes(rg, size_t{n} * 4);
        w.bytes(tags, size_t{n} * 4);
    }
    std::vector<unsigned char> reply;
    bool transport_failed = true;
    const uint32_t rc = call(h, op, w, &reply, &transport_failed);
    return batch_results(rc, transport_failed, reply, n, results);
}

}  // namespace

uint32_t nt_init() { return 0; }

// Drops every link under the map lock. A call still running on a link fails its I/O after the
// shutdown and keeps the Link alive until it returns.
uint32_t nt_release() {
    std::lock_guard<std::mutex> lock(g_links_mutex);
    for (auto& [h, link] : g_links) link->drop();
    g_links.clear();
    return 0;
}

// The two reserved arguments are not read. inet_pton accepts only a dotted IPv4 address, so a host
// name gives DNAPI_ERR_BAD_ARGUMENT.
uint32_t nt_connect(const char* host, uint16_t port, int32_t, int32_t, nt_handle_t* h, int32_t timeout) {
    if (!host || !h) return DNAPI_ERR_BAD_ARGUMENT;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) return DNAPI_ERR_BAD_ARGUMENT;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return DNAPI_ERR_CONNECT;
    // Wraps the fd at once so every failing return below closes it.
    auto link = std::make_shared<Link>(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect usually reports EINPROGRESS. Writability then marks completion,
        // and SO_ERROR gives the real outcome.
        if (errno != EINPROGRESS) return DNAPI_ERR_CONNECT;
        const auto deadline = Clock::now() + std::chrono::seconds(effective_timeout(timeout));
        int err = 0;
        socklen_t len = sizeof err;
        if (wait_fd(fd, POLLOUT, deadline) != 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
            err != 0)
            return DNAPI_ERR_CONNECT;
    }
    // The connect time-out also becomes the per-call time-out until ut_set_timeout changes it.
    link->timeout_s = effective_timeout(timeout);
    // The map lock is taken only after connecting, so a slow connect does not hold up other
    // threads.
    std::lock_guard<std::mutex> lock(g_links_mutex);
    // Handles start at 1 and only grow, so 0 is never handed out.
    const nt_handle_t handle = g_next_handle++;
    g_links.emplace(handle, std::move(link));
    *h = handle;
    return 0;
}

uint32_t nt_test_connection(nt_handle_t h, int32_t* state, int32_t timeout) {
    int32_t ignored = 0;
    if (!state) state = &ignored;
    auto link = find_link(h);
    if (!link) {
        *state = 1;
        return DNAPI_ERR_BAD_HANDLE;
    }
    // A link already known to be broken is answered without a round trip.
    if (link->broken) {
        *state = 1;
        return DNAPI_ERR_LINK_DOWN;
    }
    DnWriter w;
    // The time-out bounds this ping only; the link's stored time-out is unchanged. A ping that
    // fails on I/O drops the link, while a non-zero code from the kernel gives state 1 but keeps
    // the link.
    const uint32_t rc = call(h, DnOp::Ping, w, nullptr, nullptr, effective_timeout(timeout));
    *state = rc == 0 ? 0 : 1;
    return rc;
}

uint32_t nt_disconnect(nt_handle_t h) {
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(g_links_mutex);
        auto it = g_links.find(h);
        if (it == g_links.end()) return DNAPI_ERR_BAD_HANDLE;
        // Removed under the map lock but dropped outside it. The fd closes when the last holder,
        // possibly a call in progress, lets go.
        link = std::move(it->second);
        g_links.erase(it);
    }
    link->drop();
    return 0;
}

uint32_t ut_set_charset(int32_t charset) {
    g_charset = charset;
    return 0;
}

int32_t ut_get_charset() { return g_charset; }

// Affects only calls that build their deadline afterwards.
uint32_t ut_set_timeout(nt_handle_t h, int32_t seconds) {
    auto link = find_link(h);
    if (!link) return DNAPI_ERR_BAD_HANDLE;
    link->timeout_s = effective_timeout(seconds);
    return 0;
}

// The body is the count, then n tag structures, then n masks. The fourth pointer argument is not
// read.
uint32_t pt_add_tags(nt_handle_t h, const KernelPtTag* tags, const uint64_t* masks, uint32_t n, int32_t*,
                     int32_t* results) {
    if (n > 0 && (!tags || !masks || !results)) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.u32(n);
    if (n > 0) {
        w.bytes(tags, sizeof(KernelPtTag) * n);
        w.bytes(masks, sizeof(uint64_t) * n);
    }
    std::vector<unsigned char> reply;
    bool transport_failed = true;
    const uint32_t rc = call(h, DnOp::PtAddTags, w, &reply, &transport_failed);
    return batch_results(rc, transport_failed, reply, n, results);
}

uint32_t spc_add_tag(nt_handle_t h, const KernelSpcTag* tag, uint64_t mask) {
    return add_one(h, DnOp::SpcAddTag, tag, mask);
}
uint32_t ca_add_tag(nt_handle_t h, const KernelCaTag* tag, uint64_t mask) {
    return add_one(h, DnOp::CaAddTag, tag, mask);
}
uint32_t am_add_tag(nt_handle_t h, const KernelAmTag* tag, uint64_t mask) {
    return add_one(h, DnOp::AmAddTag, tag, mask);
}
uint32_t st_add_tag_v2(nt_handle_t h, const KernelStTag* tag, uint64_t mask, uint64_t reserved) {
    return add_one(h, DnOp::StAddTagV2, tag, mask, &reserved);
}

uint32_t pt_modify_tag_prop(nt_handle_t h, uint32_t id, const KernelPtTag* tag, uint64_t mask) {
    return modify_one(h, DnOp::PtModifyTagProp, id, tag, mask);
}
uint32_t spc_modify_tag_prop(nt_handle_t h, uint32_t id, const KernelSpcTag* tag, uint64_t mask) {
    return modify_one(h, DnOp::SpcModifyTagProp, id, tag, mask);
}
uint32_t ca_modify_tag_prop(nt_handle_t h, uint32_t id, const KernelCaTag* tag, uint64_t mask) {
    return modify_one(h, DnOp::CaModifyTagProp, id, tag, mask);
}
uint32_t am_modify_tag_prop(nt_handle_t h, uint32_t id, const KernelAmTag* tag, uint64_t mask) {
    return modify_one(h, DnOp::AmModifyTagProp, id, tag, mask);
}
uint32_t st_modify_tag_prop_v2(nt_handle_t h, uint32_t id, const KernelStTag* tag, uint64_t mask,
                               uint64_t reserved) {
    return modify_one(h, DnOp::StModifyTagPropV2, id, tag, mask, &reserved);
}

uint32_t pt_delete_tag(nt_handle_t h, uint32_t id) { return ids(h, DnOp::PtDeleteTag, {id}); }
uint32_t spc_delete_tag(nt_handle_t h, uint32_t id) { return ids(h, DnOp::SpcDeleteTag, {id}); }
uint32_t st_delete_tag(nt_handle_t h, uint32_t id) { return ids(h, DnOp::StDeleteTag, {id}); }
uint32_t ca_delete_tag(nt_handle_t h, uint32_t id) { return ids(h, DnOp::CaDeleteTag, {id}); }
uint32_t am_delete_tag(nt_handle_t h, uint32_t id) { return ids(h, DnOp::AmDeleteTag, {id}); }

uint32_t am_add_group(nt_handle_t h, uint32_t id, uint32_t parent) { return ids(h, DnOp::AmAddGroup, {id, parent}); }
uint32_t am_delete_group(nt_handle_t h, uint32_t id) { return ids(h, DnOp::AmDeleteGroup, {id}); }

// Name, then password, then the user id.
uint32_t sc_add_user(nt_handle_t h, const char* name, const char* password, uint32_t id) {
    if (!name || !password) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.text(name);
    w.text(password);
    w.u32(id);
    return simple(h, DnOp::ScAddUser, w);
}
uint32_t sc_delete_user(nt_handle_t h, uint32_t id) { return ids(h, DnOp::ScDeleteUser, {id}); }
uint32_t sc_reset_password(nt_handle_t h, uint32_t id, const char* password) {
    if (!password) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.u32(id);
    w.text(password);
    return simple(h, DnOp::ScResetPassword, w);
}
uint32_t sc_add_user_to_group(nt_handle_t h, uint32_t user, uint32_t group) {
    return ids(h, DnOp::ScAddUserToGroup, {user, group});
}
uint32_t sc_delete_user_from_group(nt_handle_t h, uint32_t user, uint32_t group) {
    return ids(h, DnOp::ScDeleteUserFromGroup, {user, group});
}
uint32_t sc_add_trust(nt_handle_t h, const KernelTrust* trust) {
    if (!trust) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.bytes(trust, sizeof *trust);
    return simple(h, DnOp::ScAddTrust, w);
}
uint32_t sc_delete_trust(nt_handle_t h, uint32_t id) { return ids(h, DnOp::ScDeleteTrust, {id}); }
uint32_t sc_add_resource_group(nt_handle_t h, const KernelResourceGroup* group) {
    if (!group) return DNAPI_ERR_BAD_ARGUMENT;
    DnWriter w;
    w.bytes(group, sizeof *group);
    return simple(h, DnOp::ScAddResourceGroup, w);
}
uint32_t sc_delete_resource_group(nt_handle_t h, uint32_t id) { return ids(h, DnOp::ScDeleteResourceGroup, {id}); }
uint32_t sc_modify_resource_group(nt_handle_t h, uint32_t id, uint32_t accesstype) {
    return ids(h, DnOp::ScModifyResourceGroup, {id, accesstype});
}
uint32_t sc_add_resourcegroup_to_group(nt_handle_t h, uint32_t rg, uint32_t group) {
    return ids(h, DnOp::ScAddResourceGroupToGroup, {rg, group});
}
uint32_t sc_delete_resourcegroup_from_group(nt_handle_t h, uint32_t rg, uint32_t group) {
    return ids(h, DnOp::ScDeleteResourceGroupFromGroup, {rg, group});
}
// Results follow the pair order of the two arrays.
uint32_t sc_add_resource_groups_to_tags(nt_handle_t h, uint32_t n, const uint32_t* rg, const uint32_t* tags,
                                        int32_t* results) {
    return link_batch(h, DnOp::ScAddResourceGroupsToTags, n, rg, tags, results);
}
uint32_t sc_delete_resource_groups_from_tags(nt_handle_t h, uint32_t n, const uint32_t* rg, const uint32_t* tags,
                                             int32_t* results) {
    return link_batch(h, DnOp::ScDeleteResourceGroupsFromTags, n, rg, tags, results);
}
uint32_t sc_update_read_group_id(nt_handle_t h, uint32_t id) { return ids(h, DnOp::ScUpdateReadGroupId, {id}); }
