// End-to-end runs: the built service binary against the tzCcPeer and tzKernelStandIn
// binaries on loopback, in a scratch install root.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TzTestDir.h"

namespace e2e {

// Polls every 50 ms until the deadline, then calls done once more. A condition met at the very end
// still counts, and a zero patience still checks once.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// "ok a=1 b=2" -> {a: 1, b: 2}: the numbers of a control answer.
inline std::map<std::string, int64_t> fields(const std::string& answer) {
    // Tokens without '=' (such as the leading "ok") are skipped. A non-numeric value reads as 0,
    // and a repeated key keeps its last value.
    std::map<std::string, int64_t> out;
    std::istringstream in(answer);
    for (std::string token; in >> token;) {
        const size_t eq = token.find('=');
        if (eq != std::string::npos) out[token.substr(0, eq)] = std::atoll(token.c_str() + eq + 1);
    }
    return out;
}

// A child process with a stdin pipe and a stdout pipe read line by line; stderr to a file.
class Child {
public:
    // Forks a child whose stdin and stdout are the pipe ends and whose stderr is err_path,
    // truncated. The parent keeps the write end of stdin and the read end of stdout.
    Child(std::vector<std::string> argv, const std::string& err_path) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            // execv does not search PATH, so argv[0] must be the binary's path.
            execv(args[0], args.data());
            // _exit skips the test process's atexit handlers and stream flushing, which the forked
            // copy must not run. 127 marks a failed exec.
            _exit(127);
        }
        // The parent closes the ends it does not use, so the child sees end of input once stdin_
        // closes, and reads here see end of file when the child exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // A child that was never waited for is killed and reaped, so no process or zombie outlives the
    // test.
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        // A short or failed write throws rather than leaving the child with half a command.
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
    }
    // The next line of stdout; empty at its end.
    std::string read_line() {
        std::string line;
        char c = 0;
        // Reads one byte at a time, so nothing past the newline is taken from the pipe and the
        // next call still finds the following line.
        while (read(stdout_, &c, 1) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        // At end of file any partial line is returned, and an empty string when there was none.
        // Callers treat an empty result as the child having gone.
        return line;
    }
    // Keeps reading stdout so that the child never blocks on a full pipe.
    void drain_to(const std::string& path) {
        // The fd is captured by value. The thread appends to path until read reports end of file
        // or an error, which happens when the child's stdout closes.
        drain_ = std::thread([fd = stdout_, path] {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.write(buf, n).flush();
        });
        drain_.detach();
        // The descriptor now belongs to the thread, so the destructor leaves it open, and a later
        // read_line reads from -1 and returns empty.
        stdout_ = -1;  // the drain thread reads it to the end
    }
    void signal(int signo) { kill(pid_, signo); }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds patience) {
        int status = 0;
        // WNOHANG keeps each poll from blocking. A timeout returns -1, and so does a child killed
        // by a signal.
        if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, patience)) return -1;
        // Marks the child as reaped, so the destructor does not signal a pid that may have been
        // reused.
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_hard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    std::thread drain_;
};

// tzCcPeer, controlled over its stdin.
class Peer {
public:
    Peer(const TzTestDir& dir, std::vector<std::string> options) : child_(args(options), dir / "peer.err") {
        // Lines before "ready" may announce the ports. For example, "port 5123" gives 5123 from
        // the text after its five-character prefix, and any other line is ignored.
        for (std::string line = child_.read_line(); line != "ready"; line = child_.read_line()) {
            if (line.empty()) throw std::runtime_error("tzCcPeer did not start");
            if (line.rfind("port ", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
            // backup_port_ stays 0 when the peer announces no backup port.
            if (line.rfind("backup_port ", 0) == 0) backup_port_ = static_cast<uint16_t>(std::stoi(line.substr(12)));
        }
    }
    // Assumes the peer answers every command with exactly one line.
    std::string control(const std::string& line) {
        child_.write_line(line);
        return child_.read_line();
    }
    uint16_t port() const { return port_; }
    uint16_t backup_port() const { return backup_port_; }

private:
    static std::vector<std::string> args(std::vector<std::string> options) {
        // The binary's path goes first, because Child passes argv[0] to execv.
        options.insert(options.begin(), TZ_CC_PEER_BINARY);
        return options;
    }
    Child child_;
    uint16_t port_ = 0;
    uint16_t backup_port_ = 0;
};

// tzKernelStandIn, controlled over its control port.
class Kernel {
public:
    explicit Kernel(const TzTestDir& dir) : child_({TZ_KERNEL_BINARY}, dir / "kernel.err") {
        // The kernel must print its two ports first and in this order. Anything else throws from
        // number.
        port_ = number(child_.read_line(), "kernel port ");
        control_port_ = number(child_.read_line(), "control port ");
        // Everything the kernel prints after that goes to kernel.out, so it never blocks on a full
        // pipe.
        child_.drain_to(dir / "kernel.out");
    }
    // The answer's lines before its closing "ok" / "error ..." line, then that line.
    std::string control(const std::string& line) {
        // Opens a new loopback TCP connection for every command. If the connection cannot be made,
        // the answer is "error connect".
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(control_port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return "error connect";
        }
        const std::string text = line + "\n";
        (void)!write(fd, text.data(), text.size());
        std::string answer, current;
        char c = 0;
        while (read(fd, &c, 1) == 1) {
            answer += c;
            if (c != '\n') {
                current += c;
                continue;
            }
            // Reading stops at the first terminating line, which is kept at the end of the answer.
            // If the kernel closes first, whatever arrived is returned.
            if (current == "ok" || current.rfind("error", 0) == 0 || current == "held" || current == "not held") break;
            current.clear();
        }
        close(fd);
        return answer;
    }
    // Keeps only dump lines that start with prefix. For example, "tag " matches "tag 5 …" but not
    // "tag_link …", and the closing "ok" drops out unless it matches.
    std::vector<std::string> dump_lines(const std::string& prefix) {
        std::vector<std::string> out;
        std::istringstream in(control("dump"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    uint16_t port() const { return port_; }
    // Sends SIGTERM and waits up to 5 s. If the kernel is still running, the Child destructor
    // kills it with SIGKILL later.
    void stop() { child_.signal(SIGTERM); child_.wait_exit(std::chrono::seconds(5)); }

private:
    static uint16_t number(const std::string& line, const std::string& prefix) {
        // An empty line, from the kernel exiting early, throws here along with any unexpected
        // text.
        if (line.rfind(prefix, 0) != 0) throw std::runtime_error("tzKernelStandIn: " + line);
        // "kernel port 4000" gives 4000, parsed from the text after the prefix.
        return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
    }
    Child child_;
    uint16_t port_ = 0;
    uint16_t control_port_ = 0;
};

// Read-only looks at Config.db while the service runs.
class Db {
public:
    // Every query opens its own read-only connection, so no lock is held between calls. The 2 s
    // busy timeout waits out the service's writes.
    explicit Db(const std::string& path) : path_(path) {}
    int64_t number(const std::string& sql) const {
        sqlite3* db = nullptr;
        // -1 stands for a failed open, a failed prepare or an empty result.
        int64_t value = -1;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        // Called after a failed open too, since SQLite may still hand back a handle that needs
        // closing.
        sqlite3_close(db);
        return value;
    }
    std::string text(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string value = "<none>";
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                value = t ? reinterpret_cast<const char*>(t) : "<null>";
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    }
    uint32_t version(int module) const {
        // A missing module row gives -1, which becomes 4294967295 after the cast and matches no
        // real version.
        return static_cast<uint32_t>(
            number("select lastchangeversion from t_SysChangeInfo where moduletype=" + std::to_string(module)));
    }

private:
    std::string path_;
};

// One statement (a trigger, say) on a second connection; true when it ran.
inline bool exec_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // The && chain stops at the first failing step. The handle is closed either way.
    const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A second connection on Config.db that holds its write lock until released.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        // BEGIN IMMEDIATE takes the write lock at once, so the service's writers wait or get busy
        // until release. The 5 s timeout first waits out a write already in progress.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_busy_timeout(db_, 5000) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot lock Config.db");
    }
    ~WriteLock() { release(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    // COMMIT ends the transaction and frees the lock. The null check makes a second release,
    // including the one from the destructor, do nothing.
    void release() {
        if (db_ == nullptr) return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

// The install root: config/ServerCfg.xml for the two ports and a 1 s period, Log.xml,
// and Config.db built from config/Config.sql.
inline void lay_out_install_root(const TzTestDir& dir, uint16_t cc_port, uint16_t cc_back_port, uint16_t kernel_port) {
    namespace fs = std::filesystem;
    const std::string root = dir / "install";
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/log");
    // The kernel port becomes the NetMgr port and the centre port becomes mainport. With
    // cc_back_port 0, bakeip is empty and bakeport is "0". Redundancy is blank and disabled.
    std::ofstream(root + "/config/ServerCfg.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TezoraSrv>\n  <NetMgr>\n    <Network Port=\"" << kernel_port
        << "\"/>\n  </NetMgr>\n  <CCServer mainip=\"127.0.0.1\" mainport=\"" << cc_port << "\" bakeip=\""
        << (cc_back_port != 0 ? "127.0.0.1" : "") << "\" bakeport=\"" << cc_back_port
        << "\" localhostIP=\"127.0.0.1\" identity=\"1\" syncperiod=\"1\"/>\n  <Redundancy>\n    <HostAddr IP=\"\" "
           "Port=\"0\"/>\n    <BackUpAddr IP=\"\" Port=\"0\"/>\n  </Redundancy>\n  <GlobalCfg EnableRedundancy=\"0\"/>\n"
           "</TezoraSrv>\n";
    // copy_file with default options fails if the target exists, so this needs a root without
    // Log.xml. That is why callers move the old install aside before calling again.
    fs::copy_file(std::string(TZ_SOURCE_DIR) + "/config/Log.xml", root + "/config/Log.xml");

    std::ifstream in(std::string(TZ_SOURCE_DIR) + "/config/Config.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open((root + "/config/Config.db").c_str(), &db);
    char* err = nullptr;
    // sqlite3_exec runs every statement in the script in turn. The error text is freed, and a
    // failure throws only after the connection is closed.
    const int rc = sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("Config.sql");
}

// The service in the install root; its console output goes to a file.
class Service {
public:
    // args(dir) runs before child_ forks, so the service inherits the variables it sets. tag keeps
    // the .err and .out files of several runs in one directory apart.
    Service(const TzTestDir& dir, const std::string& tag = "svc") : child_(args(dir), dir / (tag + ".err")) {
        child_.drain_to(dir / (tag + ".out"));
    }
    void type(const std::string& line) { child_.write_line(line); }
    int wait_exit(std::chrono::milliseconds patience) { return child_.wait_exit(patience); }
    void kill_hard() { child_.kill_hard(); }
    pid_t pid() const { return child_.pid(); }

private:
    static std::vector<std::string> args(const TzTestDir& dir) {
        // These stay set in the test process after the fork. Fixture::TearDown unsets them.
        setenv("Tezora", (dir / "install").c_str(), 1);
        setenv("RUNTIME_DIRECTORY", (dir / "run").c_str(), 1);
        std::filesystem::create_directories(dir / "run");
        return {TZ_SERVICE_BINARY};
    }
    Child child_;
};

// The service started with AddressSanitizer's quarantine of freed blocks kept small (or
// none): by default it holds 256 MB, which would count in the peak whatever the service holds.
inline std::unique_ptr<Service> start_service_for_peak(const TzTestDir& dir,
                                                       const std::string& quarantine = "quarantine_size_mb=16") {
    const char* outer = std::getenv("ASAN_OPTIONS");
    const std::string saved = outer != nullptr ? outer : "";
    // Appends to any outer options, separated by ':'. For example, "detect_leaks=0" becomes
    // "detect_leaks=0:quarantine_size_mb=16".
    setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append(quarantine).c_str(), 1);
    auto service = std::make_unique<Service>(dir);
    // The service copied the environment when it forked, so the test process can restore the outer
    // value, or unset it if there was none.
    if (outer != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    return service;
}

// A process's peak resident set (VmHWM), in kB; -1 when unreadable.
inline int64_t peak_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The line reads like "VmHWM:   12345 kB". atoll skips the spaces and stops at " kB".
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// How many lines of a file (the service's output, say) hold `text`.
inline size_t count_lines_with(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    size_t n = 0;
    // Counts matching lines, not occurrences, so a line holding text twice counts once. A missing
    // file gives 0.
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Config.db and the kernel hold exactly what the centre holds, every version stored.
inline bool in_step(Peer& peer, Kernel& kernel, const Db& db) {
    // A key missing from the summary reads as 0 through operator[].
    auto c = fields(peer.control("summary"));
    return db.number("select count(*) from T_Tag where fd_delete=0") == c["live_tags"] &&
           static_cast<int64_t>(kernel.dump_lines("tag ").size()) == c["live_tags"] &&
           db.version(1) == c["v1"] && db.version(2) == c["v2"] && db.version(3) == c["v3"] &&
           db.version(4) == c["v4"];
}

// The rows of a query, one line a row, every column by name.
inline std::string table_dump(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    // A failed open or prepare gives a marker string instead of rows, so a comparison shows it as
    // a differing line.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "<open failed>";
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("<prepare failed> ") + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                // Every column is written as name=value followed by a space, with SQL NULL as
                // "NULL". Each row ends in a newline.
                out += std::string(sqlite3_column_name(st, i)) + "=" + (t ? reinterpret_cast<const char*>(t) : "NULL") +
                       " ";
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// What a node in step holds; deleted tags keep their marked rows, so only live ones count.
inline const char* const kNodeTables[] = {
    "select * from T_Tag where fd_delete=0 order by fd_tag_id",
    "select * from T_Stats_Tag order by 1",
    "select * from T_Calc_Tag order by 1",
    "select * from T_USER order by 1, 2, 3",
    "select * from T_USER_GROUP order by 1, 2, 3",
    "select * from T_TRUST order by 1, 2, 3",
    "select * from t_resourcegroup order by 1, 2, 3",
    "select * from t_groupresourcegroup order by 1, 2, 3",
    "select * from t_tagresourcegroup order by 1, 2, 3",
    "select * from t_alarm_group order by 1, 2",
    "select moduletype, lastchangeversion from t_SysChangeInfo order by 1",
    "select seq from sqlite_sequence where name='READ_GROUP_ID'",
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty element at the end.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The kernel's dump without the count of password sets, which differs by history.
inline std::string kernel_state(Kernel& kernel) {
    std::string out;
    // For example, " pwd=set(3)" becomes " pwd=set". The dump's closing "ok" is dropped as well.
    for (const auto& l : lines_of(std::regex_replace(kernel.control("dump"), std::regex(R"( pwd=set\(\d+\))"), " pwd=set")))
        if (l != "ok") out += l + "\n";
    return out;
}

}  // namespace e2e
