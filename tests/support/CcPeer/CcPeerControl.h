// The line-based control language of the standalone peer (README.md lists
// the commands). One line in, one reply line out: "ok ..." or "err ...".
#pragma once

#include <string>
#include <string_view>

#include "CcPeer/CcPeer.h"

namespace ccpeer {

class CcPeerControl {
public:
    // backup may be null; both peers share one centre.
    CcPeerControl(CcPeer& main, CcPeer* backup) : main_(main), backup_(backup) {}

    std::string execute(std::string_view line);
    bool quit_requested() const { return quit_; }

private:
    CcPeer& main_;
    CcPeer* backup_;
    bool quit_ = false;
};

}  // namespace ccpeer
