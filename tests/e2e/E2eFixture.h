// A test fixture over the harness: the test centre and the stand-in kernel started with the
// install root laid out for them; the service is the test's to start.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eHarness.h"

namespace e2e {

// The number of lines only one side holds; the first few are reported.
inline size_t differing_lines(const std::string& what, const std::string& node, const std::string& fresh) {
    if (node == fresh) return 0;
    const auto n = lines_of(node), f = lines_of(fresh);
    const std::set<std::string> ns(n.begin(), n.end()), fs(f.begin(), f.end());
    size_t differing = 0;
    for (const auto& l : n)
        if (!fs.count(l) && ++differing <= 4) ADD_FAILURE() << what << "\n  node only: " << l;
    for (const auto& l : f)
        if (!ns.count(l) && ++differing <= 8) ADD_FAILURE() << what << "\n  fresh node only: " << l;
    return std::max<size_t>(differing, 1);
}

class Fixture : public ::testing::Test {
protected:
    void start(std::vector<std::string> peer_options) {
        peer = std::make_unique<Peer>(dir, std::move(peer_options));
        kernel = std::make_unique<Kernel>(dir);
        lay_out_install_root(dir, peer->port(), 0, kernel->port());
    }
    void TearDown() override {
        service.reset();
        if (kernel) kernel->stop();
        unsetenv("Tezora");
        unsetenv("RUNTIME_DIRECTORY");
    }
    void quit() {
        service->type("q");
        EXPECT_EQ(service->wait_exit(std::chrono::seconds(10)), 0);
    }

    // Config.db and the kernel against a fresh node synced from the same centre; the
    // service must have stopped. `history` goes with a difference.
    void expect_equal_to_a_fresh_node(const std::string& history = "") {
        const std::string node_kernel = kernel_state(*kernel);
        std::filesystem::rename(dir / "install", dir / "install.soaked");
        kernel->control("reset");
        lay_out_install_root(dir, peer->port(), peer->backup_port(), kernel->port());
        service = std::make_unique<Service>(dir, "fresh");
        ASSERT_TRUE(eventually([&] { return in_step(*peer, *kernel, db); }, std::chrono::seconds(40)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a pass or so more
        quit();

        size_t differing = differing_lines("kernel", node_kernel, kernel_state(*kernel));
        for (const char* q : kTables)
            differing += differing_lines(q, table_dump(dir / "install.soaked/config/Config.db", q),
                                         table_dump(dir / "install/config/Config.db", q));
        EXPECT_EQ(differing, 0u) << history;
    }

    // The sizes and versions of the centre's data set.
    std::map<std::string, int64_t> centre() { return fields(peer->control("summary")); }

    TzTestDir dir;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<Service> service;
    Db db{dir / "install/config/Config.db"};
};

}  // namespace e2e
