// Server-configuration layer: the values of ServerCfg.xml that the service reads at start and
// writes back after registering its data node.
//
// servercfg_load reads the file once; the getters return what it read. Every setter but the
// local gateway's writes its value (or, for the registration, its values) into the file at once (the rest of the file is kept, and the
// file is replaced whole), so nothing needs saving later; its result is 0 or the write's code.
// The local gateway has no place in the file and is kept in memory only.
// All calls are made by the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct LumberCategory;

// 0 when ServerCfg.xml was read. Failures of this and of the later setters are also logged
// to `category` when it is not null, so it must stay valid while they run.
int servercfg_load(LumberCategory* category);

uint16_t servercfg_get_netmgr_port();
std::string servercfg_get_ccserver_hostip();
uint16_t servercfg_get_ccserver_hostport();
std::string servercfg_get_ccserver_backip();  // empty = no backup
uint16_t servercfg_get_ccserver_backport();
uint32_t servercfg_get_ccserver_identity();
std::string servercfg_get_ccserver_localhostip();
int32_t servercfg_get_ccserver_syncperiod();

int servercfg_set_ccserver_identity(uint32_t identity);  // CCServer identity
int servercfg_set_ry_hostip(std::string_view ip);        // Redundancy/HostAddr IP
int servercfg_set_ry_hostport(uint16_t port);            // Redundancy/HostAddr Port
int servercfg_set_ry_backip(std::string_view ip);        // Redundancy/BackUpAddr IP
int servercfg_set_ry_backport(uint16_t port);            // Redundancy/BackUpAddr Port
int servercfg_set_enable_ry(uint8_t enable);             // GlobalCfg EnableRedundancy
int servercfg_set_ry_local_gateway(std::string_view gateway);

// What a registration writes back, set in one save of the file (one failure, one log line).
struct ServerCfgRegistration {
    uint32_t identity = 0;
    std::string ry_hostip;
    uint16_t ry_hostport = 0;
    std::string ry_backip;
    uint16_t ry_backport = 0;
    uint8_t enable_ry = 0;
};
// The six file values of the setters above at once; 0 or the write's code.
int servercfg_set_registration(const ServerCfgRegistration& values);
std::string servercfg_get_ry_local_gateway();
