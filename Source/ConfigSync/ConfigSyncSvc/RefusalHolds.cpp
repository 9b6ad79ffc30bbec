/*
 * Counts, for each (tag id, change version) key, the distinct passes in which the kernel refused
 * it, and marks it given up once that count goes past kPasses. A caller calls begin_pass before
 * each pass, then note with each batch of refusals. A key's last_pass keeps it from counting twice
 * in one pass. give_up marks keys at once; forget_through drops keys whose version the stored
 * version has reached.
 */
#include "ConfigSync/ConfigSyncSvc/RefusalHolds.h"

#include <algorithm>
#include <string>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

void RefusalHolds::begin_pass() { ++pass_; }

std::vector<RefusalKey> RefusalHolds::note(const std::vector<RefusalKey>& refused) {
    std::vector<RefusalKey> given_up;
    for (const RefusalKey& key : refused) {
        Count& c = keys_[key];
        // The passes != 0 test tells a fresh Count, whose last_pass is also 0, from a key already
        // counted in pass 0 before any begin_pass.
        if (c.given_up || (c.passes != 0 && c.last_pass == pass_)) continue;
        c.last_pass = pass_;
        // With kPasses 10, a key refused in ten passes has passes 10 and is still held; an
        // eleventh pass makes it 11, and it is returned once, never again.
        if (++c.passes > kPasses) {
            c.given_up = true;
            given_up.push_back(key);
        }
    }
    return given_up;
}

std::vector<RefusalKey> RefusalHolds::give_up(const std::vector<RefusalKey>& keys) {
    std::vector<RefusalKey> given_up;
    for (const RefusalKey& key : keys) {
        Count& c = keys_[key];
        if (c.given_up) continue;
        // A key that note already counted in this pass is not counted a second time here.
        if (c.passes == 0 || c.last_pass != pass_) ++c.passes;
        c.last_pass = pass_;
        c.given_up = true;
        given_up.push_back(key);
    }
    return given_up;
}

bool RefusalHolds::given_up(const RefusalKey& key) const {
    const auto it = keys_.find(key);
    return it != keys_.end() && it->second.given_up;
}

bool RefusalHolds::met_this_pass(const RefusalKey& key) const {
    const auto it = keys_.find(key);
    return it != keys_.end() && it->second.passes != 0 && it->second.last_pass == pass_;
}

std::vector<RefusalKey> RefusalHolds::given_up_keys() const {
    std::vector<RefusalKey> out;
    for (const auto& [key, c] : keys_)
        if (c.given_up) out.push_back(key);
    return out;
}

void RefusalHolds::forget_through(uint32_t version) {
    for (auto it = keys_.begin(); it != keys_.end();)
        it = it->first.second <= version ? keys_.erase(it) : std::next(it);
}

void log_given_up(const char* what, const std::vector<RefusalKey>& keys) {
    constexpr size_t kPerLine = 20;  // no line grows with the refusals
    for (size_t i = 0; i < keys.size(); i += kPerLine) {
        std::string ids;
        for (size_t k = i; k < std::min(keys.size(), i + kPerLine); ++k)
            ids += " " + std::to_string(keys[k].first) + "@" + std::to_string(keys[k].second);
        // Each chunk of up to twenty keys makes its own line, so 45 keys give lines of 20, 20 and
        // 5.
        TZ_LOG(LOG_ERROR, 0, "kernel refused %s in more than %u passes, given up (tag@version):%s", what,
               RefusalHolds::kPasses, ids.c_str());
    }
}
