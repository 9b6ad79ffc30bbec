// One config-centre endpoint: the transport links of its main and backup side, the
// active marks, and the locks that keep requests, heartbeats and reconnects apart.
#pragma once

#include "Common/HostAddr/HostAddr.h"
#include "Platform/tzNetClient/tzNetClient.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

enum class LinkSide { main, backup };

struct SharedConnection {
    explicit SharedConnection(const CcConnectParam& p);
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;

    netclient_t& handle(LinkSide side) { return side == LinkSide::main ? main_handle : backup_handle; }
    const std::string& host(LinkSide side) const { return side == LinkSide::main ? param.ip : param.back_ip; }
    uint16_t port(LinkSide side) const { return side == LinkSide::main ? param.port : param.back_port; }
    // Held from a send to its receive (and around a link test), so a heartbeat and a
    // request on one side can never take each other's reply.
    std::mutex& exchange_lock(LinkSide side) { return side == LinkSide::main ? main_exchange : backup_exchange; }

    // Shared while a handle is used; exclusive while a handle is connected, replaced or
    // closed, and while the active marks change.
    std::shared_mutex link_lock;
    netclient_t main_handle = nullptr;
    netclient_t backup_handle = nullptr;
    uint8_t main_active = 0;
    uint8_t backup_active = 0;
    uint8_t has_backup = 0;  // fixed at creation
    CcConnectParam param;    // both addresses already normalised
    std::mutex main_exchange;
    std::mutex backup_exchange;
};

// The side that requests go to, read under link_lock held shared. False when a backup
// exists and neither side is marked active.
bool active_side(const SharedConnection& c, LinkSide* side);
