// Faults the peer injects into its replies: chosen per request, by command,
// for a number of requests. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ccpeer {

enum class FaultKind {
    Refuse,              // header-only reply whose val is the code
    RefuseWithBody,      // the normal body, but val is the code
    Delay,               // the normal reply, after delay_ms
    Drop,                // no reply; the link stays open
    Close,               // no reply; the link is closed
    BadLength,           // length prefix far beyond the frame
    NegativeLength,      // negative length prefix
    BadHeader,           // Header bytes that do not parse
    HeaderMissingField,  // Header without body_size
    TruncatedBody,       // part of the body, then the link is closed
    EmptyBody,           // the normal val, body_size 0, no body
    BadBody,             // a body that does not parse
    Trickle,             // the normal reply, one byte at a time
    Twice,               // the normal reply twice, in one segment
    PadItems,            // a query's normal items, then kPadItems empty ones
    OtherCommand,        // a SingleUint32 body under another cmd, in place of the reply
    OtherBody,           // a SingleUint32 body under the request's own cmd, in place of the reply
};

// Empty items that PadItems appends to a query reply (two bytes each on the wire).
constexpr int32_t kPadItems = 1000000;

const char* fault_kind_name(FaultKind kind);
std::optional<FaultKind> fault_kind_from_name(std::string_view name);

constexpr int32_t kAny = -1;
constexpr int32_t kProtoClassGeneral = 0;
constexpr int32_t kProtoClassSync = 1;
constexpr int32_t kCmdHeartbeat = 451;

struct FaultRule {
    FaultKind kind = FaultKind::Refuse;
    int32_t proto_class = kAny;  // kAny matches every request
    int32_t cmd = kAny;
    int32_t code = 1;       // for Refuse and RefuseWithBody
    uint32_t delay_ms = 0;  // waited before any kind's action
    int32_t count = 1;      // requests it applies to; below 0: until cleared
    int32_t module = kAny;  // a sync query's module; kAny matches every request
    int32_t skip = 0;       // matching requests let through before it applies

    bool matches(int32_t request_class, int32_t request_cmd, int32_t request_module = kAny) const {
        return (proto_class == kAny || proto_class == request_class) &&
               (cmd == kAny || cmd == request_cmd) && (module == kAny || module == request_module);
    }
};

class FaultPlan {
public:
    static constexpr size_t kMaxRules = 256;

    // False when the plan is full.
    bool add(const FaultRule& rule);
    void clear();
    size_t size() const;
    // The first rule that matches the request, used up by one.
    // `module`: the module of a sync query, kAny for any other request.
    std::optional<FaultRule> take(int32_t proto_class, int32_t cmd, int32_t module = kAny);

private:
    mutable std::mutex mu_;
    std::vector<FaultRule> rules_;
};

}  // namespace ccpeer
