/*
 * Makes the implementation the holder owns, on the process-wide connection manager or a given one.
 */
#include "Common/CcClient/CcServerClient.h"

CcServerClient::CcServerClient(const CcConnectParam& param) : impl_(std::make_unique<CcServerClientImpl>(param)) {}

CcServerClient::CcServerClient(const CcConnectParam& param, ConnectionManager& manager)
    : impl_(std::make_unique<CcServerClientImpl>(param, manager)) {}

CcServerClient::~CcServerClient() = default;
