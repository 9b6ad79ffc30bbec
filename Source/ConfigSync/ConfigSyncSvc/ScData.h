// The five security sets of one side (the centre's, or what the kernel is taken to hold).
#pragma once

#include <vector>

#include "Common/CcClient/SyncRecords.h"

struct ScData {
    std::vector<SyncUserRecord> vecUser;
    std::vector<SyncTrustRecord> vecTrust;
    std::vector<SyncUserHostGroupRecord> vecUserHostGroup;
    std::vector<SyncResourceGroupRecord> vecResourceGroup;
    std::vector<SyncGroupResourceGroupRecord> vecGroupResourceGroup;

    void Clear() {
        vecUser.clear();
        vecTrust.clear();
        vecUserHostGroup.clear();
        vecResourceGroup.clear();
        vecGroupResourceGroup.clear();
    }
    // Member-wise copies; a copy onto itself leaves the sets as they are.
    ScData& operator=(const ScData&) = default;
    void assign_to(ScData& target) const { target = *this; }
};
