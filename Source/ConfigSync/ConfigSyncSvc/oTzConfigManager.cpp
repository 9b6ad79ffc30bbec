// COtzConfigManager: the kernel link and the conversions.
#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"

#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"

// Expands to config_sync_log with the caller's function name, the level, and the code cast to
// int32_t. File and line are those where the macro is used.
#define MGR_LOG(fn, level, code, ...) \
    config_sync_log((level), static_cast<int32_t>(code), __FILE__, (fn), __LINE__, __VA_ARGS__)

uint32_t COtzConfigManager::ConnectOTz(uint16_t port) {
    static const char* const fn = "COtzConfigManager::ConnectOTz";
    int32_t state = 0;
    // A non-zero return or a non-zero state counts as a down link. Only then is a new connection
    // made, so a live link keeps its handle.
    uint32_t rc = nt_test_connection(m_handle, &state, m_nTimeout);
    if (rc != 0 || state != 0) {
        MGR_LOG(fn, LOG_DEBUG, 0, "nt_test_connection errorcode: %d.", static_cast<int>(rc));
        // The broken link's handle is given back before a new one is made.
        if (m_handle != 0) nt_disconnect(m_handle);
        // On success, m_handle receives the new handle. The call waits up to m_nTimeout, which is
        // 10 unless changed.
        rc = nt_connect("127.0.0.1", port, 0, 0, &m_handle, m_nTimeout);
        MGR_LOG(fn, LOG_DEBUG, 0, "nt_connect %d", static_cast<int>(rc));
        // A failed connect returns before the charset and time-out are set.
        if (rc != 0) {
            MGR_LOG(fn, LOG_ERROR, rc, "nt_connect %d", static_cast<int>(rc));
            return rc;
        }
    }
    // This runs on every successful call, whether the link was already up or newly made.
    ut_set_charset(2);
    // The call time-out comes from g_nSyncPeriod, not m_nTimeout.
    ut_set_timeout(m_handle, g_nSyncPeriod);
    return 0;
}

void COtzConfigManager::Disconnect() {
    int32_t state = 0;
    // The test's return code is ignored. Only a state of 0 leads to the disconnect, and m_handle
    // keeps its old value.
    nt_test_connection(m_handle, &state, m_nTimeout);
    if (state == 0) nt_disconnect(m_handle);
}

uint64_t COtzConfigManager::ToKernelPtTag(const SyncPtTagRecord& rec, KernelTagMode mode, KernelPtTag* pt) {
    return to_kernel_pt_tag(rec, mode, pt);
}

KernelTagMasks COtzConfigManager::ToKernelAmTag(const SyncAmTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                                KernelAmTag* ext) {
    return to_kernel_am_tag(rec, mode, pt, ext);
}

KernelTagMasks COtzConfigManager::ToKernelStTag(const SyncStTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                                KernelStTag* ext) {
    return to_kernel_st_tag(rec, mode, pt, ext);
}

KernelTagMasks COtzConfigManager::ToKernelCaTag(const SyncCaTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                                KernelCaTag* ext) {
    return to_kernel_ca_tag(rec, mode, pt, ext);
}

KernelTagMasks COtzConfigManager::ToKernelSpcTag(const SyncSpcTagRecord& rec, KernelTagMode mode, KernelPtTag* pt,
                                                 KernelSpcTag* ext) {
    return to_kernel_spc_tag(rec, mode, pt, ext);
}

void COtzConfigManager::ToKernelPtTags(const std::vector<SyncPtTagRecord>& recs, std::vector<KernelPtTag>* tags,
                                       std::vector<uint64_t>* masks) {
    // Both outputs are reset to the size of recs, so masks[i] always belongs to tags[i]. An empty
    // recs leaves both empty.
    tags->assign(recs.size(), KernelPtTag{});
    masks->assign(recs.size(), 0);
    for (size_t i = 0; i < recs.size(); ++i) (*masks)[i] = to_kernel_pt_tag(recs[i], KernelTagMode::Add, &(*tags)[i]);
}
