#include "ConfigSync/ConfigSyncSvc/ServiceCcClient.h"

#include "Platform/tzOS/tzOS.h"

namespace {
constexpr int32_t kNoConnection = 117804;
}  // namespace

void ServiceCcClient::create(const CcConnectParam& /*param*/) {}

void ServiceCcClient::destroy() {}

int32_t ServiceCcClient::connect_result() { return kNoConnection; }

uint32_t ServiceCcClient::max_tag_id(uint32_t /*node_id*/) { return 0; }

void ServiceCcClient::set_timeout(int32_t /*seconds*/) {}

int32_t ServiceCcClient::register_node(const CcNodeKey& /*key*/, CcNodeAnswer* /*answer*/) { return kNoConnection; }

void ServiceCcClient::sleep_ms(unsigned milliseconds) { os_sleep(milliseconds); }
