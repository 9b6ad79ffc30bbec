// A client of the stand-in kernel's line-based control port, for tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Connects a TCP socket to the given port on the loopback address at construction, and connected()
// reports whether that succeeded. ask() then sends one line and reads until the last complete line
// is "ok" or starts with "error". On an unconnected socket the send fails and ask returns empty
// text.
class ControlClient {
public:
    explicit ControlClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~ControlClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends one line and returns the answer up to and including its "ok"/"error" line.
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and a short send counts as
        // failure.
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
        std::string answer;
        for (;;) {
            // Finds the newline before the final one, so tail is the last line; e.g. "a\nok\n"
            // gives last=1 and tail "ok\n".
            const size_t last = answer.rfind('\n', answer.size() >= 2 ? answer.size() - 2 : 0);
            const std::string tail = answer.empty() ? "" : answer.substr(last == std::string::npos ? 0 : last + 1);
            if (!answer.empty() && answer.back() == '\n' && (tail == "ok\n" || tail.rfind("error", 0) == 0))
                return answer;
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            // A closed peer or a receive error returns whatever part has arrived.
            if (r <= 0) return answer;
            answer.append(buf, static_cast<size_t>(r));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};
