// A test fixture over the harness: the test centre and the stand-in kernel started with the
// install root laid out for them; the service is the test's to start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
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
    // Config.db and the kernel against a fresh node synced from the same centre; the
    // service must have stopped. `history` goes with a failure; `more` are further queries
    // of Config.db to compare; the kernel's lines of `refused_tags` (the tag and its links),
    // which this kernel refused for good, are left out on both sides.
    void expect_equal_to_a_fresh_node(const std::string& history = "", const std::vector<std::string>& more = {},
                                      const std::set<uint32_t>& refused_tags = {}) {
        using namespace std::chrono_literals;
        const auto kernel_lines = [&] {
            std::string out;
            for (const std::string& l : lines_of(kernel_state(*kernel))) {
                bool refused = false;
                for (uint32_t id : refused_tags) {
                    const std::string n = std::to_string(id);
                    refused = refused || l.rfind("tag " + n + " ", 0) == 0 ||
                              (l.rfind("tag_link ", 0) == 0 && l.size() > n.size() + 5 &&
                               l.compare(l.size() - n.size() - 5, n.size() + 5, " tag=" + n) == 0);
                }
                if (!refused) out += l + "\n";
            }
            return out;
        };
        const std::string node_kernel = kernel_lines();
        std::filesystem::rename(dir / "install", dir / "install.synced");
        kernel->control("reset");
        lay_out_install_root(dir, peer->port(), peer->backup_port(), kernel->port());
        service = std::make_unique<Service>(dir, "fresh");
        ASSERT_TRUE(eventually([&] { return in_step(*peer, *kernel, db); }, 40s));
        std::this_thread::sleep_for(1500ms);  // a pass or so more
        service->type("q");
        EXPECT_EQ(service->wait_exit(10s), 0);

        size_t differing = differing_lines("kernel", node_kernel, kernel_lines());
        std::vector<std::string> queries(std::begin(kNodeTables), std::end(kNodeTables));
        queries.insert(queries.end(), more.begin(), more.end());
        for (const std::string& q : queries)
            differing += differing_lines(q, table_dump(dir / "install.synced/config/Config.db", q),
                                         table_dump(dir / "install/config/Config.db", q));
        EXPECT_EQ(differing, 0u) << history;
    }
    // The sizes and versions of the centre's data set.
    std::map<std::string, int64_t> centre() { return fields(peer->control("summary")); }
    // Every security table, the alarm groups and the tag links as the centre has them.
    bool sets_in_step() {
        auto c = centre();
        return db.number("select count(*) from T_USER where fd_id>0") == c["users"] &&
               db.number("select count(*) from T_TRUST") == c["trusts"] &&
               db.number("select count(*) from T_USER_GROUP") == c["members"] &&
               db.number("select count(*) from t_resourcegroup") == c["resource_groups"] &&
               db.number("select count(*) from t_groupresourcegroup") == c["group_links"] &&
               db.number("select count(*) from t_alarm_group") == c["am_groups"] &&
               db.number("select count(*) from t_tagresourcegroup") == c["tag_links"] &&
               db.version(2) == c["v2"] && db.version(3) == c["v3"] && db.version(4) == c["v4"] &&
               db.number("select seq from sqlite_sequence where name='READ_GROUP_ID'") == c["read_group"];
    }
    void quit() {
        service->type("q");
        EXPECT_EQ(service->wait_exit(std::chrono::seconds(10)), 0);
    }

    TzTestDir dir;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<Service> service;
    Db db{dir / "install/config/Config.db"};
};

}  // namespace e2e
