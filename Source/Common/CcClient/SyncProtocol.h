// Command numbers and module types of the sync protocol (proto_class 1).
#pragma once

#include <cstdint>

constexpr int32_t SYNC_CMD_QUERY_SYNC_ITEM = 0;
constexpr int32_t SYNC_CMD_REG_DATANODE = 1;
constexpr int32_t SYNC_CMD_GET_MAX_VERSION = 2;
constexpr int32_t SYNC_CMD_GET_MAX_TAG_ID = 3;
constexpr int32_t SYNC_CMD_SET_TAG_AVALIABLE = 4;
constexpr int32_t SYNC_CMD_GET_READ_GROUP_ID = 5;

// What a query or a version request is about (SyncQueryCondition.module,
// QueryandID.cmd); the store's version table uses the same numbers.
constexpr int32_t MODULE_TAG_ADD = 0;
constexpr int32_t MODULE_TAG_UPDATE = 1;
constexpr int32_t MODULE_AM_GROUP = 2;
constexpr int32_t MODULE_SECURITY = 3;
constexpr int32_t MODULE_TAG_RESOURCEGROUP = 4;
