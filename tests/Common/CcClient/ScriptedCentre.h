// A loopback centre side whose sync replies the test scripts per command; it keeps
// every request frame it received, and answers heartbeats like FakeCentre.
#pragma once

#include "Common/Frame/Frame.h"
#include "Common/LinkMonitor/FakeCentre.h"

#include <google/protobuf/message_lite.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testutil {

// A sync reply frame {1, cmd, val, size of body}, or the Header alone.
inline Bytes sync_reply(int32_t cmd, int32_t val, const google::protobuf::MessageLite* body = nullptr) {
    Bytes out;
    encode_frame(FrameHeader{PROTO_CLASS_SYNC, cmd, val, 0}, body, out);
    return out;
}

class ScriptedCentre {
public:
    struct Script {
        Bytes reply;  // empty: no answer
        std::chrono::milliseconds delay{0};
        // Computes the reply from the request instead (when set).
        std::function<Bytes(const Bytes& request)> answer;
    };

    ScriptedCentre() : centre_([this](const Bytes& frame, const proto::Header& h) { return serve(frame, h); }) {}

    void script(int32_t cmd, Script s) {
        std::lock_guard lock(mutex_);
        scripts_[cmd] = std::move(s);
    }
    void reply(int32_t cmd, Bytes bytes) { script(cmd, Script{std::move(bytes), {}, {}}); }

    std::vector<Bytes> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    Bytes last_request() {
        std::lock_guard lock(mutex_);
        return requests_.empty() ? Bytes{} : requests_.back();
    }

    FakeCentre& sides() { return centre_; }
    uint16_t port() const { return centre_.port(); }

private:
    Bytes serve(const Bytes& frame, const proto::Header& h) {
        Script s;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(frame);
            const auto it = scripts_.find(h.cmd());
            if (it == scripts_.end()) return {};
            s = it->second;
        }
        if (s.delay.count() > 0) std::this_thread::sleep_for(s.delay);
        return s.answer ? s.answer(frame) : s.reply;
    }

    std::mutex mutex_;
    std::map<int32_t, Script> scripts_;
    std::vector<Bytes> requests_;
    FakeCentre centre_;  // last: its threads call serve()
};

}  // namespace testutil
