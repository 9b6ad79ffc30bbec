// A bare loopback client of the peer (tests, benchmarks): sends frames built
// by hand and reads what comes back byte for byte, with a deadline, so that
// malformed replies can be looked at as they are.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CcPeer/CcPeerSocket.h"
#include "CcPeer/CcPeerWire.h"
#include "Common/Proto/protoc/proto_comm.pb.h"

namespace ccpeer {

enum class ReadStatus { Ok, Eof, Timeout };

struct ReplyFrame {
    proto::Header header;
    std::string body;
};

class RawClient {
public:
    explicit RawClient(uint16_t port) : fd_(connect_loopback(port)) {}
    bool connected() const { return fd_.has_value(); }

    bool send_bytes(const std::vector<uint8_t>& bytes) {
        return fd_ && write_all(fd_->get(), bytes.data(), bytes.size());
    }
    template <class Msg>
    bool send(int32_t proto_class, int32_t cmd, const Msg& body, int32_t val = 5) {
        const std::string bytes = body.SerializeAsString();
        return send_bytes(encode_frame(proto_class, cmd, val, &bytes));
    }
    bool send_header_only(int32_t proto_class, int32_t cmd, int32_t val = 3) {
        return send_bytes(encode_frame(proto_class, cmd, val, nullptr));
    }

    // Exactly n bytes, unless the stream ends or the time runs out first.
    ReadStatus read_exact_for(std::string& out, size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        out.clear();
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ReadStatus::Timeout;
            pollfd p{fd_->get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return ReadStatus::Timeout;
            char buf[4096];
            const ssize_t got = ::recv(fd_->get(), buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return ReadStatus::Eof;
            out.append(buf, static_cast<size_t>(got));
        }
        return ReadStatus::Ok;
    }

    // Everything until the stream ends or `quiet` passes without a byte; the
    // first byte (or the end) is awaited up to `first` when that is longer.
    std::string read_all(std::chrono::milliseconds quiet, bool* eof = nullptr,
                         std::chrono::milliseconds first = std::chrono::milliseconds(0)) {
        std::string out;
        for (;;) {
            pollfd p{fd_->get(), POLLIN, 0};
            const auto wait = out.empty() ? std::max(first, quiet) : quiet;
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
            char buf[4096];
            const ssize_t got = ::recv(fd_->get(), buf, sizeof buf, 0);
            if (got <= 0) {
                if (eof) *eof = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(got));
        }
        if (eof) *eof = false;
        return out;
    }

    // One well-formed frame; nothing on end of stream, time-out or bad framing.
    std::optional<ReplyFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string prefix;
        if (read_exact_for(prefix, 4, timeout) != ReadStatus::Ok) return std::nullopt;
        const uint32_t h = static_cast<uint8_t>(prefix[0]) | static_cast<uint8_t>(prefix[1]) << 8 |
                           static_cast<uint8_t>(prefix[2]) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(prefix[3])) << 24;
        if (h == 0 || h > static_cast<uint32_t>(kMaxHeaderLength)) return std::nullopt;
        std::string header;
        if (read_exact_for(header, h, timeout) != ReadStatus::Ok) return std::nullopt;
        ReplyFrame frame;
        if (!frame.header.ParseFromString(header)) return std::nullopt;
        if (frame.header.body_size() > 0 &&
            read_exact_for(frame.body, static_cast<size_t>(frame.header.body_size()), timeout) !=
                ReadStatus::Ok)
            return std::nullopt;
        return frame;
    }

    // Sends a request and reads its reply.
    template <class Msg>
    std::optional<ReplyFrame> call(int32_t proto_class, int32_t cmd, const Msg& body) {
        if (!send(proto_class, cmd, body)) return std::nullopt;
        return read_frame();
    }

private:
    std::optional<Fd> fd_;
};

}  // namespace ccpeer
