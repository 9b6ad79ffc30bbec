/*
 * Checks that exit_status_of turns each 64-bit code into the exit status traced case by case
 * below.
 */
#include "ConfigSync/ConfigSyncSvc/ExitStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitStatus, NoNonZeroCodeExitsZero) {
    struct Case {
        int64_t code;
        int status;
    } cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 1}, {110592, 1}, {110246, 0xA6}, {-1, 255}, {130104, 0x38}};
    // A non-zero low byte passes through (110246 gives 0xA6); a zero one gives 1 (256, 110592).
    for (const auto& c : cases) EXPECT_EQ(c.status, exit_status_of(c.code)) << c.code;
}

}  // namespace
