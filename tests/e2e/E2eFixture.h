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
    // The sizes and versions of the centre's data set.
    std::map<std::string, int64_t> centre() { return fields(peer->control("summary")); }

    TzTestDir dir;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<Service> service;
    Db db{dir / "install/config/Config.db"};
};

}  // namespace e2e
