// Native request and reply records of the sync protocol, owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registration request (command 1).
struct DataNodeKeyInfo {
    std::string ip;
    std::string host_name;
    uint32_t tag_num = 0;
};

// Registration result (command 1): made zero and empty.
struct DataNodeInfo {
    uint32_t id = 0;
    std::string name;
    std::string desc;
    std::string machine_name;
    std::string bak_machine_name;
    std::string address;
    uint16_t port = 0;
    std::string bak_address;
    uint16_t bak_port = 0;
    int32_t tag_capacity = 0;

    void reset() { *this = DataNodeInfo{}; }
};

// Version request (command 2): `cmd` is a module type, not a command number.
struct QueryandIDInfo {
    int32_t datanodeid = 0;
    int32_t cmd = 0;
};

// Query (command 0).
struct SyncQueryConditionInfo {
    int32_t module = 0;
    int64_t limit = 0;  // only its low 32 bits go on the wire
    uint32_t interval_first = 0;
    uint32_t interval_second = 0;
    int32_t datanodeid = 0;
    uint32_t reserve1 = 0;
    uint32_t reserve2 = 0;
};

// Report of the tag ids taken over (command 4).
struct TagIDRangeInfo {
    int32_t range_type = 0;
    uint32_t supremum = 0;
    uint32_t interval_first = 0;
    uint32_t interval_second = 0;
    std::vector<uint32_t> specify;
    int32_t datanodeid = 0;
};
