// The service's own transport reads the peer's replies as whole frames, and
// takes a spoiled one as a framing error.
#include <gtest/gtest.h>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerGenerator.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Platform/tzNetClient/tzNetClient.h"

namespace ccpeer {
namespace {

struct Link {
    netclient_t handle = nullptr;
    ~Link() { netclient_disconnect(handle); }
};

// One exchange; the reply frame's bytes, or the transport's code.
int exchange(netclient_t h, const std::vector<uint8_t>& request, std::string& reply) {
    int r = netclient_send(h, request.data(), static_cast<uint32_t>(request.size()), 2);
    if (r != 0) return r;
    uint8_t* buf = nullptr;
    int32_t len = 0;
    r = netclient_recv(h, &buf, &len, 2);
    if (r == 0) reply.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
    netclient_free(buf);
    return r;
}

TEST(CcPeerTransport, RealTransportReadsRepliesAndRejectsSpoiledOnes) {
    GeneratorOptions o;
    o.tags = 300;
    CcPeer peer(generate_data_set(o));
    ASSERT_TRUE(peer.start());
    Link link;
    ASSERT_EQ(netclient_connect(&link.handle, "127.0.0.1", peer.port(), 2), 0);

    proto::SyncQueryCondition q;
    q.set_module(kModuleTagAdd);
    q.set_limit(100);
    q.set_interval_first(101);
    q.set_interval_second(200);
    const std::string body = q.SerializeAsString();
    std::string reply;
    ASSERT_EQ(exchange(link.handle, encode_frame(1, 0, 5, &body), reply), 0);
    const uint32_t h = static_cast<uint8_t>(reply[0]);  // a short Header
    proto::VecResultItem items;
    ASSERT_TRUE(items.ParseFromArray(reply.data() + 4 + h, static_cast<int>(reply.size() - 4 - h)));
    ASSERT_EQ(items.member_size(), 100);
    EXPECT_EQ(items.member(0).tag().am().comm().tag_id(), 101u);  // the second block: am

    FaultRule bad;
    bad.kind = FaultKind::BadLength;
    ASSERT_TRUE(peer.add_fault(bad));
    EXPECT_EQ(exchange(link.handle, encode_frame(1, 0, 5, &body), reply), NETCLIENT_ERR_FRAMING);
}

}  // namespace
}  // namespace ccpeer
