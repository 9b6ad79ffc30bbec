// A loopback stand-in for one side of the configuration centre: it answers the
// heartbeat as told and hands every other frame to an optional handler.
#pragma once

#include "Common/Frame/Frame.h"
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Platform/tzNetClient/ScriptedServer.h"

#include <atomic>
#include <functional>
#include <memory>

namespace testutil {

enum class HeartbeatMode {
    answer,    // val 0, body value = heartbeat_value
    no_body,   // val 0, header alone
    val7,      // val 7, body value 1
    close,     // close the link instead of answering
    silent,    // never answer
    other_command,  // val 0, body value 1, under sync command 2
    twice,     // the answer twice in one segment
};

class FakeCentre {
public:
    // Gets each non-heartbeat frame and returns the reply to write (empty: none).
    using RequestHandler = std::function<Bytes(const Bytes& frame, const proto::Header& header)>;

    explicit FakeCentre(RequestHandler handler = {})
        : handler_(std::move(handler)), server_([this](int fd) { serve(fd); }) {}

    uint16_t port() const { return server_.port(); }
    int accepted() const { return server_.accepted(); }
    int accepted_at_least(int n) const { return server_.accepted_at_least(n); }
    int heartbeats() const { return heartbeats_.load(); }
    void stop() { server_.stop(); }

    std::atomic<HeartbeatMode> mode{HeartbeatMode::answer};
    std::atomic<int32_t> heartbeat_value{1};

    static Bytes heartbeat_reply(int32_t val, const int32_t* value) {
        Bytes out;
        proto::SingleInt32 body;
        if (value != nullptr) body.set_value(*value);
        encode_frame(FrameHeader{PROTO_CLASS_GENERAL, 451, val, 0}, value != nullptr ? &body : nullptr, out);
        return out;
    }

private:
    void serve(int fd) {
        for (;;) {
            const Bytes frame = read_frame(fd, 60000);
            if (frame.empty()) return;
            const int32_t h = static_cast<int32_t>(frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24);
            proto::Header header;
            if (!header.ParseFromArray(frame.data() + 4, h)) return;
            Bytes reply;
            if (header.proto_class() == PROTO_CLASS_GENERAL && header.cmd() == 451) {
                ++heartbeats_;
                const int32_t one = 1;
                const int32_t value = heartbeat_value.load();
                switch (mode.load()) {
                    case HeartbeatMode::answer: reply = heartbeat_reply(0, &value); break;
                    case HeartbeatMode::no_body: reply = heartbeat_reply(0, nullptr); break;
                    case HeartbeatMode::val7: reply = heartbeat_reply(7, &one); break;
                    case HeartbeatMode::close: return;
                    case HeartbeatMode::silent: continue;
                    case HeartbeatMode::other_command: {
                        proto::SingleInt32 body;
                        body.set_value(1);
                        encode_frame(FrameHeader{PROTO_CLASS_SYNC, 2, 0, 0}, &body, reply);
                        break;
                    }
                    case HeartbeatMode::twice: {
                        const Bytes once = heartbeat_reply(0, &value);
                        reply = once;
                        reply.insert(reply.end(), once.begin(), once.end());
                        break;
                    }
                }
            } else if (handler_) {
                reply = handler_(frame, header);
            }
            if (!reply.empty() && !write_all(fd, reply)) return;
        }
    }

    RequestHandler handler_;
    std::atomic<int> heartbeats_{0};
    ScriptedServer server_;  // last: its threads use the members above
};

// A port on which nothing listens (it was bound a moment ago).
inline uint16_t closed_port() {
    ScriptedServer s([](int) {});
    return s.port();
}

}  // namespace testutil
