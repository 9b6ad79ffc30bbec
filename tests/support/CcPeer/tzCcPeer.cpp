// Standalone configuration-centre peer for end-to-end tests, benchmarks and
// the demo. Prints its ports, then takes control lines on stdin (or on a
// loopback control port) until "quit", end of stdin, SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CcPeer/CcPeer.h"
#include "CcPeer/CcPeerControl.h"
#include "CcPeer/CcPeerGenerator.h"

using namespace ccpeer;

namespace {

// Printed to stderr with exit status 2 on any bad argument, or to stdout with status 0 for --help.
const char* kUsage =
    "usage: tzCcPeer [--port P] [--backup-port P] [--control-port P] [--tags N] [--block N]\n"
    "                [--kinds pt,am,st,ca,spc] [--seed S] [--node-id ID] [--role main|backup]\n"
    "                [--first-tag-id ID] [--links N] [--users N] [--strict]\n";

// port 0 is passed to the peer as it stands, and main prints the port the peer actually reports.
// Without backup_port no backup peer is made. Without control_port, control lines come from stdin.
struct Options {
    uint16_t port = 0;
    std::optional<uint16_t> backup_port;
    std::optional<uint16_t> control_port;
    GeneratorOptions gen;
    Role role = Role::Main;
    bool strict = false;
};

[[noreturn]] void usage_exit() {
    std::fputs(kUsage, stderr);
    std::exit(2);
}

// Accepts only a whole decimal number no larger than max. An empty string, "12x", a value strtoul
// flags with errno, or 70000 for a port all end in usage_exit.
unsigned long number_arg(const char* text, unsigned long max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > max) usage_exit();
    return v;
}

// A later flag overrides an earlier one. An unknown flag, or a flag missing its value, exits with
// status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it returns, so the loop resumes at the next flag.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_exit();
            return argv[++i];
        };
        if (arg == "--port") o.port = static_cast<uint16_t>(number_arg(value(), 65535));
        else if (arg == "--backup-port") o.backup_port = static_cast<uint16_t>(number_arg(value(), 65535));
        else if (arg == "--control-port") o.control_port = static_cast<uint16_t>(number_arg(value(), 65535));
        else if (arg == "--tags") o.gen.tags = static_cast<uint32_t>(number_arg(value(), 10000000));
        else if (arg == "--block") o.gen.block = static_cast<uint32_t>(number_arg(value(), 10000000));
        else if (arg == "--seed") o.gen.seed = static_cast<uint32_t>(number_arg(value(), 0xFFFFFFFFul));
        else if (arg == "--first-tag-id") o.gen.first_tag_id = static_cast<uint32_t>(number_arg(value(), 0x7FFFFFFFul));
        else if (arg == "--links") o.gen.tag_links = static_cast<uint32_t>(number_arg(value(), 10000000));
        else if (arg == "--users") o.gen.users = static_cast<uint32_t>(number_arg(value(), 100000));
        else if (arg == "--node-id") o.gen.datanode_id = static_cast<uint32_t>(number_arg(value(), 0x7FFFFFFFul));
        else if (arg == "--kinds") {
            // --kinds replaces the generator's kinds rather than adding to them, and duplicates
            // are kept as given.
            o.gen.kinds.clear();
            std::string list = value();
            size_t start = 0;
            // The <= bound makes the text after the last comma count as an item. "pt,am" yields
            // "pt" (start 0, comma 2), then "am" (start 3, comma 5), and start 6 ends the loop. A
            // trailing comma hands an empty item to tag_kind_from_name.
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                auto kind = tag_kind_from_name(std::string_view(list).substr(start, comma - start));
                if (!kind) usage_exit();
                o.gen.kinds.push_back(*kind);
                start = comma + 1;
            }
        } else if (arg == "--role") {
            const std::string r = value();
            if (r != "main" && r != "backup") usage_exit();
            o.role = r == "main" ? Role::Main : Role::Backup;
        } else if (arg == "--strict") o.strict = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else usage_exit();
    }
    return o;
}

// Splits what arrives on a descriptor into lines.
struct LineReader {
    Fd fd;  // stdin is borrowed (fd 0, released, never closed)
    // Bytes after the last newline wait here until the rest of their line arrives.
    std::string pending;
    bool borrowed = false;
    // Releasing instead of closing leaves descriptor 0 open for the process when stdin's reader is
    // erased or destroyed.
    ~LineReader() {
        if (borrowed) fd.release();
    }
    LineReader() = default;
    LineReader(LineReader&&) = default;
    LineReader& operator=(LineReader&&) = default;
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Blocked before either peer starts, so threads created later inherit the mask. SIGINT and
    // SIGTERM then arrive only through sig_fd, where poll sees them.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);  // before any thread starts
    // Writing to a control client or connection that has gone away then fails with EPIPE instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    Fd sig_fd(signalfd(-1, &mask, SFD_CLOEXEC));

    // Both peers share one centre, so a control command applied through either side changes the
    // data both serve.
    auto centre = std::make_shared<CcPeerCentre>(generate_data_set(o.gen));
    CcPeerOptions main_opts;
    main_opts.port = o.port;
    main_opts.role = o.role;
    main_opts.strict_node = o.strict;
    CcPeer main_peer(centre, main_opts);
    if (!main_peer.start()) {
        std::fprintf(stderr, "tzCcPeer: cannot listen on 127.0.0.1:%u\n", o.port);
        return 1;
    }
    std::unique_ptr<CcPeer> backup_peer;
    if (o.backup_port) {
        CcPeerOptions backup_opts = main_opts;
        backup_opts.port = *o.backup_port;
        backup_opts.role = Role::Backup;
        // The backup learns main's port now. Main learns the backup's port only once the backup
        // has started and its port is known.
        backup_opts.partner_port = main_peer.port();
        backup_peer = std::make_unique<CcPeer>(centre, backup_opts);
        if (!backup_peer->start()) {
            std::fprintf(stderr, "tzCcPeer: cannot listen on 127.0.0.1:%u\n", *o.backup_port);
            return 1;
        }
        main_peer.set_partner_port(backup_peer->port());
    }
    std::optional<LoopbackListener> control;
    if (o.control_port) {
        control = LoopbackListener::open(*o.control_port);
        if (!control) {
            std::fprintf(stderr, "tzCcPeer: cannot listen on 127.0.0.1:%u\n", *o.control_port);
            return 1;
        }
    }

    // The lines come in this fixed order and end with "ready". stdout is flushed because a reader
    // such as the binary test waits on each line through a pipe.
    std::printf("port %u\n", main_peer.port());
    if (backup_peer) std::printf("backup_port %u\n", backup_peer->port());
    if (control) std::printf("control_port %u\n", control->port());
    std::printf("ready\n");
    std::fflush(stdout);

    CcPeerControl ctl(main_peer, backup_peer.get());
    std::vector<LineReader> readers;  // control clients; stdin when no control port
    // With a control port, stdin is never read.
    if (!control) {
        LineReader in;
        in.fd.reset(STDIN_FILENO);
        in.borrowed = true;
        readers.push_back(std::move(in));
    }
    constexpr size_t kMaxControlClients = 4;
    constexpr size_t kMaxLine = 4096;

    // quit_requested is checked only here, so the reply to "quit" is written before the loop ends.
    while (!ctl.quit_requested()) {
        // Rebuilt each round because readers gain and lose entries. fds[0] is always the signal
        // descriptor, fds[1] is the listener when there is one, and readers start at first_reader.
        std::vector<pollfd> fds;
        fds.push_back({sig_fd.get(), POLLIN, 0});
        if (control) fds.push_back({control->listen_fd(), POLLIN, 0});
        const size_t first_reader = fds.size();
        for (const auto& r : readers) fds.push_back({r.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;  // SIGINT or SIGTERM
        const size_t polled = readers.size();  // a client accepted below has no entry in fds yet
        if (control && fds[1].revents != 0) {
            if (auto client = control->accept_ready()) {
                // Beyond four clients, a new connection is accepted but not kept.
                if (readers.size() < kMaxControlClients) {
                    LineReader r;
                    r.fd = std::move(*client);
                    readers.push_back(std::move(r));
                }
            }
        }
        bool stdin_ended = false;
        // Walked backwards so that erasing readers[i] leaves the not-yet-visited readers at the
        // same indexes as their fds entries.
        for (size_t i = polled; i-- > 0;) {
            if (fds[first_reader + i].revents == 0) continue;
            LineReader& r = readers[i];
            char buf[1024];
            const ssize_t n = ::read(r.fd.get(), buf, sizeof buf);
            // End of file or a read error drops the reader. If it was stdin, the loop ends after
            // this round.
            if (n <= 0) {
                if (r.borrowed) stdin_ended = true;
                readers.erase(readers.begin() + static_cast<long>(i));
                continue;
            }
            r.pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = r.pending.find('\n')) != std::string::npos) {
                // Each complete line runs in arrival order and its reply gets a newline, so a read
                // holding several lines gets several replies.
                const std::string reply = ctl.execute(std::string_view(r.pending).substr(0, nl)) + "\n";
                r.pending.erase(0, nl + 1);
                if (r.borrowed) {
                    std::fputs(reply.c_str(), stdout);
                    std::fflush(stdout);
                } else {
                    write_all(r.fd.get(), reply.data(), reply.size());
                }
            }
            // Only the unfinished tail is left in pending at this point, so a line with no newline
            // in 4096 bytes is dropped.
            if (r.pending.size() > kMaxLine) r.pending.clear();  // no line that long is valid
        }
        if (stdin_ended) break;
    }
    // The backup stops before the main peer.
    if (backup_peer) backup_peer->stop();
    main_peer.stop();
    return 0;
}
