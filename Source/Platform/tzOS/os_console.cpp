// Console key polling on fd 0. Bytes are read one at a time with read(2), not through
// stdio, so the poll and the read see the same data. Line ends are not keys: a Linux
// terminal hands a line over only after Enter.
#include "Platform/tzOS/tzOS.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// stdin is one per process, so is its state. Only the control thread polls it.
std::atomic<bool> g_stdin_done{false};
std::atomic<int> g_pending{EOF};

}  // namespace

int os_kb_hit() {
    if (g_pending.load() != EOF) return 1;
    while (!g_stdin_done.load()) {
        pollfd pfd{0, POLLIN, 0};
        const int n = poll(&pfd, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (pfd.revents & (POLLNVAL | POLLERR)) != 0) {
            g_stdin_done = true;  // no usable stdin: stop asking for good
            break;
        }
        if (n == 0) return 0;
        if ((pfd.revents & POLLIN) == 0) {  // hang-up without data: end of file
            g_stdin_done = true;
            break;
        }
        unsigned char byte = 0;
        const ssize_t got = read(0, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            g_stdin_done = true;  // end of file (e.g. /dev/null) or a read error
            break;
        }
        if (byte == '\n' || byte == '\r') continue;
        g_pending = byte;
        return 1;
    }
    return 0;
}

int os_kb_getchar() { return g_pending.exchange(EOF); }
