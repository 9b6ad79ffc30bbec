// Process entry of tzConfigSyncSvc: the one-option command line, then the ordered
// start-up, the wait for a stop, and the ordered shutdown.
#include <cstdio>
#include <cstring>
#include <string>

#include "Common/HostAddr/HostAddr.h"
#include "Common/ProcessMsg/ProcessMsg.h"
#include "ConfigSync/ConfigSyncSvc/CcStartup.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncGlobals.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/ConfigSyncTimer.h"
#include "ConfigSync/ConfigSyncSvc/ControlThread.h"
#include "ConfigSync/ConfigSyncSvc/ExitStatus.h"
#include "ConfigSync/ConfigSyncSvc/IoServiceThread.h"
#include "ConfigSync/ConfigSyncSvc/RegistrationStore.h"
#include "ConfigSync/ConfigSyncSvc/ServiceCcClient.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPI.h"
#include "Platform/tzOS/tzOS.h"
#include "Platform/tzServerCfg/tzServerCfg.h"

namespace {

constexpr const char* kServiceName = "tzConfigSyncSvc";
constexpr const char* kExitEventName = "tzConfigSyncSvcExit";
// Process-wide semaphore of count 1: the try-acquire below fails when another instance already
// holds it, so only one instance runs the service.
constexpr const char* kSemaName = "tz5ConfigSyncSvc";
constexpr const char* kChannelName = "processmsg_configsyncsvc";
constexpr int32_t kConnectTimeoutSeconds = 3;
// Used in place of a configured sync period that is zero or negative.
constexpr int32_t kDefaultSyncPeriod = 30;
// Tags this node holds capacity for, told to the centre at registration.
constexpr uint32_t kDataNodeTagCapacity = 100000;

// The configured addresses, as read; main alone uses them.
std::string g_strCcHostIP;
// The ports stay 0 until read_server_config fills them from the loaded configuration.
uint16_t g_nCcHostPort = 0;
std::string g_strCcBackIP;
uint16_t g_nCcBackPort = 0;
std::string g_strLocalHostIP;

void print_usage() {
    std::printf("Usage: tzConfigSyncSvc.exe [option]\n");
    std::printf("   -help     Print usage statement\n");
    std::printf("   -install  Install tzConfigSyncSvc as a service\n");
    std::printf("   -remove   Remove tzConfigSyncSvc from services\n");
}

// Pairs an option word with the function run for it; that function's return value becomes the
// process result through exit_status_of in main.
struct CommandOption {
    const char* name;
    int (*run)();
};

// run_option scans this table in order and runs the first entry whose name matches, so each name
// must appear once.
const CommandOption kOptions[] = {
    {"-help", [] { print_usage(); return 0; }},
    {"-install",
     [] {
         const int rc = service_install(kServiceName);
         if (rc != 0) std::fprintf(stderr, "Install %s failed, error code is %d\n", kServiceName, rc);
         return rc;
     }},
    {"-remove",
     [] {
         const int rc = service_delete(kServiceName);
         if (rc != 0) std::fprintf(stderr, "Remove %s failed, error code is %d\n", kServiceName, rc);
         return rc;
     }},
};

// Compared whole and case-sensitively; an unknown option does nothing.
int run_option(const char* arg) {
    for (const auto& option : kOptions)
        if (std::strcmp(arg, option.name) == 0) return option.run();
    return 0;
}

// Must run after servercfg_load succeeds, since each getter reads the loaded configuration. For
// example, syncperiod -5 logs a warning and becomes 30, while 0 becomes 30 without a warning.
void read_server_config() {
    g_nNetMgrPort = servercfg_get_netmgr_port();
    g_strCcHostIP = servercfg_get_ccserver_hostip();
    g_nCcHostPort = servercfg_get_ccserver_hostport();
    g_strCcBackIP = servercfg_get_ccserver_backip();
    g_nCcBackPort = servercfg_get_ccserver_backport();
    g_nDataNodeID = servercfg_get_ccserver_identity();
    g_strLocalHostIP = servercfg_get_ccserver_localhostip();
    g_nSyncPeriod = servercfg_get_ccserver_syncperiod();
    // A negative period would re-arm every timer already expired: a busy loop of passes.
    if (g_nSyncPeriod < 0)
        TZ_LOG(LOG_WARN, 0, "syncperiod %d is not a period; %d s is used.", g_nSyncPeriod, kDefaultSyncPeriod);
    if (g_nSyncPeriod <= 0) g_nSyncPeriod = kDefaultSyncPeriod;
}

// A start-up that gives up: the control thread is stopped and joined, and the channel
// released with its block saying "stopped" (the block outlives the process here).
int give_up(int rc, os_thread_t control_thread, os_proc_sema_t sema) {
    // A null thread means start-up failed before the control thread existed. Otherwise the stop
    // flag is raised before the join, so the join depends on that thread watching g_nStopFlag.
    if (control_thread != nullptr) {
        g_nStopFlag = 1;
        os_thread_join(control_thread);
    }
    if (g_hProcComm != nullptr) {
        processmsg_set_run_state(g_hProcComm, RUN_STATE_STOPPED);
        processmsg_server_release(g_hProcComm, g_hProcCommReg);
        g_hProcComm = nullptr;
        g_hProcCommReg = nullptr;
    }
    // Every give-up path ends here, releasing the single-instance semaphore taken earlier.
    os_proc_sema_destroy(sema);
    return rc;
}

// Files the service creates are never open to others, whatever the caller's umask.
constexpr unsigned kFileModeMask = 027;

// Start-up runs in order: exit event, single-instance semaphore, message channel, control thread,
// then logging, store, journal, configuration, the centre connection, registration, the timer and
// the I/O thread. After the exit event fires, shutdown takes them down again.
int run_service(ConfigSyncTimer& sync_timer) {
    os_set_file_mode_mask(kFileModeMask);
    int rc = os_event_init(&g_eventExit, kExitEventName);
    if (rc != 0) {
        std::printf("os_event_init failed. %s\n", kServiceName);
        return rc;
    }
    g_nStopFlag = 0;

    os_proc_sema_t sema = nullptr;
    rc = os_proc_sema_init(kSemaName, 1, &sema);
    if (rc != 0) {
        std::printf("Process sema init failed, error code is %d\n", rc);
        return rc;
    }
    rc = os_proc_sema_tryacquire(sema);
    if (rc != 0) {
        std::printf("Tryacquire process sema failed, error code is %d\n", rc);
        return os_proc_sema_destroy(sema);
    }

    rc = processmsg_server_init(kChannelName, &g_hProcComm, &g_hProcCommReg);
    if (rc != 0) {
        std::printf("Initialize processmsg failed. ret=%d\n", rc);
        return give_up(rc, nullptr, sema);
    }
    // The channel reports RUNNING before service_begin is told which flag to set on a stop.
    rc = processmsg_set_run_state(g_hProcComm, RUN_STATE_RUNNING);
    if (rc != 0) {
        std::printf("set processmsg run state failed.");
        return give_up(rc, nullptr, sema);
    }
    service_begin(kServiceName, &g_nStopFlag);
    std::fflush(stdout);

    os_thread_t control_thread = nullptr;
    // Failures before this point are printed to stdout; logging starts only once the control
    // thread exists.
    rc = os_thread_create(&control_thread, thread_control, nullptr);
    if (rc != 0) {
        std::printf("create control thread failed.ErrCode:%d\n", rc);
        return give_up(rc, nullptr, sema);
    }

    init_logging();
    cfg_db_init();
    sync_log_init();
    nt_init();

    // The configuration load writes to the log category, so it needs init_logging to have run
    // first.
    rc = servercfg_load(g_pLumberCategory);
    if (rc != 0) {
        TZ_LOG(LOG_ERROR, rc, "Read config xml file failed.");
        return give_up(rc, control_thread, sema);
    }
    read_server_config();

    CcConnectParam param;
    // Primary and backup addresses both pass through apply_address_rule before use; only the local
    // address is treated the same way below.
    param.ip = apply_address_rule(g_strCcHostIP);
    param.port = g_nCcHostPort;
    param.back_ip = apply_address_rule(g_strCcBackIP);
    param.back_port = g_nCcBackPort;
    param.connect_timeout = kConnectTimeoutSeconds;
    TZ_LOG(LOG_INFO, 0, "connect configcenter %s:%d   %s:%d", param.ip.c_str(), param.port, param.back_ip.c_str(),
           param.back_port);

    ServiceCcClient client;
    // Every stop from here on cuts a request in flight short, start-up's included.
    StopInterrupter interrupter(client, g_eventExit);
    // Connecting is given the stop flag, and its result is not checked, so start-up continues with
    // whatever the client holds.
    connect_config_centre(client, param, g_nStopFlag, g_nDataNodeID);

    DataNodeKeyInfo key;
    key.ip = apply_address_rule(g_strLocalHostIP);
    // The node registers under its address as its host name as well.
    key.host_name = key.ip;
    key.tag_num = kDataNodeTagCapacity;
    DataNodeInfo answer;
    client.set_timeout(g_nSyncPeriod);
    // A failed registration does not end start-up; the answer is stored only when registration
    // returns 0.
    if (register_data_node(client, key, g_nStopFlag, &answer) == 0) store_registration(answer);

    // The timer is armed before the I/O thread that runs g_ioService exists, so its first expiry
    // is handled once that thread starts.
    sync_timer.StartTimerSvc();

    os_thread_t io_thread = nullptr;
    rc = os_thread_create(&io_thread, thread_io_service, nullptr);
    if (rc != 0) {
        TZ_LOG(LOG_ERROR, rc, "Fail to os_thread_create thread_io_service.");
        os_thread_join(control_thread);
        TZ_LOG(LOG_DEBUG, 0, "Configsync Service exit.");
        client.destroy();
        // The client is destroyed before give_up releases the channel and the semaphore.
        return give_up(rc, nullptr, sema);
    }

    TZ_LOG(LOG_INFO, 0, "tz5ConfigSyncSvc is running");
    // The wait has no time limit: only the exit event ends it. The interrupter is then waited on
    // before anything is torn down.
    os_event_wait(g_eventExit, -1);
    interrupter.wait();

    // Teardown follows a fixed order: the timer stops arming, the I/O loop stops, and its thread
    // is joined before the kernel link is dropped.
    sync_timer.StopTimerSvc();
    g_ioService.stop();
    os_thread_join(io_thread);
    // Only now: a pass that was running when the stop came has ended with the I/O thread.
    sync_timer.DropKernelLink();
    TZ_LOG(LOG_WARN, -1, "STOP tz5ConfigSyncSvc..");
    os_thread_join(control_thread);

    // The channel is marked stopped before it is released.
    rc = processmsg_set_run_state(g_hProcComm, RUN_STATE_STOPPED);
    if (rc != 0) {
        std::printf("set processmsg stop state failed.");
        // The store, the journal and the log are closed even so.
        cfg_db_release();
        finish_logging();
        sync_log_close();
        client.destroy();
        return rc;
    }
    // Released when either handle is set, so a half-initialised pair still goes through release.
    if (g_hProcComm != nullptr || g_hProcCommReg != nullptr) processmsg_server_release(g_hProcComm, g_hProcCommReg);
    TZ_LOG(LOG_INFO, 0, "ConfigSyncSvc exits successfully.");
    cfg_db_release();
    finish_logging();
    sync_log_close();
    nt_release();
    os_event_destroy(g_eventExit);
    if (sema != nullptr) {
        const int destroyed = os_proc_sema_destroy(sema);
        std::printf("os_proc_sema_destroy nRet=%d\n", destroyed);
    }
    // service_end runs after the store, logs, network layer, event and semaphore are released;
    // only the client's destroy follows it.
    service_end();
    client.destroy();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The timer is built on g_ioService before the command line is examined, so it exists on the
    // option path as well.
    ConfigSyncTimer sync_timer(g_ioService);
    // Exactly one argument selects an option. Any other count, including none or several, runs the
    // service.
    const int code = argc == 2 ? run_option(argv[1]) : run_service(sync_timer);
    std::fflush(stdout);
    if (code != 0) std::fprintf(stderr, "%s ends with code %d\n", kServiceName, code);
    // The internal code is mapped to the process exit status, and a non-zero code has already been
    // reported on stderr.
    return exit_status_of(code);
}
