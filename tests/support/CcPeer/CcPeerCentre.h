// The data set behind one or more peers (a main and a backup serve the same
// centre), under one lock. Every read and change goes through with().
// The centre also knows its sides, so that a backup can take over when every
// main side is down, as a redundant centre does.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CcPeer/CcPeerDataSet.h"

namespace ccpeer {

enum class Role { Main, Backup };

// What one peer tells the others of the same centre.
struct PeerSide {
    std::atomic<Role> role{Role::Main};
    std::atomic<bool> up{false};
};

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

    void add_side(std::shared_ptr<const PeerSide> side) {
        std::lock_guard<std::mutex> lock(sides_mu_);
        sides_.push_back(std::move(side));
    }
    void remove_side(const PeerSide* side) {
        std::lock_guard<std::mutex> lock(sides_mu_);
        sides_.erase(std::remove_if(sides_.begin(), sides_.end(),
                                    [&](const auto& s) { return s.get() == side; }),
                     sides_.end());
    }
    // True when another side plays main and no such side is listening.
    bool mains_down(const PeerSide* asking) const {
        std::lock_guard<std::mutex> lock(sides_mu_);
        bool any_main = false;
        for (const auto& s : sides_) {
            if (s.get() == asking || s->role.load() != Role::Main) continue;
            if (s->up.load()) return false;
            any_main = true;
        }
        return any_main;
    }

private:
    mutable std::mutex mu_;
    CcPeerDataSet data_;
    mutable std::mutex sides_mu_;
    std::vector<std::shared_ptr<const PeerSide>> sides_;
};

}  // namespace ccpeer
