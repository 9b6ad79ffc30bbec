// The control loop with scripted console and channel inputs.
#include "ConfigSync/ConfigSyncSvc/ControlThread.h"

#include "Common/ProcessMsg/ProcessMsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One poll: an optional key, then what the channel gives.
struct Poll {
    int key = -1;  // -1 = no key waiting
    int rc = 0;
    int32_t value = 0;
};

// Plays the polls in order; after the last one the service manager asks for a stop.
class ScriptedInputs : public ControlInputs {
public:
    // stop_ refers to the same atomic that run passes to run_control, so setting it in pause ends
    // the loop under test.
    ScriptedInputs(std::vector<Poll> polls, std::atomic<uint32_t>& stop) : polls_(std::move(polls)), stop_(stop) {}
    bool key_waiting() override { return current().key >= 0; }
    int read_key() override { return current().key; }
    int receive(int32_t* value) override {
        *value = current().value;
        return current().rc;
    }
    // Each pause moves on to the next poll, and passing the last one sets stop: with three polls,
    // the third pause ends the run. current() uses at(), so run_control must check stop before it
    // polls again.
    void pause() override {
        ++pauses;
        if (++index_ >= polls_.size()) stop_ = 1;
    }
    size_t pauses = 0;

private:
    const Poll& current() const { return polls_.at(index_); }
    std::vector<Poll> polls_;
    size_t index_ = 0;
    std::atomic<uint32_t>& stop_;
};

const std::string kBanner =
    "+====================================+\n"
    "|  Welcome to tzConfigSyncSvc!  |\n"
    "+====================================+\n";

struct Outcome {
    std::string output;
    size_t pauses = 0;
    bool event_set = false;
    uint32_t stop = 0;
};

// Runs run_control on the calling thread with output going to an in-memory stream; fclose comes
// first so that text and size hold everything written.
Outcome run(std::vector<Poll> polls, uint32_t initial_stop = 0) {
    std::atomic<uint32_t> stop{initial_stop};
    ScriptedInputs inputs(std::move(polls), stop);
    os_event_t event = nullptr;
    EXPECT_EQ(0, os_event_init(&event, "test"));
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    run_control(inputs, stop, event, out);
    std::fclose(out);
    // A zero-wait success shows the event was already set when run_control returned.
    Outcome outcome{std::string(text, size), inputs.pauses, os_event_wait(event, 0) == 0, stop.load()};
    std::free(text);
    os_event_destroy(event);
    return outcome;
}

// Trace: poll 0 has no key and is paused once; poll 1 gives the quit key and run_control sets stop
// itself, so the third poll is never read.
TEST(ControlThread, QuitKeyStopsAtOnce) {
    for (const int key : {'q', 'Q'}) {
        const Outcome o = run({{-1, 0, 0}, {key, 0, 0}, {-1, 0, 0}});
        EXPECT_EQ(kBanner, o.output);
        EXPECT_EQ(1u, o.pauses);
        EXPECT_TRUE(o.event_set);
        EXPECT_EQ(1u, o.stop);
    }
}

// The opening banner plus one each for 'x' and '1' makes three.
TEST(ControlThread, OtherKeysReprintTheBannerAndRunOn) {
    const Outcome o = run({{'x', 0, 0}, {'1', 0, 0}, {-1, 0, 0}});
    EXPECT_EQ(kBanner + kBanner + kBanner, o.output);
    EXPECT_EQ(3u, o.pauses);  // until the service manager's stop
    EXPECT_TRUE(o.event_set);
}

TEST(ControlThread, StopMessageStops) {
    const Outcome o = run({{-1, 0, 2}, {-1, 0, PROCMSG_STOP}, {-1, 0, 0}});
    EXPECT_EQ(kBanner + "processmsg_server_recv_no_block  [1]\n", o.output);
    EXPECT_EQ(1u, o.pauses);  // the value 2 was ignored
    EXPECT_TRUE(o.event_set);
    EXPECT_EQ(1u, o.stop);
}

TEST(ControlThread, ReceiveErrorsAreReportedEveryPollAndIgnored) {
    // A 2-byte message holding 1 still comes back as -1: no stop.
    const Outcome o = run({{-1, -1, PROCMSG_STOP}, {-1, 130202, 0}, {-1, 0, 0}});
    // Error lines carry no newline, and a poll with an error still pauses like an empty one.
    EXPECT_EQ(kBanner + "processmsg_server_recv_no_block return error : -1." +
                  "processmsg_server_recv_no_block return error : 130202.",
              o.output);
    EXPECT_EQ(3u, o.pauses);
    EXPECT_TRUE(o.event_set);
}

// Stop is set before the loop starts: the banner is printed, no pause happens, and the event is
// still set.
TEST(ControlThread, ServiceManagerStopSetsTheEvent) {
    const Outcome o = run({{-1, 0, 0}}, 1);
    EXPECT_EQ(kBanner, o.output);
    EXPECT_EQ(0u, o.pauses);
    EXPECT_TRUE(o.event_set);
    EXPECT_EQ(1u, o.stop);
}

}  // namespace
