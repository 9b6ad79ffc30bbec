/*
 * Maps fault kinds to their text names and back, and keeps FaultPlan's ordered rule list behind
 * one mutex. Rules keep the order they were added in, and take() scans them from the front, so an
 * earlier matching rule shadows later ones until it is used up or its skip count lets the request
 * pass.
 */
#include "CcPeer/CcPeerFaults.h"

#include <array>
#include <utility>

namespace ccpeer {

namespace {
// This one table serves both lookups: a kind missing from it prints as "?" and its name does not
// parse.
constexpr std::array<std::pair<FaultKind, const char*>, 17> kNames = {{
    {FaultKind::Refuse, "refuse"},
    {FaultKind::RefuseWithBody, "refuse-body"},
    {FaultKind::Delay, "delay"},
    {FaultKind::Drop, "drop"},
    {FaultKind::Close, "close"},
    {FaultKind::BadLength, "bad-length"},
    {FaultKind::NegativeLength, "negative-length"},
    {FaultKind::BadHeader, "bad-header"},
    {FaultKind::HeaderMissingField, "header-missing-field"},
    {FaultKind::TruncatedBody, "truncated-body"},
    {FaultKind::EmptyBody, "empty-body"},
    {FaultKind::BadBody, "bad-body"},
    {FaultKind::Trickle, "trickle"},
    {FaultKind::Twice, "twice"},
    {FaultKind::PadItems, "pad-items"},
    {FaultKind::OtherCommand, "other-cmd"},
    {FaultKind::OtherBody, "other-body"},
}};
}  // namespace

const char* fault_kind_name(FaultKind kind) {
    for (const auto& [k, name] : kNames)
        if (k == kind) return name;
    return "?";
}

// The comparison is exact and case-sensitive; an unknown name gives nullopt.
std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
    for (const auto& [k, n] : kNames)
        if (name == n) return k;
    return std::nullopt;
}

bool FaultPlan::add(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(mu_);
    // A count of 0 is refused just like a rule added to a full plan; a negative count is accepted
    // and keeps the rule until clear().
    if (rules_.size() >= kMaxRules || rule.count == 0) return false;
    rules_.push_back(rule);
    return true;
}

void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
}

size_t FaultPlan::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rules_.size();
}

std::optional<FaultRule> FaultPlan::take(int32_t proto_class, int32_t cmd, int32_t module) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!it->matches(proto_class, cmd, module)) continue;
        // A matching rule with skip left only uses up one skip and the scan goes on, so a later
        // matching rule can still apply to this request. For example, with skip=2 and count=1, the
        // third matching request gets the rule.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // The rule is copied before the erase, which invalidates it. A negative count is never
        // decremented, so that rule stays.
        FaultRule rule = *it;
        if (it->count > 0 && --it->count == 0) rules_.erase(it);
        return rule;
    }
    return std::nullopt;
}

}  // namespace ccpeer
