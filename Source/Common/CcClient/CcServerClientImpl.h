// The config-centre client proper: settings, the shared connection of its main and
// backup address, and the six sync requests. Each request is one frame out and one
// frame back on the side that the link monitor marks active; a request never
// switches sides by itself.
#pragma once

#include "Common/CcClient/SyncCodec.h"
#include "Common/CcClient/SyncRecords.h"
#include "Common/CcClient/SyncRequests.h"
#include "Common/HostAddr/HostAddr.h"

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class ConnectionManager;
struct SharedConnection;

// Codes of the client.
constexpr int32_t ERR_NO_CONNECTION = 117804;
constexpr int32_t ERR_EMPTY_REQUEST = 117805;
constexpr int32_t ERR_EMPTY_REPLY = 117806;
constexpr int32_t ERR_NO_ACTIVE_SERVER = 119632;

constexpr int32_t kDefaultRequestTimeout = 5;  // seconds

// One exchange: the request frame and, after it, the reply frame.
struct CcRequest {
    int32_t timeout = kDefaultRequestTimeout;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
};

// A dotted IPv4 text unchanged; anything else resolved (empty when it does not).
std::string normalize_host_address(std::string_view host);

class CcServerClientImpl {
public:
    // Takes the shared connection from the process-wide connection manager.
    explicit CcServerClientImpl(const CcConnectParam& param);
    // The same with a manager of the caller's (tests run their own).
    CcServerClientImpl(const CcConnectParam& param, ConnectionManager& manager);
    ~CcServerClientImpl();  // gives the connection back
    CcServerClientImpl(const CcServerClientImpl&) = delete;
    CcServerClientImpl& operator=(const CcServerClientImpl&) = delete;

    // 0, or the failure the connection manager reported when the client took its link.
    int32_t get_connect_result();
    // Ignored unless t > 0.
    void set_timeout(int32_t t);
    // 0 and 1 stand for themselves, anything else for 2.
    void set_charset(int32_t id);
    int32_t charset();

    // The result of each request: the transport's code, else the decoder's, else the
    // centre's val.
    // Command 0: `items` is cleared first and filled only when the result is 0; a
    // reply of more items than a limit above 0 gives ERR_REPLY_OVER_LIMIT.
    int32_t query_sync_item(const SyncQueryConditionInfo& condition, std::vector<SyncItem>& items);
    // Command 1: a reply without a body is a failure (the caller retries).
    int32_t reg_datanode(const DataNodeKeyInfo& key, DataNodeInfo& node);
    // Command 2: `version` is set to 0 first.
    int32_t get_max_version(QueryandIDInfo query, uint32_t& version);
    // Command 3: `max_tag_id` is set to 0 first.
    int32_t get_max_tag_id(int32_t datanode_id, uint32_t& max_tag_id);
    // Command 4.
    int32_t set_tag_avaliable(const TagIDRangeInfo& range);
    // Command 5: `read_group_id` is left as it was unless the reply carries one.
    int32_t get_read_group_id(int32_t datanode_id, uint32_t& read_group_id);

    // The only call that touches the transport. An exchange that loses its link (a
    // transport failure, or a side without a handle) wakes the link monitor, so the link
    // is made again without waiting for the monitor's next round.
    int32_t send_and_receive(CcRequest& q);

    // For a stop, from any thread: the exchange in flight ends at once and every later
    // request fails with NETCLIENT_ERR_BROKEN without touching the network.
    void interrupt();

private:
    template <class Encode, class Decode>
    int32_t request(Encode&& encode, Decode&& decode);
    int32_t request_timeout();
    // send_and_receive under the connection lock; `link_lost` tells whether to wake the monitor.
    int32_t exchange(SharedConnection& c, CcRequest& q, bool& link_lost);
    SyncCodec codec();  // a copy, taken under the settings lock

    ConnectionManager* manager_;
    std::shared_mutex settings_lock_;
    SyncCodec codec_;
    std::shared_mutex result_lock_;
    int32_t connect_result_ = 0;
    std::shared_mutex timeout_lock_;
    int32_t timeout_ = kDefaultRequestTimeout;
    std::shared_mutex connection_lock_;
    SharedConnection* connection_ = nullptr;
    std::atomic<bool> interrupted_{false};
};
