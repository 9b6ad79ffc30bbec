// Sends one message to a process-message channel, or prints its run state.
#include "Platform/tzProcComm/tzProcComm.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void usage() {
    std::fprintf(stderr,
                 "Usage: tzProcMsgSend <channel> <value> [bytes]   send the int32 value, cut or zero-padded to bytes (0-16, default 4)\n"
                 "       tzProcMsgSend -state <channel>            print the run state at offset 0 of the common block\n");
}

// Base 0 takes decimal, 0x hex and leading-0 octal. errno is cleared first because strtol only
// sets it on overflow. Empty text, trailing characters and out-of-range numbers all fail.
bool parse_long(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // Reads 4 bytes at offset 0 of the block file directly, so no server has to be running.
    if (argc == 3 && std::strcmp(argv[1], "-state") == 0) {
        int32_t state = 0;
        const int rc = proccomm_read_block(argv[2], 0, &state, sizeof(state));
        if (rc != 0) {
            std::fprintf(stderr, "tzProcMsgSend: cannot read the run state of %s: %d\n", argv[2], rc);
            return 1;
        }
        std::printf("%d\n", state);
        return 0;
    }
    long value = 0, bytes = 4;
    // Bad arguments exit with 2, failed calls with 1.
    if ((argc != 3 && argc != 4) || !parse_long(argv[2], &value) || (argc == 4 && !parse_long(argv[3], &bytes)) ||
        bytes < 0 || bytes > 16) {
        usage();
        return 2;
    }
    unsigned char message[16] = {};
    // The value is cut to int32 and copied in host byte order. Bytes past 4 stay zero; on a
    // little-endian host, 258 with 2 bytes sends 02 01.
    const int32_t value32 = static_cast<int32_t>(value);
    std::memcpy(message, &value32, sizeof(value32));
    const int rc = proccomm_send_to(argv[1], message, static_cast<uint32_t>(bytes));
    if (rc != 0) {
        std::fprintf(stderr, "tzProcMsgSend: cannot send to %s: %d\n", argv[1], rc);
        return 1;
    }
    return 0;
}
