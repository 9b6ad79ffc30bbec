/*
 * Adapts the kernel configuration manager COtzConfigManager to the scheduler's SyncKernel
 * interface. make_service_kernel hands the passes an object that sends each call to one manager
 * instance, its only state. Most overrides pass their arguments through unchanged, moving the
 * record vectors in. The update overrides give the manager the address of the caller's absent
 * vector. SyncSecurity and the group hook do more: they reach into the manager's security part,
 * reading the resource-group add answers after the sync and installing the hook there.
 */
#include "ConfigSync/ConfigSyncSvc/OtzSyncKernel.h"

#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"

namespace {

// The adapter sits in an anonymous namespace, so other code reaches it only as a SyncKernel
// through make_service_kernel.
class OtzSyncKernel : public SyncKernel {
public:
    uint32_t ConnectOTz(uint16_t port) override { return m_.ConnectOTz(port); }
    void Disconnect() override { m_.Disconnect(); }
    uint32_t Restore(const JournalVersions& versions) override { return m_.Restore(versions); }
    // The replay's loop without its retries: a pass must not wait on a kernel that
    // keeps refusing the batch.
    uint32_t RestoreOnce(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused,
                         const JournalVersions& versions) override {
        return m_.RestoreOnce(left_out, refused, versions);
    }
    uint32_t SyncReadGroupID(uint32_t id) override { return m_.SyncReadGroupID(id); }
    uint32_t Syncam_group(std::vector<SyncAmGroupRecord> groups, std::vector<SyncAmGroupRecord> known) override {
        return m_.Syncam_group(std::move(groups), std::move(known));
    }
    void SetInitData(const ScData& known) override { m_.SetInitData(known); }
    uint32_t SyncSecurity(const ScData& wanted, ResourceGroupAdds& adds) override {
        // adds is read after the sync returns, whatever rc is, so the caller gets the kernel's
        // answers to the group adds even when the sync failed.
        const uint32_t rc = m_.SyncSecurity(wanted);
        adds = m_.security().group_adds();
        return rc;
    }
    void SetGroupGivenAgainHook(std::function<uint32_t(uint32_t)> hook) override {
        m_.security().set_group_given_again_hook(std::move(hook));
    }
    uint32_t ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome) override {
        return m_.ApplyTagLinks(plan, outcome);
    }
// Writes one override per add call: the tags vector is moved into the manager, and added and
// last_id are passed by reference, so the manager fills the caller's variables directly.
#define TZ_FORWARD(Name, Record)                                                                   \
    uint32_t Name(std::vector<Record> tags, std::vector<Record>& out, uint32_t& value) override { \
        return m_.Name(std::move(tags), out, value);                                               \
    }
    TZ_FORWARD(Add_Pt_Tags, SyncPtTagRecord)
    TZ_FORWARD(Add_Am_Tags, SyncAmTagRecord)
    TZ_FORWARD(Add_St_Tags, SyncStTagRecord)
    TZ_FORWARD(Add_Ca_Tags, SyncCaTagRecord)
    TZ_FORWARD(Add_Spc_Am_Tags, SyncSpcTagRecord)
#undef TZ_FORWARD
#define TZ_FORWARD_UPDATE(Name, Record)                                                             \
    uint32_t Name(std::vector<Record> tags, std::vector<Record>& out, uint32_t& version,            \
                  std::vector<Record>& absent) override {                                           \
        return m_.Name(std::move(tags), out, version, &absent);                                     \
    }
    TZ_FORWARD_UPDATE(Update_pt_Tags, SyncPtTagRecord)
    TZ_FORWARD_UPDATE(Update_am_Tags, SyncAmTagRecord)
    TZ_FORWARD_UPDATE(Update_st_Tags, SyncStTagRecord)
    TZ_FORWARD_UPDATE(Update_ca_Tags, SyncCaTagRecord)
    TZ_FORWARD_UPDATE(Update_spc_am_Tags, SyncSpcTagRecord)
#undef TZ_FORWARD_UPDATE

private:
    // Built with the adapter and destroyed with it, so each make_service_kernel call yields a
    // separate manager.
    COtzConfigManager m_;
};

}  // namespace

// The caller owns the returned kernel, and the concrete type stays hidden behind SyncKernel.
std::unique_ptr<SyncKernel> make_service_kernel() { return std::make_unique<OtzSyncKernel>(); }
