// Address values of the server configuration: the dotted-IPv4 test, the two-address splitter,
// the rule that turns a value into the address to connect to or register, the host lookup,
// and the config-centre connect parameters built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

// Main and backup side of the configuration centre. Copies are plain member-wise copies: the
// client keeps one, and so does each shared connection.
struct CcConnectParam {
    std::string ip;
    uint16_t port = 0;
    std::string back_ip;  // empty = no backup
    uint16_t back_port = 0;
    int32_t connect_timeout = 0;  // seconds
};

// A host text and port: the key of a connection table.
struct HostPortKey {
    std::string host;
    uint16_t port = 0;

    friend bool operator<(const HostPortKey& a, const HostPortKey& b) {
        return std::tie(a.host, a.port) < std::tie(b.host, b.port);
    }
    friend bool operator==(const HostPortKey& a, const HostPortKey& b) {
        return a.host == b.host && a.port == b.port;
    }
};

inline HostPortKey main_side_key(const CcConnectParam& param) { return {param.ip, param.port}; }

// True for a usable dotted IPv4 text: four groups of digits (leading zeros allowed) of at most
// 255, at most 15 characters; "0.0.0.0" and every 127.x text but "127.0.0.1" are refused.
bool is_ipv4_address(const char* text);

// Splits at the first '/' or, when there is none, at the first '\'. Without a separator the
// outputs are left as they are and the result is false; otherwise they receive the two halves
// and the result tells whether both are dotted IPv4 addresses.
bool split_address_pair(std::string_view value, std::string* first, std::string* second);

// The address to use for a configured value: the value itself when it is a dotted IPv4
// address, else the part before a '/' or '\' separator, else empty text.
std::string apply_address_rule(std::string_view value);

// The dotted IPv4 text of `name`, or empty text when it cannot be resolved.
std::string resolve_host_address(std::string_view name);
