// Kernel refusals of tag changes and new tags, counted key by key: a change or a new tag
// that the kernel refuses in more than a bound of passes is given up, so that one lasting
// refusal cannot hold the tag pass for ever, whatever windows its neighbours fill.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// (tag id, change version).
using RefusalKey = std::pair<uint32_t, uint32_t>;

// In memory only: a restart counts afresh.
class RefusalHolds {
public:
    static constexpr uint32_t kPasses = 10;

    // A new pass: each key counts at most once in it.
    void begin_pass();
    // `refused`: keys the kernel refused just now. Counts those not counted yet in this pass
    // and returns the ones that have now been refused in more than kPasses passes: given up
    // from now on.
    std::vector<RefusalKey> note(const std::vector<RefusalKey>& refused);
    // Gives the keys up now, whatever their count (counting them in this pass); returns the
    // ones not given up before.
    std::vector<RefusalKey> give_up(const std::vector<RefusalKey>& keys);
    bool given_up(const RefusalKey& key) const;
    // Counted in this pass already (held or given up).
    bool met_this_pass(const RefusalKey& key) const;
    // Every key given up and not forgotten.
    std::vector<RefusalKey> given_up_keys() const;
    // Drops the keys of `version` and below: the stored tag version has moved past them.
    void forget_through(uint32_t version);
    void forget_all() { keys_.clear(); }

private:
    struct Count {
        uint32_t passes = 0;
        uint64_t last_pass = 0;
        bool given_up = false;
    };
    std::map<RefusalKey, Count> keys_;
    uint64_t pass_ = 0;
};

// Level-4 lines naming the keys given up (tag@version), twenty a line; `what` says of what.
void log_given_up(const char* what, const std::vector<RefusalKey>& keys);
