// How the centre answers one request: the sync commands 0-5 and the
// heartbeat, from the shared data set. No transport and no faults here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CcPeer/CcPeerCentre.h"
#include "CcPeer/CcPeerLog.h"
#include "CcPeer/CcPeerWire.h"

namespace ccpeer {

struct AnswerContext {
    Role role = Role::Main;
    bool active = true;          // the heartbeat answers 1 only when active
    uint16_t own_port = 0;       // fills the registration's port of this side
    uint16_t partner_port = 0;   // fills the other side's port (0: none)
    bool strict_node = false;    // refuse requests for another data node
};

struct RequestHead {
    int32_t proto_class = 0;
    int32_t cmd = 0;
    int32_t val = 0;
};

// The reply to one request. Fills `entry` (module, query, item count, result)
// and records range reports and registrations in `log`.
Reply answer_request(CcPeerCentre& centre, const AnswerContext& ctx, const RequestHead& head,
                     const uint8_t* body, size_t body_len, CcPeerLog& log, RequestEntry& entry);

}  // namespace ccpeer
