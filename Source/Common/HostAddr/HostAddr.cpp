/*
 * Checks dotted IPv4 text, splits a two-address value, picks the address to use, and resolves host
 * names through the OS network layer. apply_address_rule combines the first two: the IPv4 check,
 * then the split, which overrides it when a separator exists.
 */
#include "Common/HostAddr/HostAddr.h"

#include "Platform/tzOS/tzOS.h"

#include <cstring>

bool is_ipv4_address(const char* text) {
    if (text == nullptr || text[0] == '\0' || text[0] == '.') return false;
    const size_t length = std::strlen(text);
    if (length > 15) return false;

    int dots = 0;
    int group = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '.') {
            // Looking back at i - 1 stays in bounds: text[0] is never '.', so a dot is never at
            // index 0.
            if (text[i - 1] == '.') return false;
            ++dots;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            group = group * 10 + (c - '0');
            if (group > 255) return false;
        } else {
            return false;
        }
    }
    // Catches trailing dots such as "1.2.3." and inputs with too few or too many groups.
    if (dots != 3 || text[length - 1] == '.') return false;
    if (std::strcmp(text, "0.0.0.0") == 0) return false;
    if (std::strncmp(text, "127", 3) == 0) return std::strcmp(text, "127.0.0.1") == 0;
    return true;
}

bool split_address_pair(std::string_view value, std::string* first, std::string* second) {
    size_t separator = value.find('/');
    if (separator == std::string_view::npos) separator = value.find('\\');
    if (separator == std::string_view::npos) return false;
    *first = std::string(value.substr(0, separator));
    *second = std::string(value.substr(separator + 1));
    // The outputs have already been overwritten when this returns false.
    return is_ipv4_address(first->c_str()) && is_ipv4_address(second->c_str());
}

std::string apply_address_rule(std::string_view value) {
    std::string result;
    std::string second;
    const std::string text(value);  // NUL-terminated for the test
    if (is_ipv4_address(text.c_str())) result = text;
    // The first half counts even when it is a host name: the client resolves it.
    split_address_pair(text, &result, &second);
    return result;
}

std::string resolve_host_address(std::string_view name) {
    if (name.empty()) return {};
    if (os_network_startup() != 0) return {};
    // Sixteen bytes hold the longest dotted IPv4 text plus its NUL.
    char address[16] = {};
    const std::string host(name);
    const int result = os_network_get_host_by_name(host.c_str(), address);
    // Every successful startup is paired with this clean-up, whatever the lookup returned.
    os_network_clean();
    if (result != 0) return {};
    address[sizeof address - 1] = '\0';
    return address;
}
