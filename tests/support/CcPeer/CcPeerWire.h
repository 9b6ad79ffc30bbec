// The peer's own side of the wire: reply frames (good and malformed), and the
// data set's records as sync-protocol messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CcPeer/CcPeerDataSet.h"
#include "CcPeer/CcPeerFaults.h"

namespace proto {
class DataNode;
class ResultItem;
class VecResultItem;
}  // namespace proto

namespace ccpeer {

// The Header's length is bounded by its four int32 varints.
constexpr int32_t kMaxHeaderLength = 44;

// A reply before framing: the Header's fields and the serialized body.
struct Reply {
    int32_t proto_class = 0;
    int32_t cmd = 0;
    int32_t val = 0;
    bool has_body = false;
    std::string body;
};

// Prefix, Header and body, as the protocol frames every message.
std::vector<uint8_t> encode_frame(int32_t proto_class, int32_t cmd, int32_t val,
                                  const std::string* body);
std::vector<uint8_t> encode_reply(const Reply& reply);
// The reply broken the way the fault says (or sent twice); kinds that do not
// change the bytes (delay, trickle, drop, close, refuse) give the plain reply.
std::vector<uint8_t> encode_malformed(const Reply& reply, FaultKind kind);
// A query reply's body with `count` empty members after its own: the same list,
// padded. Other replies are left as they are.
Reply padded_with_empty_items(const Reply& reply, int32_t count);
// The OtherCommand fault's frame: a SingleUint32 body under another sync command.
std::vector<uint8_t> encode_other_command(const Reply& reply);
// The OtherBody fault's frame: a SingleUint32 body under the request's own command.
std::vector<uint8_t> encode_other_body(const Reply& reply);

void fill_tag(const PeerTag& tag, proto::ResultItem* item);
void fill_answer(const QueryAnswer& answer, proto::VecResultItem* out);
void fill_datanode(const PeerDataNode& node, proto::DataNode* out);

}  // namespace ccpeer
