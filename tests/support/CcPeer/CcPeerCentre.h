// The data set behind one or more peers (a main and a backup serve the same
// centre), under one lock. Every read and change goes through with().
#pragma once

#include <mutex>
#include <utility>

#include "CcPeer/CcPeerDataSet.h"

namespace ccpeer {

class CcPeerCentre {
public:
    CcPeerCentre() = default;
    explicit CcPeerCentre(CcPeerDataSet data) : data_(std::move(data)) {}

    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mu_);
        return fn(data_);
    }
    template <class Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard<std::mutex> lock(mu_);
        return fn(static_cast<const CcPeerDataSet&>(data_));
    }
    void replace(CcPeerDataSet data) {
        std::lock_guard<std::mutex> lock(mu_);
        data_ = std::move(data);
    }

private:
    mutable std::mutex mu_;
    CcPeerDataSet data_;
};

}  // namespace ccpeer
