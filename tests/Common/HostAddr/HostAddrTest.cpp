#include "Common/HostAddr/HostAddr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(IsIpv4Address, Table) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true},
        {"10.0.0.1", true},
        {"255.255.255.255", true},
        {"010.001.000.009", true},   // leading zeros: 010 counts as 10
        {"00.0.0.0", true},          // only the exact text 0.0.0.0 is refused
        {"127.0.0.1", true},
        {nullptr, false},
        {"", false},
        {".1.2.3", false},
        {"192.168.1", false},        // two dots
        {"192.168.1.10.", false},    // trailing dot
        {"192.168..10", false},      // two dots in a row
        {"192.168.1.256", false},    // a group above 255
        {"1.2.3.4.5", false},        // five groups
        {"192.168.a.1", false},
        {"192.168.1.1 ", false},
        {"-1.2.3.4", false},
        {"0.0.0.0", false},
        {"127.0.0.2", false},
        {"127.1.1.1", false},
        {"127.0.0.01", false},       // begins with 127 but is not exactly 127.0.0.1
        {"0192.0168.001.10", false}, // 16 characters, every group valid: too long
    };
    // Prints the text with each failure, using (null) for the null row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, is_ipv4_address(c.text)) << (c.text != nullptr ? c.text : "(null)");
    }
}

TEST(IsIpv4Address, LengthLimitIsFifteenCharacters) {
    EXPECT_TRUE(is_ipv4_address("001.002.003.004"));    // 15
    EXPECT_FALSE(is_ipv4_address("0001.002.003.004"));  // 16
}

TEST(SplitAddressPair, SplitsAtTheFirstSlashElseTheFirstBackslash) {
    const struct {
        const char* value;
        bool result;
        const char* first;
        const char* second;
    } cases[] = {
        {"10.0.0.1/10.0.0.2", true, "10.0.0.1", "10.0.0.2"},
        {"10.0.0.1\\10.0.0.2", true, "10.0.0.1", "10.0.0.2"},
        {"10.0.0.1\\x/10.0.0.2", false, "10.0.0.1\\x", "10.0.0.2"},  // '/' wins over an earlier '\'
        {"host/10.0.0.2", false, "host", "10.0.0.2"},
        {"10.0.0.1/", false, "10.0.0.1", ""},
        {"/10.0.0.2", false, "", "10.0.0.2"},
    };
    // Both outputs start as old, so each row shows they are written even when the result is false.
    // The true rows are those where both halves are valid addresses.
    for (const auto& c : cases) {
        std::string first = "old", second = "old";
        EXPECT_EQ(c.result, split_address_pair(c.value, &first, &second)) << c.value;
        EXPECT_EQ(c.first, first) << c.value;
        EXPECT_EQ(c.second, second) << c.value;
    }
    std::string first = "old", second = "old";
    // Without a separator the call fails and leaves both outputs untouched.
    EXPECT_FALSE(split_address_pair("10.0.0.1", &first, &second));
    EXPECT_EQ("old", first);
    EXPECT_EQ("old", second);
}

TEST(ApplyAddressRule, Table) {
    const std::map<std::string, std::string> cases = {
        {"192.168.1.10", "192.168.1.10"},
        {"192.168.1.10/192.168.1.11", "192.168.1.10"},
        {"192.168.1.10\\192.168.1.11", "192.168.1.10"},
        {"cc.example/192.168.1.11", "cc.example"},  // a host name is passed on for the client
        {"", ""},                                   // no backup
        {"cc.example", ""},                         // neither an address nor a pair
        {"0.0.0.0", ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(expected, apply_address_rule(value)) << value;
}

TEST(ResolveHostAddress, Localhost) {
    const std::string address = resolve_host_address("localhost");
    // rfind at position 0 tests only for the 127. prefix, so any loopback address the resolver
    // gives for localhost passes. Dotted text comes back unchanged.
    EXPECT_EQ(0u, address.rfind("127.", 0)) << address;
    EXPECT_EQ("10.1.2.3", resolve_host_address("10.1.2.3"));
    EXPECT_EQ("", resolve_host_address(""));
}

TEST(CcConnectParam, StartsEmptyAndCopiesEveryField) {
    const CcConnectParam empty;
    EXPECT_EQ("", empty.ip);
    EXPECT_EQ(0, empty.port);
    EXPECT_EQ("", empty.back_ip);
    EXPECT_EQ(0, empty.back_port);
    EXPECT_EQ(0, empty.connect_timeout);

    CcConnectParam param;
    param.ip = "10.0.0.1";
    param.port = 7001;
    param.back_ip = "10.0.0.2";
    param.back_port = 7002;
    param.connect_timeout = 3;
    CcConnectParam copy;
    copy = param;
    EXPECT_EQ("10.0.0.2", copy.back_ip);
    EXPECT_EQ(7002, copy.back_port);
    EXPECT_EQ(3, copy.connect_timeout);
    EXPECT_EQ((HostPortKey{"10.0.0.1", 7001}), main_side_key(copy));
    // Keys order by address first, then by port: the second check holds even though port 9 is
    // above port 1.
    EXPECT_TRUE((HostPortKey{"10.0.0.1", 7001}) < (HostPortKey{"10.0.0.1", 7002}));
    EXPECT_TRUE((HostPortKey{"10.0.0.1", 9}) < (HostPortKey{"10.0.0.2", 1}));
}

}  // namespace
