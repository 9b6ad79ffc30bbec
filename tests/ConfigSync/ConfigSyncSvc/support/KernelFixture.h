// A stand-in kernel on an ephemeral port with a manager connected to it, and sample
// records of each tag kind with a value in every field.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"
#include "KernelStandIn/KernelStandIn.h"

SyncTagCommonRecord sample_common(uint32_t id, int32_t tag_class, uint32_t version = 0);
SyncPtTagRecord sample_pt(uint32_t id, uint32_t version = 0);
SyncStTagRecord sample_st(uint32_t id, uint32_t version = 0);
SyncCaTagRecord sample_ca(uint32_t id, uint32_t version = 0);
SyncAmTagRecord sample_am(uint32_t id, uint32_t version = 0);
SyncSpcTagRecord sample_spc(uint32_t id, uint32_t version = 0);

template <class R>
R deleted(R r) {
    r.comm.is_delete = 1;
    return r;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kernel_.start());
        g_nNetMgrPort = kernel_.port();
        g_nSyncPeriod = 5;
        g_nStopFlag = 0;
        ASSERT_EQ(0u, mgr_.ConnectOTz(g_nNetMgrPort));
    }
    void TearDown() override { mgr_.Disconnect(); }

    KernelStandIn kernel_;
    COtzConfigManager mgr_;
};
