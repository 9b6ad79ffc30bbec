// The scheduler against the in-process test centre, a real Config.db, the journal and the
// pending records under <root>/config, with a kernel of the test's own (FakeSyncKernel or
// one made from it).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "CcPeer/CcPeer.h"
#include "Common/CcClient/CcServerClient.h"
#include "Common/LinkMonitor/ConnectionManager.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "support/StoreFixture.h"

// The data node the fixture's process plays.
inline constexpr uint32_t kSchedulerNode = 1;

template <class Kernel>
class SchedulerFixture : public StoreTest {
protected:
    void start_peer(ccpeer::CcPeerDataSet data) {
        peer = std::make_unique<ccpeer::CcPeer>(std::move(data));
        ASSERT_TRUE(peer->start());
        CcConnectParam p;
        p.ip = "127.0.0.1";
        p.port = peer->port();
        p.connect_timeout = 2;
        client = std::make_unique<CcServerClient>(p, manager);
        ASSERT_EQ(client->get_connect_result(), 0);
        g_pCcServerClient = client.get();
    }

    void SetUp() override {
        StoreTest::SetUp();
        journal_ = dir_ + "/sync_log";
        ASSERT_EQ(sync_log_open(journal_.c_str()), 0u);
        // The set passes keep their pending records under <root>/config.
        std::filesystem::create_directories(dir_ + "/config");
        ::setenv("Tezora", dir_.c_str(), 1);
        g_nStopFlag = 0;
        g_nDataNodeID = kSchedulerNode;
        g_nSyncPeriod = 30;
        g_nMaxTagID = 0;
        g_nMaxTagVersion = 0;
    }
    void TearDown() override {
        g_pCcServerClient = nullptr;
        timer.reset();
        client.reset();
        if (peer) peer->stop();
        sync_log_close();
        g_nStopFlag = 0;
        ::unsetenv("Tezora");
        StoreTest::TearDown();
    }

    ConfigSyncTimer& sched() {
        if (!timer) timer = std::make_unique<ConfigSyncTimer>(io, kernel);
        return *timer;
    }

    boost::asio::io_context io;
    Kernel kernel;
    ConnectionManager manager{1, std::chrono::seconds(30), false};
    std::unique_ptr<ccpeer::CcPeer> peer;
    std::unique_ptr<CcServerClient> client;
    std::unique_ptr<ConfigSyncTimer> timer;
    std::string journal_;
};
