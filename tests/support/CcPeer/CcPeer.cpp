/*
 * Runs one test peer. start() opens a loopback listener and an accept thread, and the accept
 * thread gives each accepted connection its own serving thread. Each serving thread reads frames
 * made of a 4-byte little-endian header length, a protobuf Header, and then body_size bytes of
 * body. It passes each frame to handle(), which checks the fault plan, asks answer_request for the
 * reply, logs the request and writes the reply, possibly spoiled. stop() wakes and joins the
 * accept thread, sets stopping_ and shuts every link, then joins the serving threads. The PeerSide
 * shared with the centre publishes this peer's role and whether it is up.
 */
#include "CcPeer/CcPeer.h"

#include <sys/socket.h>

#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"

namespace ccpeer {

namespace {
// Assembles four bytes least significant first, so 10 00 00 00 gives 16; a top byte of 0x80 or
// more yields a negative value, which serve rejects.
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The module of a sync query (command 0), for faults aimed at one module.
int32_t query_module(const RequestHead& head, const std::vector<uint8_t>& body) {
    // Anything but a sync query whose body parses gets kAny; the body is parsed here only to
    // choose the fault, and answer_sync parses it again.
    if (head.proto_class != kProtoClassSync || head.cmd != 0) return kAny;
    proto::SyncQueryCondition m;
    if (!m.ParseFromArray(body.data(), static_cast<int>(body.size()))) return kAny;
    return m.module();
}
}  // namespace

// The side is registered with the centre so that other peers of the same centre see its role; its
// up flag stays false until start() succeeds.
CcPeer::CcPeer(std::shared_ptr<CcPeerCentre> centre, CcPeerOptions options)
    : centre_(std::move(centre)),
      options_(options),
      port_(options.port),
      side_(std::make_shared<PeerSide>()),
      partner_port_(options.partner_port) {
    side_->role.store(options.role);
    centre_->add_side(side_);
}

CcPeer::CcPeer(CcPeerDataSet data, CcPeerOptions options)
    : CcPeer(std::make_shared<CcPeerCentre>(std::move(data)), options) {}

CcPeer::~CcPeer() {
    // stop() runs before remove_side, so every serving thread that reads side_ through role() has
    // been joined and the side is already marked down when it leaves the centre.
    stop();
    centre_->remove_side(side_.get());
}

bool CcPeer::start() {
    std::lock_guard<std::mutex> lock(state_mu_);
    // Already listening: no second listener or accept thread is created.
    if (listener_) return true;
    // On the first start with options.port 0 this binds an ephemeral port; storing the bound port
    // back means a later start() after stop() reuses that same port.
    auto listener = LoopbackListener::open(port_.load());
    if (!listener) return false;
    port_.store(listener->port());
    {
        std::lock_guard<std::mutex> wake_lock(wake_mu_);
        // Cleared before any new link thread exists, so a pause on a new link does not see the
        // previous stop's flag.
        stopping_ = false;
    }
    listener_ = std::make_unique<LoopbackListener>(std::move(*listener));
    // The accept thread gets the raw listener pointer; listener_ is only reset after stop() has
    // joined this thread.
    accept_thread_ = std::thread(&CcPeer::accept_loop, this, listener_.get());
    // Set only once the accept thread runs; other sides' mains_down reads this flag.
    side_->up.store(true);
    return true;
}

void CcPeer::stop() {
    std::lock_guard<std::mutex> lock(state_mu_);
    // Marked down first, so a backup of the same centre may report active while this peer is still
    // shutting down.
    side_->up.store(false);
    if (listener_) {
        // Unblocks accept() so accept_loop ends and the join below can return.
        listener_->wake();
        accept_thread_.join();
        listener_.reset();
    }
    {
        std::lock_guard<std::mutex> wake_lock(wake_mu_);
        // Set even if the peer never started; it stays true until the next start(), so every pause
        // returns at once.
        stopping_ = true;
    }
    wake_.notify_all();
    // Links are moved out under links_mu_ and joined after the lock is released, so link_count and
    // close_links on other threads do not wait on the joins.
    std::list<std::unique_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> links_lock(links_mu_);
        for (auto& link : links_) shut(*link);
        links.swap(links_);
    }
    for (auto& link : links) link->thread.join();
}

bool CcPeer::listening() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return listener_ != nullptr;
}

void CcPeer::set_role(Role role) {
    side_->role.store(role);
    // A new role drops any set_active override, so active() follows the role again.
    active_override_.store(-1);
}

bool CcPeer::active() const {
    const int override = active_override_.load();
    // 1 or 0 comes from set_active; -1 falls through to the role.
    if (override >= 0) return override != 0;
    // A backup is active only while mains_down reports that some other side plays main and none of
    // those is up; with no main side at all it stays inactive.
    return role() == Role::Main || centre_->mains_down(side_.get());
}

void CcPeer::close_links() {
    std::lock_guard<std::mutex> lock(links_mu_);
    for (auto& link : links_) shut(*link);
}

size_t CcPeer::link_count() const {
    std::lock_guard<std::mutex> lock(links_mu_);
    size_t n = 0;
    // Finished links stay in links_ until the accept loop reaps them or stop() runs, so they are
    // skipped by their done flag.
    for (const auto& link : links_) n += link->done.load() ? 0 : 1;
    return n;
}

bool CcPeer::wait_for_count(int32_t proto_class, int32_t cmd, uint64_t n,
                            std::chrono::milliseconds timeout) const {
    // Blocks on the log until the count for that class and command reaches n, or the timeout
    // passes.
    return wait_for([&](const PeerStats& s) { return s.count(proto_class, cmd) >= n; }, timeout);
}

void CcPeer::shut(Link& link) {
    {
        std::lock_guard<std::mutex> lock(link.mu);
        // The exchange makes shutdown happen at most once per link, and checking open under
        // link.mu prevents a shutdown after serve has released the descriptor; the shutdown makes
        // the serving thread's blocked read fail.
        if (link.open && !link.closing.exchange(true)) ::shutdown(link.fd.get(), SHUT_RDWR);
    }
    // Notifying lets a pause on this link return at once instead of running its full delay.
    std::lock_guard<std::mutex> wake_lock(wake_mu_);
    wake_.notify_all();
}

void CcPeer::reap_done_links() {
    for (auto it = links_.begin(); it != links_.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

void CcPeer::accept_loop(LoopbackListener* listener) {
    // The loop ends when accept returns empty, as after wake() from stop().
    while (auto fd = listener->accept()) {
        std::lock_guard<std::mutex> lock(links_mu_);
        // Reaping first means that finished links do not count against max_links.
        reap_done_links();
        if (links_.size() >= options_.max_links) {
            log_.record_connection(false);
            // An accepted connection over the limit is counted as refused, and its descriptor
            // falls out of scope, which closes it.
            continue;  // fd closes here
        }
        log_.record_connection(true);
        auto link = std::make_unique<Link>();
        link->fd = std::move(*fd);
        // The reference is taken before the pointer moves into the list; the Link is
        // heap-allocated and std::list never relocates elements, so the address stays valid.
        Link& ref = *link;
        links_.push_back(std::move(link));
        // The thread is assigned while links_mu_ is still held, so reap_done_links and stop never
        // join an empty std::thread.
        ref.thread = std::thread(&CcPeer::serve, this, std::ref(ref));
    }
}

void CcPeer::serve(Link& link) {
    // The descriptor is read once; shut() only calls shutdown on it, so it stays valid until this
    // thread resets link.fd below.
    const int fd = link.fd.get();
    std::vector<uint8_t> header_buf;
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t prefix[4];
        // A short read, from a peer closing or from shut(), ends the link quietly without a
        // framing error.
        if (!read_exact(fd, prefix, sizeof prefix)) break;
        const int32_t h = le32(prefix);
        // A non-positive or oversized header length, such as prefix ff ff ff ff reading as -1,
        // cannot be skipped safely, so the link is closed after logging a framing error.
        if (h <= 0 || h > kMaxHeaderLength) {
            log_.record_framing_error();
            break;
        }
        header_buf.resize(static_cast<size_t>(h));
        if (!read_exact(fd, header_buf.data(), header_buf.size())) break;
        proto::Header header;
        // Headers missing required fields are rejected, and body_size is bounded by
        // max_request_body before the body buffer is resized.
        if (!header.ParsePartialFromArray(header_buf.data(), h) || !header.IsInitialized() ||
            header.body_size() < 0 ||
            static_cast<uint32_t>(header.body_size()) > options_.max_request_body) {
            log_.record_framing_error();
            break;
        }
        body.resize(static_cast<size_t>(header.body_size()));
        // A zero-length body skips the read.
        if (!body.empty() && !read_exact(fd, body.data(), body.size())) break;
        // handle returns false for faults that end the link and for failed writes.
        if (!handle(link, {header.proto_class(), header.cmd(), header.val()}, body)) break;
    }
    {
        std::lock_guard<std::mutex> lock(link.mu);
        // open is cleared under link.mu before the descriptor is released, so a concurrent shut()
        // cannot reach it; done is stored last so reapers join only a thread that is ending.
        link.open = false;
        link.fd.reset();
    }
    link.done.store(true);
}

// Built for each request, so role, active and port changes made from outside apply from the next
// request on.
AnswerContext CcPeer::context() const {
    AnswerContext ctx;
    ctx.role = role();
    ctx.active = active();
    ctx.own_port = port_.load();
    ctx.partner_port = partner_port_.load();
    ctx.strict_node = options_.strict_node;
    return ctx;
}

bool CcPeer::handle(Link& link, const RequestHead& head, const std::vector<uint8_t>& body) {
    RequestEntry entry;
    entry.proto_class = head.proto_class;
    entry.cmd = head.cmd;
    entry.val = head.val;
    // take is called exactly once per request, before answering; the query's module lets rules
    // aimed at one module match.
    const std::optional<FaultRule> fault = faults_.take(head.proto_class, head.cmd, query_module(head, body));

    // A refused request is not carried out; every other fault spoils only the reply.
    Reply reply;
    // Refuse: a header-only reply carrying the fault's code; answer_request never runs, so no
    // registration or range report is logged and entry holds no query.
    if (fault && fault->kind == FaultKind::Refuse) {
        reply.proto_class = head.proto_class;
        reply.cmd = head.cmd;
        reply.val = entry.result = fault->code;
    } else {
        reply = answer_request(*centre_, context(), head, body.data(), body.size(), log_, entry);
        // RefuseWithBody: the request is answered and its side effects are logged, but val is
        // replaced by the fault code while the body stays.
        if (fault && fault->kind == FaultKind::RefuseWithBody) reply.val = entry.result = fault->code;
    }
    if (fault) entry.fault = fault_kind_name(fault->kind);
    log_.record(entry);  // before the reply, so a client that has it sees it counted

    if (!fault) return send(link, encode_reply(reply));
    // Any fault with delay_ms waits first; if the link or the peer closes during the wait, the
    // link ends without a reply.
    if (fault->delay_ms > 0 && !pause(link, fault->delay_ms)) return false;
    const FaultKind kind = fault->kind;
    switch (kind) {
        // Drop: the request is logged but nothing is sent, and the link stays open.
        case FaultKind::Drop: return true;
        // Returning false ends serve, which releases the descriptor.
        case FaultKind::Close: return false;
        case FaultKind::Trickle: return send(link, encode_reply(reply), true);
        case FaultKind::TruncatedBody:
            // The write result is ignored because the link ends anyway; SHUT_WR leaves the client
            // at end-of-stream partway through the frame.
            send(link, encode_malformed(reply, kind));
            ::shutdown(link.fd.get(), SHUT_WR);  // end of stream mid-frame
            return false;
        // Every other kind sends the frame that encode_malformed builds for it; the link stays
        // open if the write succeeds.
        default: return send(link, encode_malformed(reply, kind));
    }
}

bool CcPeer::send(Link& link, const std::vector<uint8_t>& bytes, bool trickle) {
    if (!trickle) return write_all(link.fd.get(), bytes.data(), bytes.size());
    for (uint8_t byte : bytes) {
        // Trickle sends one byte followed by a 1 ms pause each time; a closing link or a stopping
        // peer aborts the reply and the link.
        if (!write_all(link.fd.get(), &byte, 1) || !pause(link, 1)) return false;
    }
    return true;
}

bool CcPeer::pause(Link& link, uint32_t ms) {
    std::unique_lock<std::mutex> lock(wake_mu_);
    // wait_for returns the predicate's value, so a stop or close ends the wait early and pause
    // returns false; a full timeout with neither returns true.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return stopping_ || link.closing.load(); });
}

}  // namespace ccpeer
