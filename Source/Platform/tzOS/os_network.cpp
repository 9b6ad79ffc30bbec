// Host lookup through getaddrinfo, IPv4 only.
#include "Platform/tzOS/tzOS.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

// The resolver needs no start-up or clean-up on Linux.
int os_network_startup() { return 0; }
int os_network_clean() { return 0; }

int os_network_get_host_by_name(const char* name, char out[16]) {
    if (name == nullptr || *name == '\0' || out == nullptr) return TZOS_ERR_INVALID_ARG;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return TZOS_ERR_NOT_FOUND;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    const bool converted = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (!converted) return TZOS_ERR_SYSTEM;
    std::memcpy(out, text, sizeof text);  // INET_ADDRSTRLEN is 16, the NUL included
    return 0;
}
