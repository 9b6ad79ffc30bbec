#include "KernelStandIn/KernelStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Binds to the loopback address only. Port 0 lets the system choose, and getsockname writes the
// port actually taken into *bound. On any failure the socket is closed and -1 is returned.
int listen_on(uint16_t port, uint16_t* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

// Loops because recv may return fewer bytes than asked for. It returns false when the peer closes
// before n bytes arrive or on any error but EINTR, and every caller treats that as the end of the
// link.
bool read_all(int fd, void* p, size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    while (n > 0) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// `tag-link-policy [with-group=drop|keep] [absent-group=take|refuse]`: the words given are
// set, then the whole policy is shown.
std::string control_tag_link_policy(KernelStandIn& kernel, std::istringstream& in) {
    // Starts from the current policy, so a word left out keeps its value. A bad word returns
    // before set_tag_link_policy, so a half-parsed line changes nothing, and a line with no words
    // only prints the policy.
    TagLinkPolicy p = kernel.tag_link_policy();
    for (std::string word; in >> word;) {
        if (word == "with-group=drop" || word == "with-group=keep")
            p.drop_with_group = word == "with-group=drop";
        else if (word == "absent-group=take" || word == "absent-group=refuse")
            p.refuse_absent_group = word == "absent-group=refuse";
        else
            return "error bad tag-link-policy argument\n";
    }
    kernel.set_tag_link_policy(p);
    return std::string("with-group=") + (p.drop_with_group ? "drop" : "keep") +
           " absent-group=" + (p.refuse_absent_group ? "refuse" : "take") + "\nok\n";
}

}  // namespace

KernelStandIn::~KernelStandIn() { stop(); }

bool KernelStandIn::start(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start while listening does nothing and keeps the first port. stopping_ is cleared
    // so that a start after stop accepts links again.
    if (listen_fd_ >= 0) return true;
    stopping_ = false;
    listen_fd_ = listen_on(port, &port_);
    if (listen_fd_ < 0) return false;
    threads_.emplace_back(&KernelStandIn::accept_loop, this, listen_fd_, false);
    return true;
}

bool KernelStandIn::start_control(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (control_fd_ >= 0) return true;
    control_fd_ = listen_on(port, &control_port_);
    if (control_fd_ < 0) return false;
    threads_.emplace_back(&KernelStandIn::accept_loop, this, control_fd_, true);
    return true;
}

void KernelStandIn::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // shutdown, rather than close, wakes threads blocked in accept or recv while their
        // descriptors stay valid. The notify wakes any pass_hold waiter, whose predicate now sees
        // stopping_ and drops its call.
        stopping_ = true;
        for (int fd : {listen_fd_, control_fd_})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        for (int fd : links_) ::shutdown(fd, SHUT_RDWR);
        cv_.notify_all();
    }
    // Repeats until no thread is left, because an accept thread may still add serve threads while
    // others are joined. The list is swapped out under the lock and joined outside it, since the
    // joined threads take mutex_ themselves.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) break;
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        threads.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Listeners are closed only after every thread is joined, so no accept runs on a closed
    // descriptor. drops_ survives stop; holds_ does not.
    for (int* fd : {&listen_fd_, &control_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    holds_.clear();
}

// accept_loop calls this with mutex_ already held, so no lock is taken here.
void KernelStandIn::track(int fd) { links_.push_back(fd); }

void KernelStandIn::untrack(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.erase(std::remove(links_.begin(), links_.end(), fd), links_.end());
}

void KernelStandIn::accept_loop(int listen_fd, bool control) {
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means a link was reset before it was accepted, and is only retried. Any
            // other error, including the one after stop shuts the listener down, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Registering under the lock closes the race with stop. Either stopping_ is already set
        // and the new fd is closed, or the fd is in links_ and its thread in threads_ before stop
        // shuts links down and joins.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // TCP_NODELAY sends each small reply at once instead of holding it back to coalesce.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        track(fd);
        if (control)
            threads_.emplace_back(&KernelStandIn::serve_control, this, fd);
        else
            threads_.emplace_back(&KernelStandIn::serve_link, this, fd);
    }
}

bool KernelStandIn::pass_hold(DnOp op) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = holds_.find(op);
    if (it == holds_.end() || it->second != HoldState::Armed) return !stopping_;
    it->second = HoldState::Held;
    cv_.notify_all();
    // The iterator stays valid while waiting: map iterators survive other inserts and erases, and
    // release and reset never erase a Held entry. stop clears holds_ only after joining this
    // thread.
    cv_.wait(lock, [&] { return stopping_ || it->second == HoldState::Released || it->second == HoldState::Dropped; });
    const bool go_on = !stopping_ && it->second == HoldState::Released;
    // Erasing here ends the hold, so the next call of op passes unless hold is called again.
    holds_.erase(it);
    return go_on;
}

bool KernelStandIn::take_drop(DnOp op) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drops_.find(op);
    if (it == drops_.end()) return false;
    // A positive count runs down, and the entry goes at 0; -1 never runs down. For example, with
    // drop_next(op, 2) the first call leaves 1, the second reaches 0 and erases the entry, and the
    // third passes.
    if (it->second > 0 && --it->second == 0) drops_.erase(it);
    return true;
}

void KernelStandIn::serve_link(int fd) {
    for (;;) {
        unsigned char head[DN_REQUEST_HEADER_SIZE];
        if (!read_all(fd, head, sizeof head)) break;
        uint32_t len = 0;
        uint16_t op16 = 0;
        // The header is a 4-byte body length followed by a 2-byte op, copied in host byte order.
        std::memcpy(&len, head, 4);
        std::memcpy(&op16, head + 4, 2);
        // A length above DN_MAX_BODY closes the link before anything is allocated.
        if (len > DN_MAX_BODY) break;
        std::vector<unsigned char> body(len);
        if (len > 0 && !read_all(fd, body.data(), len)) break;
        const auto op = static_cast<DnOp>(op16);
        // Ping skips drops and holds. A dropped call breaks out before kernel_ sees it, so it is
        // neither applied nor recorded, and the closed link is its only answer.
        if (op16 != static_cast<uint16_t>(DnOp::Ping) && (take_drop(op) || !pass_hold(op))) break;

        DnWriter out;
        uint32_t code = KERNEL_ERR_BAD_REQUEST;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An op without a name is answered KERNEL_ERR_BAD_REQUEST and never reaches
            // KernelState::handle.
            if (dn_op_name(op) != nullptr) {
                DnReader in(body.data(), body.size());
                code = kernel_.handle(op, in, out);
            }
        }
        // The lock is released before writing, so a slow reader does not stall the other links.
        // The reply starts with the body length and the result code, 4 bytes each, followed by the
        // body.
        std::vector<unsigned char> reply(DN_REPLY_HEADER_SIZE);
        const auto out_len = static_cast<uint32_t>(out.data().size());
        std::memcpy(reply.data(), &out_len, 4);
        std::memcpy(reply.data() + 4, &code, 4);
        reply.insert(reply.end(), out.data().begin(), out.data().end());
        if (!write_all(fd, reply.data(), reply.size())) break;
    }
    untrack(fd);
    ::close(fd);
}

void KernelStandIn::serve_control(int fd) {
    std::string pending;
    char buf[512];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            break;
        }
        // Bytes are collected because a command may be split across reads, or several may come in
        // one. An unfinished tail waits in pending and is discarded if the link closes.
        pending.append(buf, static_cast<size_t>(r));
        size_t nl;
        bool ok = true;
        while (ok && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Cutting a trailing carriage return lets CRLF lines parse like LF lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string answer = control(line);
            ok = write_all(fd, answer.data(), answer.size());
        }
        if (!ok) break;
    }
    untrack(fd);
    ::close(fd);
}

std::string KernelStandIn::control(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd;
    if (cmd.empty()) return "ok\n";
    if (cmd == "dump") return dump() + "ok\n";
    if (cmd == "reset") {
        reset();
        return "ok\n";
    }
    if (cmd == "calls") return std::to_string(calls().size()) + "\nok\n";
    if (cmd == "am-group-removal") return am_group_removal_control(in);
    if (cmd == "tag-link-policy") return control_tag_link_policy(*this, in);
    if (cmd == "refuse-clear") {
        DnOp cleared{};
        // With no call name every refusal is cleared; with an unknown name none is.
        if (!(in >> name)) {
            clear_refusals(nullptr);
            return "ok\n";
        }
        if (!dn_op_from_name(name, &cleared)) return "error unknown call\n";
        clear_refusals(&cleared);
        return "ok\n";
    }
    DnOp op{};
    // Every command below needs a known call name as its second word, so an unknown command
    // followed by a bad name reports an unknown call.
    if (!(in >> name) || !dn_op_from_name(name, &op)) return "error unknown call\n";
    if (cmd == "hold") {
        hold(op);
        return "ok\n";
    }
    if (cmd == "release" || cmd == "drop") {
        release(op, cmd == "release");
        return "ok\n";
    }
    if (cmd == "drop-next") {
        int64_t count = 1;
        for (std::string word; in >> word;) {
            try {
                if (word.rfind("count=", 0) != 0) return "error bad drop-next argument\n";
                // Only count=N is accepted; stoll throws on non-numeric text, which is answered as
                // a bad argument. For example, count=3 drops the next three calls, and count=-1
                // drops every call until reset.
                count = std::stoll(word.substr(6));
            } catch (const std::exception&) {
                return "error bad drop-next argument\n";
            }
        }
        if (count == 0 || count < -1) return "error count must be above 0 or -1\n";
        drop_next(op, count);
        return "ok\n";
    }
    if (cmd == "wait") {
        // A missing or non-numeric timeout leaves ms at 0, so the hold is checked once without
        // waiting.
        int ms = 0;
        in >> ms;
        return std::string(wait_held(op, ms) ? "held" : "not held") + "\nok\n";
    }
    if (cmd == "refuse") {
        uint32_t code = 0;
        int64_t item = -1, count = 1, tag = -1;
        // The first word is the code. After it, count= and tag= are keyed, and any bare number is
        // the item, with the last one winning.
        if (!(in >> code)) return "error refuse needs a code\n";
        for (std::string word; in >> word;) {
            try {
                if (word.rfind("count=", 0) == 0)
                    count = std::stoll(word.substr(6));
                else if (word.rfind("tag=", 0) == 0)
                    tag = std::stoll(word.substr(4));
                else
                    item = std::stoll(word);
            } catch (const std::exception&) {
                return "error bad refuse argument\n";
            }
        }
        if (count == 0 || count < -1) return "error count must be above 0 or -1\n";
        // tag must be -1 (no tag) or fit the 32-bit tag id it is later compared with.
        if (tag < -1 || tag > int64_t{UINT32_MAX}) return "error bad tag\n";
        refuse(op, code, item, count, tag);
        return "ok\n";
    }
    return "error unknown command\n";
}

std::string KernelStandIn::am_group_removal_control(std::istream& in) {
    std::string how, extra;
    // Exactly one word is accepted; a second word is an error even when the first is valid.
    if (!(in >> how) || (in >> extra)) return "error am-group-removal needs alone or subtree\n";
    if (how == "alone")
        set_am_group_removal(AmGroupRemoval::Alone);
    else if (how == "subtree")
        set_am_group_removal(AmGroupRemoval::Subtree);
    else
        return "error am-group-removal needs alone or subtree\n";
    return "ok\n";
}

void KernelStandIn::set_am_group_removal(AmGroupRemoval removal) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.set_am_group_removal(removal);
}

std::string KernelStandIn::dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_.dump();
}

KernelStateData KernelStandIn::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_.data();
}

std::vector<KernelCall> KernelStandIn::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_.calls();
}

std::vector<KernelCall> KernelStandIn::calls_of(DnOp op) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<KernelCall> out;
    for (const auto& c : kernel_.calls())
        if (c.op == op) out.push_back(c);
    return out;
}

void KernelStandIn::clear_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.clear_calls();
}

bool KernelStandIn::password_is(uint32_t user_id, const std::string& pwd) {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_.password_is(user_id, pwd);
}

void KernelStandIn::refuse(DnOp op, uint32_t code, int64_t item, int64_t count, int64_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.refuse(KernelRefusal{op, item, code, count, tag});
}

void KernelStandIn::clear_refusals(const DnOp* op) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.clear_refusals(op);
}

void KernelStandIn::hold(DnOp op) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call that waits already keeps its hold: re-arming it would let a release erase
    // the entry under the waiting thread.
    holds_.emplace(op, HoldState::Armed);
}

bool KernelStandIn::wait_held(DnOp op, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true as soon as a call of op is Held, since pass_hold's notify wakes this wait. A
    // timeout of 0 checks only once.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = holds_.find(op);
        return it != holds_.end() && it->second == HoldState::Held;
    });
}

void KernelStandIn::release(DnOp op, bool apply) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holds_.find(op);
    if (it == holds_.end()) return;
    // An armed hold that no call has reached yet is simply cancelled. A Held one is given its
    // outcome, and the waiting pass_hold erases the entry.
    if (it->second == HoldState::Armed)
        holds_.erase(it);
    else
        it->second = apply ? HoldState::Released : HoldState::Dropped;
    cv_.notify_all();
}

void KernelStandIn::drop_next(DnOp op, int64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier count for op instead of adding to it.
    drops_[op] = count;
}

void KernelStandIn::set_tag_link_policy(const TagLinkPolicy& policy) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.set_tag_link_policy(policy);
}

TagLinkPolicy KernelStandIn::tag_link_policy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_.tag_link_policy();
}

void KernelStandIn::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_.reset();
    drops_.clear();
    // Waiting calls go on and are applied rather than dropped, and armed holds are cancelled.
    // Released and Dropped entries stay for their waiting threads to erase.
    for (auto& [op, state] : holds_)
        if (state == HoldState::Held) state = HoldState::Released;
    for (auto it = holds_.begin(); it != holds_.end();)
        it = it->second == HoldState::Armed ? holds_.erase(it) : std::next(it);
    cv_.notify_all();
}
