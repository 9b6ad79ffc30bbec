// The service binary with a sync period that is no period: a negative one, or one that
// overflows the 32-bit value it is read into. Either must give the default 30 s, not a
// busy loop of passes against the centre.
#include <gtest/gtest.h>

#include "E2eHarness.h"

using namespace std::chrono_literals;

namespace {

// The number after "KEY=" in a control answer; -1 when it is missing.
int64_t field(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + key.size() + 2);
}

void set_sync_period(const std::string& path, const std::string& value) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string from = "syncperiod=\"1\"";
    xml.replace(xml.find(from), from.size(), "syncperiod=\"" + value + "\"");
    std::ofstream(path) << xml;
}

TEST(ServiceSyncPeriod, NoPeriodBecomesThirtySecondsWithAWarning) {
    struct Case {
        const char* configured;
        const char* read_as;
    } cases[] = {{"-1", "-1"}, {"2147483648", "-2147483648"}};
    for (const Case& c : cases) {
        TzTestDir dir;
        e2e::Peer peer(dir, {"--tags", "20", "--block", "10"});
        e2e::Kernel kernel(dir);
        e2e::lay_out_install_root(dir, peer.port(), 0, kernel.port());
        set_sync_period(dir / "install/config/ServerCfg.xml", c.configured);
        {
            e2e::Service service(dir);
            // The first passes come 3 s after start; a busy loop would then ask again and again.
            ASSERT_EQ("ok", peer.control("wait 2 1 20000")) << c.configured;
            const int64_t first = field(peer.control("stats"), "1:2");
            std::this_thread::sleep_for(4s);
            const int64_t later = field(peer.control("stats"), "1:2");
            // One round of version requests came with the first passes; the next is 30 s away.
            EXPECT_LE(later, 12) << c.configured << ": " << peer.control("recent 20");
            EXPECT_LE(later - first, 8) << c.configured;
            service.type("q");
            EXPECT_EQ(0, service.wait_exit(20s)) << c.configured;
        }
        unsetenv("Tezora");
        unsetenv("RUNTIME_DIRECTORY");
        const std::string log = dir.read("install/log/tzConfigSyncSvc.log");
        const std::string warning = std::string("syncperiod ") + c.read_as + " is not a period; 30 s is used.";
        const size_t at = log.find(warning);
        ASSERT_NE(std::string::npos, at) << c.configured << ":\n" << log;
        const size_t line_start = log.rfind('\n', at) + 1;  // npos + 1 = 0 on the first line
        EXPECT_NE(std::string::npos, log.substr(line_start, at - line_start).find(" WARN ")) << log.substr(line_start);
        kernel.stop();
    }
}

}  // namespace
