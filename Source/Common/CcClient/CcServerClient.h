// The service's client of the configuration centre: a holder of its implementation,
// through which every operation is reached (g_pCcServerClient is the service's one).
#pragma once

#include "Common/CcClient/CcServerClientImpl.h"

#include <memory>

class CcServerClient {
public:
    explicit CcServerClient(const CcConnectParam& param);
    CcServerClient(const CcConnectParam& param, ConnectionManager& manager);
    ~CcServerClient();

    int32_t get_connect_result() { return impl_->get_connect_result(); }
    void set_timeout(int32_t t) { impl_->set_timeout(t); }
    void set_charset(int32_t id) { impl_->set_charset(id); }
    void interrupt() { impl_->interrupt(); }

    // The six requests are the implementation's.
    CcServerClientImpl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<CcServerClientImpl> impl_;
};
