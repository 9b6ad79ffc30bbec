#include "ConfigSync/ConfigSyncSvc/IoServiceThread.h"

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <stdexcept>
#include <vector>

namespace {

TEST(IoServiceThread, AThrowingHandlerDoesNotStopTheOthers) {
    std::vector<int> ran;
    boost::asio::post(g_ioService, [&] { ran.push_back(1); });
    boost::asio::post(g_ioService, [&] {
        ran.push_back(2);
        throw std::runtime_error("pass failed");
    });
    boost::asio::post(g_ioService, [&] { ran.push_back(3); });
    EXPECT_EQ(0u, thread_io_service(nullptr));  // returns once out of work
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
}

TEST(IoServiceThread, EndsWhenStopped) {
    g_ioService.restart();
    bool ran = false;
    g_ioService.stop();
    boost::asio::post(g_ioService, [&] { ran = true; });
    EXPECT_EQ(0u, thread_io_service(nullptr));
    EXPECT_FALSE(ran);
}

}  // namespace
