// A test fixture over the harness: the test centre and the stand-in kernel started with the
// install root laid out for them; the service is the test's to start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eHarness.h"

namespace e2e {

// The rows of a query, one line a row, every column by name.
inline std::string table_dump(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "<open failed>";
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("<prepare failed> ") + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                out += std::string(sqlite3_column_name(st, i)) + "=" + (t ? reinterpret_cast<const char*>(t) : "NULL") +
                       " ";
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// What a node in step holds; deleted tags keep their marked rows, so only live ones count.
inline const char* const kTables[] = {
    "select * from T_Tag where fd_delete=0 order by fd_tag_id",
    "select * from T_Stats_Tag order by 1",
    "select * from T_Calc_Tag order by 1",
    "select * from T_USER order by 1, 2, 3",
    "select * from T_USER_GROUP order by 1, 2, 3",
    "select * from T_TRUST order by 1, 2, 3",
    "select * from t_resourcegroup order by 1, 2, 3",
    "select * from t_groupresourcegroup order by 1, 2, 3",
    "select * from t_tagresourcegroup order by 1, 2, 3",
    "select * from t_alarm_group order by 1, 2",
    "select moduletype, lastchangeversion from t_SysChangeInfo order by 1",
    "select seq from sqlite_sequence where name='READ_GROUP_ID'",
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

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

// The kernel's dump without the count of password sets, which differs by history (the
// password's hash stays, so a stale one shows).
inline std::string kernel_state(Kernel& kernel) {
    std::string out;
    for (const auto& l : lines_of(std::regex_replace(kernel.control("dump"), std::regex(R"( pwd=set\(\d+\))"), " pwd=set")))
        if (l != "ok") out += l + "\n";
    return out;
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
    // Every Config.db table and the whole kernel against a fresh node synced from the same
    // centre; the service must have stopped. The node's install root is kept as install.node.
    void expect_equal_to_a_fresh_node(const std::string& context = "") {
        const std::string node_kernel = kernel_state(*kernel);
        std::filesystem::rename(dir / "install", dir / "install.node");
        kernel->control("reset");
        lay_out_install_root(dir, peer->port(), peer->backup_port(), kernel->port());
        service = std::make_unique<Service>(dir, "fresh");
        ASSERT_TRUE(eventually([&] { return in_step(*peer, *kernel, db); }, std::chrono::seconds(40)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a pass or so more
        quit();

        size_t differing = differing_lines("kernel", node_kernel, kernel_state(*kernel));
        for (const char* q : kTables)
            differing += differing_lines(q, table_dump(dir / "install.node/config/Config.db", q),
                                         table_dump(dir / "install/config/Config.db", q));
        EXPECT_EQ(differing, 0u) << context;
    }

    TzTestDir dir;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<Service> service;
    Db db{dir / "install/config/Config.db"};
};

}  // namespace e2e
