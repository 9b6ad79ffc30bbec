// The service as a systemd unit. systemctl is run by fork/exec, never through a shell.
// $TZ_SYSTEMD_UNIT_DIR moves the unit directory and $TZ_SYSTEMCTL names another
// systemctl program, so the install can be exercised without touching the host.
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The flag that SIGTERM, SIGINT and SIGHUP raise; set before the handlers go in.
std::atomic<std::atomic<uint32_t>*> g_signal_stop_flag{nullptr};
// A closed terminal (SIGHUP) asks for the same orderly stop as the service manager,
// unless the caller started us with SIGHUP ignored (nohup): that choice is kept.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

bool inherited_ignore(int signo) {
    if (signo != SIGHUP) return false;
    struct sigaction now {};
    return sigaction(signo, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void on_stop_signal(int /*signo*/) {
    // Lock-free atomic store: async-signal-safe.
    if (std::atomic<uint32_t>* flag = g_signal_stop_flag.load(); flag != nullptr) flag->store(1);
}

bool is_unit_name(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

std::string unit_dir() {
    const char* env = std::getenv("TZ_SYSTEMD_UNIT_DIR");
    return (env != nullptr && *env != '\0') ? std::string(env) : std::string("/etc/systemd/system");
}

std::string unit_path(const char* name) { return unit_dir() + "/" + name + ".service"; }

// Runs systemctl with the given arguments; 0 when it exits 0.
int run_systemctl(std::vector<std::string> args) {
    const char* env = std::getenv("TZ_SYSTEMCTL");
    const std::string program = (env != nullptr && *env != '\0') ? env : "systemctl";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return TZOS_ERR_SYSTEM;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return TZOS_ERR_SYSTEM;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : TZOS_ERR_SYSTEM;
}

// A path as one systemd word: quoted, with its specifier and variable signs doubled.
// Quotes, backslashes and control characters are refused rather than escaped.
bool quote_for_unit(std::string_view text, std::string* out) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (c == '%' || c == '$') quoted += c;
        quoted += c;
    }
    quoted += '"';
    *out = quoted;
    return true;
}

bool write_whole_file(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int service_install(const char* name) {
    if (!is_unit_name(name)) return TZOS_ERR_INVALID_ARG;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return TZOS_ERR_SYSTEM;
    exe[n] = '\0';

    std::string exec_start;
    if (!quote_for_unit(exe, &exec_start)) return TZOS_ERR_INVALID_ARG;
    std::string unit =
        "[Unit]\n"
        "Description=" + std::string(name) + " configuration sync service\n"
        "After=network-online.target\n"
        "Wants=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "ExecStart=" + exec_start + "\n";
    // An install root given at install time is kept; else the root follows the executable.
    if (const char* root = std::getenv("Tezora"); root != nullptr && *root != '\0') {
        std::string env;
        if (!quote_for_unit(std::string("Tezora=") + root, &env)) return TZOS_ERR_INVALID_ARG;
        unit += "Environment=" + env + "\n";
    }
    unit +=
        "RuntimeDirectory=tezora\n"
        "RuntimeDirectoryPreserve=yes\n"
        "StandardInput=null\n"
        "KillSignal=SIGTERM\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";

    if (!write_whole_file(unit_path(name), unit)) return TZOS_ERR_SYSTEM;
    if (const int rc = run_systemctl({"daemon-reload"}); rc != 0) return rc;
    return run_systemctl({"enable", std::string(name) + ".service"});
}

int service_delete(const char* name) {
    if (!is_unit_name(name)) return TZOS_ERR_INVALID_ARG;
    const std::string path = unit_path(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? TZOS_ERR_NOT_FOUND : TZOS_ERR_SYSTEM;
    const int disabled = run_systemctl({"disable", std::string(name) + ".service"});
    if (unlink(path.c_str()) != 0) return TZOS_ERR_SYSTEM;
    const int reloaded = run_systemctl({"daemon-reload"});
    return disabled != 0 ? disabled : reloaded;
}

int service_begin(const char* name, std::atomic<uint32_t>* stop_flag) {
    if (name == nullptr || stop_flag == nullptr) return TZOS_ERR_INVALID_ARG;
    g_signal_stop_flag = stop_flag;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signo : kStopSignals) {
        if (inherited_ignore(signo)) continue;
        if (sigaction(signo, &sa, nullptr) != 0) return TZOS_ERR_SYSTEM;
    }
    // A reader that went away must not end the process: every write checks its result.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 0 : TZOS_ERR_SYSTEM;
}

void service_end() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int signo : kStopSignals)
        if (!inherited_ignore(signo)) sigaction(signo, &sa, nullptr);
    g_signal_stop_flag = nullptr;  // SIGPIPE stays ignored: output is still flushed after this
}
