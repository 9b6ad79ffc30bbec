/*
 * Builds the reply to one decoded request from the centre's data set. answer_request dispatches by
 * class: sync requests go to answer_sync, the heartbeat gets a SingleInt32 of the active flag, and
 * anything else gets an unknown-command code. It then copies the reply's val into entry.result.
 * Each sync command parses its body message, reads the data set under the centre's lock through
 * with(), and returns either a header-only error code or a serialized body with val 0.
 * Registrations and range reports go into the log, while query details, modules and item counts go
 * into entry.
 */
#include "CcPeer/CcPeerAnswer.h"

#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

namespace ccpeer {

namespace {

template <class Msg>
bool parse(Msg& msg, const uint8_t* body, size_t len) {
    // A body missing a required field is treated like one that does not parse, so both end up as
    // kPeerErrBadRequest.
    return msg.ParsePartialFromArray(body, static_cast<int>(len)) && msg.IsInitialized();
}

Reply header_only(const RequestHead& head, int32_t val) {
    Reply r;
    r.proto_class = head.proto_class;
    r.cmd = head.cmd;
    r.val = val;
    return r;
}

template <class Msg>
Reply with_body(const RequestHead& head, const Msg& msg) {
    // A reply with a body always carries val 0.
    Reply r = header_only(head, 0);
    r.has_body = true;
    r.body = msg.SerializeAsString();
    return r;
}

Reply single_uint32(const RequestHead& head, uint32_t value) {
    proto::SingleUint32 msg;
    msg.set_value(value);
    return with_body(head, msg);
}

bool node_known(const CcPeerDataSet& data, const AnswerContext& ctx, int32_t node) {
    // Without strict_node every id passes; with it, only the data set's own datanode id matches,
    // compared as unsigned, so a node of -1 compares as 4294967295.
    return !ctx.strict_node || static_cast<uint32_t>(node) == data.datanode().id;
}

Reply answer_sync(CcPeerCentre& centre, const AnswerContext& ctx, const RequestHead& head,
                  const uint8_t* body, size_t len, CcPeerLog& log, RequestEntry& entry) {
    // Both error replies are built up front so that every branch and lambda can return them by
    // copy.
    const Reply bad = header_only(head, kPeerErrBadRequest);
    const Reply unknown_node = header_only(head, kPeerErrUnknownNode);
    switch (head.cmd) {
        case 0: {
            proto::SyncQueryCondition m;
            if (!parse(m, body, len)) return bad;
            const QueryCondition cond{m.module(), m.limit(), m.interval_first(), m.interval_second(),
                                      m.datanodeid(), m.reserve1(), m.reserve2()};
            // The query is recorded in entry even if the node or module check below fails.
            entry.query = cond;
            return centre.with([&](const CcPeerDataSet& data) {
                if (!node_known(data, ctx, cond.datanodeid)) return unknown_node;
                auto answer = data.query(cond);
                if (!answer) return header_only(head, kPeerErrUnknownModule);
                // The item count is taken from the answer before it is converted into the protobuf
                // message.
                entry.items = answer->size();
                proto::VecResultItem items;
                fill_answer(*answer, &items);
                return with_body(head, items);
            });
        }
        case 1: {
            proto::DataNodeKey m;
            if (!parse(m, body, len)) return bad;
            // The registration is logged from the request's fields before the data node is read.
            log.record_registration({m.ip(), m.host_name(), m.tag_num()});
            // The data node is copied under the lock and edited outside it, so the stored data
            // node is never changed here.
            PeerDataNode node = centre.with([](const CcPeerDataSet& data) { return data.datanode(); });
            // As main, port is this side and bak_port the partner; a backup swaps them. For
            // example, a backup on 5001 with partner 5000 and both stored ports 0 reports port
            // 5000 and bak_port 5001. A partner_port of 0 leaves the other port at 0.
            int32_t& own = ctx.role == Role::Main ? node.port : node.bak_port;
            int32_t& other = ctx.role == Role::Main ? node.bak_port : node.port;
            if (own == 0) own = ctx.own_port;
            if (other == 0) other = ctx.partner_port;
            // A loopback address is supplied only for a port that is now non-zero and has no
            // address of its own.
            if (node.port != 0 && node.address.empty()) node.address = "127.0.0.1";
            if (node.bak_port != 0 && node.bak_address.empty()) node.bak_address = "127.0.0.1";
            proto::DataNode out;
            fill_datanode(node, &out);
            return with_body(head, out);
        }
        case 2: {
            proto::QueryandID m;
            if (!parse(m, body, len)) return bad;
            // The request's cmd field names the module; a module without a version gets
            // kPeerErrUnknownModule.
            entry.module = m.cmd();
            return centre.with([&](const CcPeerDataSet& data) {
                if (!node_known(data, ctx, m.datanodeid())) return unknown_node;
                auto version = data.max_version(m.cmd());
                return version ? single_uint32(head, *version) : header_only(head, kPeerErrUnknownModule);
            });
        }
        case 3:
        // Both take a SingleInt32 node id; command 3 answers the max tag id and command 5 the read
        // group id.
        case 5: {
            proto::SingleInt32 m;
            if (!parse(m, body, len)) return bad;
            return centre.with([&](const CcPeerDataSet& data) {
                if (!node_known(data, ctx, m.value())) return unknown_node;
                return single_uint32(head, head.cmd == 3 ? data.max_tag_id() : data.read_group_id());
            });
        }
        case 4: {
            proto::TagIDRange m;
            if (!parse(m, body, len)) return bad;
            // The lock is held only for the node check; the range report is logged afterwards and
            // leaves the data set unchanged.
            const bool known = centre.with(
                [&](const CcPeerDataSet& data) { return node_known(data, ctx, m.datanodeid()); });
            if (!known) return unknown_node;
            RangeReport report{m.range_type(), m.supremum(), m.interval_first(), m.interval_second(),
                               {m.vec_specify().begin(), m.vec_specify().end()}, m.datanodeid()};
            log.record_range(report);
            // Range reports are only acknowledged, with val 0 and no body.
            return header_only(head, 0);
        }
        default:
            return header_only(head, kPeerErrUnknownCommand);
    }
}

}  // namespace

Reply answer_request(CcPeerCentre& centre, const AnswerContext& ctx, const RequestHead& head,
                     const uint8_t* body, size_t body_len, CcPeerLog& log, RequestEntry& entry) {
    Reply reply;
    if (head.proto_class == kProtoClassSync) {
        reply = answer_sync(centre, ctx, head, body, body_len, log, entry);
    } else if (head.proto_class == kProtoClassGeneral && head.cmd == kCmdHeartbeat) {
        proto::SingleInt32 value;
        value.set_value(ctx.active ? 1 : 0);
        reply = with_body(head, value);
    } else {
        reply = header_only(head, kPeerErrUnknownCommand);
    }
    // The result is recorded for every request, error codes included.
    entry.result = reply.val;
    return reply;
}

}  // namespace ccpeer
