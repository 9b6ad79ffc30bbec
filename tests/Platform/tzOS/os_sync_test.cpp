// Threads, events, mutexes and time of the OS layer.
#include "Platform/tzOS/tzOS.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// This is a thread body in the layer's form: it takes one pointer and returns an unsigned exit
// value.
unsigned add_one(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
}

TEST(OsThread, RunsWithItsArgumentAndJoinWaits) {
    std::atomic<int> count{0};
    os_thread_t threads[4] = {};
    // Four threads share one counter, so each join must wait for its thread's increment before the
    // total is checked.
    for (auto& t : threads) ASSERT_EQ(0, os_thread_create(&t, add_one, &count));
    for (auto& t : threads) ASSERT_EQ(0, os_thread_join(t));
    EXPECT_EQ(4, count.load());
    EXPECT_NE(0, os_thread_create(nullptr, add_one, &count));
    EXPECT_NE(0, os_thread_join(nullptr));
}

TEST(OsEvent, ASetBeforeTheWaitIsNotLost) {
    os_event_t event = nullptr;
    ASSERT_EQ(0, os_event_init(&event, "test"));
    // An event that was never set times out with TZOS_ERR_BUSY, both when polled and when waited
    // on with a limit.
    EXPECT_EQ(TZOS_ERR_BUSY, os_event_wait(event, 0));
    EXPECT_EQ(TZOS_ERR_BUSY, os_event_wait(event, 20));
    ASSERT_EQ(0, os_event_set(event));
    EXPECT_EQ(0, os_event_wait(event, 0));
    // A wait with -1 has no limit; it returns at once because the event is still set from before.
    EXPECT_EQ(0, os_event_wait(event, -1));  // stays set
    EXPECT_EQ(0, os_event_destroy(event));
}

struct WaitArgs {
    os_event_t event;
    // result starts at -1, so a value left unchanged shows that the waiter never returned from its
    // wait.
    std::atomic<int> result{-1};
};

unsigned wait_forever(void* arg) {
    auto* args = static_cast<WaitArgs*>(arg);
    args->result = os_event_wait(args->event, -1);
    return 0;
}

TEST(OsEvent, SetWakesAWaitingThread) {
    WaitArgs args;
    // The event's name may be null.
    ASSERT_EQ(0, os_event_init(&args.event, nullptr));
    os_thread_t waiter = nullptr;
    ASSERT_EQ(0, os_thread_create(&waiter, wait_forever, &args));
    // The sleep lets the waiter start blocking first. If the set comes earlier anyway, the test
    // still passes, because a set is not lost.
    os_sleep(10);
    ASSERT_EQ(0, os_event_set(args.event));
    ASSERT_EQ(0, os_thread_join(waiter));
    EXPECT_EQ(0, args.result.load());
    os_event_destroy(args.event);
}

struct CountArgs {
    os_mutex_t mutex;
    long value = 0;
};

unsigned count_up(void* arg) {
    auto* args = static_cast<CountArgs*>(arg);
    // Two threads each add 10000 under the mutex, so the total is exactly 20000 only if no
    // increment is lost.
    for (int i = 0; i < 10000; ++i) {
        os_mutex_lock(args->mutex);
        ++args->value;
        os_mutex_unlock(args->mutex);
    }
    return 0;
}

TEST(OsMutex, SerialisesThreads) {
    CountArgs args;
    ASSERT_EQ(0, os_mutex_init(&args.mutex));
    os_thread_t a = nullptr, b = nullptr;
    ASSERT_EQ(0, os_thread_create(&a, count_up, &args));
    ASSERT_EQ(0, os_thread_create(&b, count_up, &args));
    os_thread_join(a);
    os_thread_join(b);
    EXPECT_EQ(20000, args.value);
    EXPECT_EQ(0, os_mutex_destroy(args.mutex));
}

TEST(OsTime, SubtractionNormalisesMicroseconds) {
    struct Case {
        os_timeval later, earlier;
        int64_t sec, usec;
    } cases[] = {
        {{5, 500}, {3, 200}, 2, 300},
        {{5, 100}, {3, 200}, 1, 999900},
        {{3, 200}, {5, 100}, -2, 100},  // negative: -1.9999 s
        {{7, 0}, {7, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        os_timeval diff;
        ASSERT_EQ(0, os_timevalue_sub(&diff, c.later, c.earlier));
        EXPECT_EQ(c.sec, diff.sec) << c.later.sec << "." << c.later.usec;
        EXPECT_EQ(c.usec, diff.usec) << c.later.sec << "." << c.later.usec;
    }
}

TEST(OsTime, ClockIsSteady) {
    os_timeval a, b, diff;
    ASSERT_EQ(0, os_gettimeofday_high_res(&a));
    os_sleep(5);
    ASSERT_EQ(0, os_gettimeofday_high_res(&b));
    ASSERT_EQ(0, os_timevalue_sub(&diff, b, a));
    // After a sleep of 5 the difference must be at least 4000 us, a small allowance for the
    // clock's resolution, and usec must stay normalised.
    EXPECT_GE(diff.sec * 1000000 + diff.usec, 4000);
    EXPECT_LT(diff.usec, 1000000);
}

}  // namespace
