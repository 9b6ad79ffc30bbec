/*
 * Carries each sync request to the configuration centre over a connection shared through a
 * ConnectionManager. The constructor normalizes both addresses, acquires the connection and keeps
 * the manager's result, and the destructor gives it back. A request copies the codec and timeout
 * under their own locks and encodes. It then goes through send_and_receive and exchange, which
 * hold the connection locks shared and one side's exchange lock exclusively. interrupt raises a
 * flag and shuts both handles down, so blocked and later exchanges fail.
 */
#include "Common/CcClient/CcServerClientImpl.h"

#include "Common/LinkMonitor/ConnectionManager.h"
#include "Common/LinkMonitor/SharedConnection.h"
#include "Platform/tzNetClient/tzNetClient.h"

#include <mutex>

namespace {

constexpr unsigned kMonitorWorkers = 1;
constexpr unsigned kMonitorIntervalS = 30;

// Asks the singleton holder to create the manager with one monitor worker and an interval of
// kMonitorIntervalS, then returns its instance; every client built without a manager of its own
// shares it.
ConnectionManager& process_manager() {
    SingletonHolder* holder = get_singleton_holder();
    holder->create_instance(kMonitorWorkers, kMonitorIntervalS);
    return *holder->get_instance();
}

// Host names are resolved here, before the manager sees the parameters; an unresolvable name
// becomes empty text.
CcConnectParam normalized(const CcConnectParam& p) {
    CcConnectParam out = p;
    out.ip = normalize_host_address(p.ip);
    out.back_ip = normalize_host_address(p.back_ip);
    return out;
}

using Bytes = std::vector<uint8_t>;

// The decoder's status when non-zero, else the centre's val.
int32_t result_of(int32_t decoded, int32_t val) { return decoded != 0 ? decoded : val; }

}  // namespace

std::string normalize_host_address(std::string_view host) {
    // The copy gives is_ipv4_address a NUL-terminated text, which a string_view need not be.
    const std::string text(host);
    if (is_ipv4_address(text.c_str())) return text;
    return resolve_host_address(text);
}

CcServerClientImpl::CcServerClientImpl(const CcConnectParam& param) : CcServerClientImpl(param, process_manager()) {}

CcServerClientImpl::CcServerClientImpl(const CcConnectParam& param, ConnectionManager& manager)
    : manager_(&manager) {
    int32_t result = 0;
    // The pointer is kept whatever the result; if it is null, every request fails with
    // ERR_NO_CONNECTION.
    connection_ = manager_->acquire_connection(normalized(param), result);
    connect_result_ = result;
}

CcServerClientImpl::~CcServerClientImpl() {
    // Exclusive: waits until no send_and_receive or interrupt holds the lock shared, so the
    // connection is never released under an exchange.
    std::unique_lock lock(connection_lock_);
    manager_->release_connection(connection_);
    connection_ = nullptr;
}

int32_t CcServerClientImpl::get_connect_result() {
    std::shared_lock lock(result_lock_);
    return connect_result_;
}

void CcServerClientImpl::set_timeout(int32_t t) {
    if (t <= 0) return;
    std::unique_lock lock(timeout_lock_);
    timeout_ = t;
}

void CcServerClientImpl::set_charset(int32_t id) {
    // For example 0 stays 0, 1 stays 1, and 5 or -1 become 2.
    const int32_t v = id == 0 ? 0 : id == 1 ? 1 : 2;
    std::unique_lock lock(settings_lock_);
    codec_.set_charset(v);
}

int32_t CcServerClientImpl::charset() {
    std::shared_lock lock(settings_lock_);
    return codec_.charset();
}

int32_t CcServerClientImpl::request_timeout() {
    std::shared_lock lock(timeout_lock_);
    return timeout_;
}

// A request works on this copy, so its encoder and decoder use one charset even if set_charset
// runs meanwhile.
SyncCodec CcServerClientImpl::codec() {
    std::shared_lock lock(settings_lock_);
    return codec_;
}

// One exchange: encode with the codec as it stands, send, receive, decode. The
// transport's code first, then the decoder's, then the centre's val.
template <class Encode, class Decode>
int32_t CcServerClientImpl::request(Encode&& encode, Decode&& decode) {
    const SyncCodec codec = this->codec();
    CcRequest q;
    q.timeout = request_timeout();
    // The timeout reaches the encoder as the frame header's val, and it is also the transport's
    // wait for the send and for the receive.
    encode(codec, q.timeout, q.request);
    if (const int32_t r = send_and_receive(q); r != 0) return r;
    int32_t val = 0;
    const int32_t decoded = decode(codec, q.reply.data(), q.reply.size(), val);
    // For example decoded 0 and val 3 give 3; decoded ERR_REPLY_PARSE gives ERR_REPLY_PARSE
    // whatever val is.
    return result_of(decoded, val);
}

int32_t CcServerClientImpl::query_sync_item(const SyncQueryConditionInfo& condition, std::vector<SyncItem>& items) {
    items.clear();
    std::vector<SyncItem> decoded;
    // The centre reads the limit's low 32 bits; above 0 it bounds the reply.
    const int32_t limit = static_cast<int32_t>(condition.limit);
    // For example a limit of 5 lets at most 5 items through; 0 or a negative low word sets no
    // bound.
    const size_t max_items = limit > 0 ? static_cast<size_t>(limit) : 0;
    const int32_t r = request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_0(t, condition, out); },
                              [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                                  return c.decode_reply_0(p, n, val, decoded, max_items);
                              });
    // The decoded items are handed over only on success, so on failure `items` stays as cleared
    // above.
    if (r == 0) items = std::move(decoded);
    return r;
}

int32_t CcServerClientImpl::reg_datanode(const DataNodeKeyInfo& key, DataNodeInfo& node) {
    return request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_1(t, key, out); },
                   [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                       return c.decode_reply_1(p, n, val, node);
                   });
}

int32_t CcServerClientImpl::get_max_version(QueryandIDInfo query, uint32_t& version) {
    // Zeroed first, as the decoder leaves it untouched on a transport failure or a reply without a
    // body.
    version = 0;
    return request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_2(t, query, out); },
                   [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                       return c.decode_reply_2(p, n, val, version);
                   });
}

int32_t CcServerClientImpl::get_max_tag_id(int32_t datanode_id, uint32_t& max_tag_id) {
    max_tag_id = 0;
    return request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_3(t, datanode_id, out); },
                   [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                       return c.decode_reply_3(p, n, val, max_tag_id);
                   });
}

int32_t CcServerClientImpl::set_tag_avaliable(const TagIDRangeInfo& range) {
    return request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_4(t, range, out); },
                   [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                       return c.decode_reply_4(p, n, val);
                   });
}

int32_t CcServerClientImpl::get_read_group_id(int32_t datanode_id, uint32_t& read_group_id) {
    return request([&](const SyncCodec& c, int32_t t, Bytes& out) { c.encode_request_5(t, datanode_id, out); },
                   [&](const SyncCodec& c, const uint8_t* p, size_t n, int32_t& val) {
                       return c.decode_reply_5(p, n, val, read_group_id);
                   });
}

int32_t CcServerClientImpl::send_and_receive(CcRequest& q) {
    q.reply.clear();
    // An encoder that refused its body leaves the request empty; it is refused here before any
    // lock or connection is touched.
    if (q.request.empty()) return ERR_EMPTY_REQUEST;
    // Held shared for the whole exchange, so the destructor waits for it while interrupt and other
    // requests run alongside.
    std::shared_lock connection_lock(connection_lock_);
    if (connection_ == nullptr) return ERR_NO_CONNECTION;
    bool link_lost = false;
    const int32_t r = exchange(*connection_, q, link_lost);
    // A stop's broken links are left to the monitor's round.
    if (link_lost && !interrupted_.load()) manager_->monitor().wake();
    return r;
}

int32_t CcServerClientImpl::exchange(SharedConnection& c, CcRequest& q, bool& link_lost) {
    // Shared: the monitor takes it exclusively to reconnect, so it waits for this
    // exchange, and the next exchange finds the new handle.
    std::shared_lock link(c.link_lock);
    // Checked after the link lock is taken, so a request that waited out a reconnection still sees
    // a stop.
    if (interrupted_.load()) return NETCLIENT_ERR_BROKEN;
    LinkSide side;
    // No active side returns before link_lost is set, so this case does not wake the monitor; a
    // side without a handle below does.
    if (!active_side(c, &side)) return ERR_NO_ACTIVE_SERVER;
    const netclient_t h = c.handle(side);
    link_lost = true;  // until the exchange has a reply
    if (h == nullptr) return ERR_NO_ACTIVE_SERVER;

    // One exchange per side at a time: concurrent requests on a handle cannot interleave their
    // sends and receives, so each reply goes to its own request.
    std::lock_guard exchange(c.exchange_lock(side));
    int32_t r = netclient_send(h, q.request.data(), static_cast<uint32_t>(q.request.size()), q.timeout);
    if (r != 0) return r;
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    r = netclient_recv(h, &buffer, &length, q.timeout);
    if (r != 0) return r;
    link_lost = false;
    if (buffer != nullptr && length > 0) {
        q.reply.assign(buffer, buffer + length);
        netclient_free(buffer);
        return 0;
    }
    // A reply of no bytes gives its buffer back too and counts as ERR_EMPTY_REPLY.
    netclient_free(buffer);
    return ERR_EMPTY_REPLY;
}

void CcServerClientImpl::interrupt() {
    // Stored before any lock, so an exchange waiting for the link lock sees it once it gets in,
    // and no later send_and_receive wakes the monitor.
    interrupted_.store(true);
    std::shared_lock connection_lock(connection_lock_);
    if (connection_ == nullptr) return;
    // Shared, as a request holds it: the blocked exchange keeps its handle while the
    // socket under it is shut down.
    std::shared_lock link(connection_->link_lock);
    netclient_shutdown(connection_->main_handle);
    netclient_shutdown(connection_->backup_handle);
}
