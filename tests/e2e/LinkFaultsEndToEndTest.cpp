// The service binary against a centre that answers out of step, late or never: each
// fault costs at most a pass or two, the link is made again at once, and Config.db and
// the kernel end up holding the centre's data; a stop never waits out a request.
#include <gtest/gtest.h>

#include <regex>

#include "E2eFixture.h"

using namespace std::chrono_literals;

class LinkFaults : public e2e::Fixture {
protected:
    void start(int sync_period_s = 1) {
        e2e::Fixture::start({"--tags", "300", "--block", "50"});
        if (sync_period_s != 1) set_sync_period(sync_period_s);
    }
    void set_sync_period(int seconds) {
        const std::string path = dir / "install/config/ServerCfg.xml";
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        std::ofstream(path) << std::regex_replace(text.str(), std::regex("syncperiod=\"1\""),
                                                  "syncperiod=\"" + std::to_string(seconds) + "\"");
    }
    void run_service() { service = std::make_unique<e2e::Service>(dir); }
    void control(const std::string& line) { ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line; }

    std::map<std::string, int64_t> stats() { return e2e::fields(peer->control("stats")); }
    size_t kernel_count(const std::string& kind) { return kernel->dump_lines(kind + " ").size(); }

    // Config.db and the kernel hold what the centre holds, set by set, every version stored.
    bool in_step() {
        auto c = centre();
        return db.number("select count(*) from T_Tag where fd_delete=0") == c["live_tags"] &&
               static_cast<int64_t>(kernel_count("tag")) == c["live_tags"] &&
               db.number("select count(*) from T_USER where fd_id>0") == c["users"] &&
               static_cast<int64_t>(kernel_count("user")) == c["users"] &&
               db.number("select count(*) from T_TRUST") == c["trusts"] &&
               static_cast<int64_t>(kernel_count("trust")) == c["trusts"] &&
               db.number("select count(*) from T_USER_GROUP") == c["members"] &&
               db.number("select count(*) from t_resourcegroup") == c["resource_groups"] &&
               db.number("select count(*) from t_groupresourcegroup") == c["group_links"] &&
               db.number("select count(*) from t_tagresourcegroup") == c["tag_links"] &&
               static_cast<int64_t>(kernel_count("tag_link")) == c["tag_links"] &&
               db.number("select count(*) from t_alarm_group") == c["am_groups"] &&
               static_cast<int64_t>(kernel_count("am_group")) == c["am_groups"] && db.version(1) == c["v1"] &&
               db.version(2) == c["v2"] && db.version(3) == c["v3"] && db.version(4) == c["v4"];
    }
    void expect_in_step_after_the_next_passes() {
        EXPECT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    }
    // The link to the centre was made again since `connections` were counted.
    bool link_remade(int64_t connections) { return stats()["connections"] > connections; }
    void quit() {
        service->type("q");
        EXPECT_EQ(service->wait_exit(10s), 0);
    }
};

TEST_F(LinkFaults, TwoRepliesToOneRequestCostAPassAndTheLinkIsMadeAgain) {
    start();
    run_service();
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");

    // A version request answered twice, with changes of several modules pending: the
    // second copy must not answer the next module's version request.
    int64_t connections = stats()["connections"];
    control("fault twice cmd=2");
    for (const char* line : {"user-put 77 newcomer secret", "tag-change 7 name=renamed_seven", "amgroup-put 900 1"})
        control(line);
    EXPECT_TRUE(e2e::eventually([&] { return link_remade(connections); }, 10s)) << peer->control("stats");
    expect_in_step_after_the_next_passes();
    EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_tag_id=7"), "renamed_seven");
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=77"), 1);

    // A window query of a catch-up answered twice: the copy must not be taken for the
    // next window.
    connections = stats()["connections"];
    control("fault twice cmd=0");
    control("tags-add 250 pt");
    EXPECT_TRUE(e2e::eventually([&] { return link_remade(connections); }, 10s)) << peer->control("stats");
    expect_in_step_after_the_next_passes();
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>300"), 250);
    quit();
}

TEST_F(LinkFaults, AQueryAnsweredWithAnotherCommandsBodyEmptiesNothing) {
    start();
    run_service();
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    auto before = centre();
    ASSERT_GT(before["users"], 0);
    ASSERT_GT(before["tag_links"], 0);

    // The security query, then the tag-link query, each answered once with a version
    // reply's SingleUint32 under cmd 2.
    for (const char* change : {"user-put 77 newcomer secret", "link-put 90000 7 1"}) {
        SCOPED_TRACE(change);
        const int64_t connections = stats()["connections"];
        control("fault other-cmd cmd=0");
        control(change);
        EXPECT_TRUE(e2e::eventually([&] { return link_remade(connections); }, 10s)) << peer->control("stats");
        expect_in_step_after_the_next_passes();
    }
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id>0"), before["users"] + 1);
    EXPECT_EQ(db.number("select count(*) from t_tagresourcegroup"), before["tag_links"] + 1);

    // A centre that empties a set on purpose still empties it at the node.
    for (int id = 1; id <= before["trusts"]; ++id) control("trust-remove " + std::to_string(id));
    ASSERT_EQ(centre()["trusts"], 0);
    expect_in_step_after_the_next_passes();
    EXPECT_EQ(db.number("select count(*) from T_TRUST"), 0);
    quit();
}

// A query reply under the query's own command whose body is a SingleUint32: its field 1
// is a varint where a list member belongs, and must not read as an empty set.
TEST_F(LinkFaults, ASecurityQueryAnsweredWithAValueBodyEmptiesNothing) {
    start();
    run_service();
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    auto before = centre();
    ASSERT_GT(before["users"], 0);

    // Every query gets the value body until cleared: the security pass of two passes in a row.
    control("fault other-body cmd=0 count=-1");
    control("user-put 77 newcomer secret");
    const auto spoilt = [&] {
        const std::string recent = peer->control("recent 60");
        size_t n = 0;
        for (size_t at = recent.find("!other-body"); at != std::string::npos; at = recent.find("!other-body", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(e2e::eventually([&] { return spoilt() >= 2; }, 15s)) << peer->control("recent 60");
    // Nothing was emptied in the store or the kernel, and the version was held back.
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id>0"), before["users"]);
    EXPECT_EQ(static_cast<int64_t>(kernel_count("user")), before["users"]);
    EXPECT_EQ(db.number("select count(*) from T_TRUST"), before["trusts"]);
    EXPECT_EQ(db.number("select count(*) from T_USER_GROUP"), before["members"]);
    EXPECT_EQ(db.version(3), before["v3"]);

    control("faults-clear");
    expect_in_step_after_the_next_passes();
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id>0"), before["users"] + 1);
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=77"), 1);
    quit();
}

TEST_F(LinkFaults, AReplyHeldPastTheTimeOutHasTheLinkMadeAgainWithinSeconds) {
    start();  // a 1 s period: the request time-out is 1 s
    run_service();
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");

    const int64_t connections = stats()["connections"];
    control("fault delay cmd=2 ms=4000");
    ASSERT_TRUE(e2e::eventually([&] { return peer->control("recent 20").find("!delay") != std::string::npos; }, 10s));
    const auto held = std::chrono::steady_clock::now();
    ASSERT_TRUE(e2e::eventually([&] { return link_remade(connections); }, 10s)) << peer->control("stats");
    // The time-out (1 s), then the monitor's wake-up; its own round would be 30 s away.
    EXPECT_LT(std::chrono::steady_clock::now() - held, 3s);

    control("tag-change 9 name=after_the_late_reply");
    expect_in_step_after_the_next_passes();
    EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_tag_id=9"), "after_the_late_reply");
    quit();
}

// With a 60 s period every request may wait 60 s for its reply; "q" must not.
class QuitWhileTheCentreNeverAnswers : public LinkFaults {
protected:
    void quit_within_seconds(const std::string& fault, int32_t waiting_cmd) {
        start(60);
        control(fault);
        run_service();
        control("wait " + std::to_string(waiting_cmd) + " 1 20000");
        std::this_thread::sleep_for(300ms);  // the request is out and waiting
        const auto t0 = std::chrono::steady_clock::now();
        service->type("q");
        EXPECT_EQ(service->wait_exit(20s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
};

TEST_F(QuitWhileTheCentreNeverAnswers, AtRegistration) { quit_within_seconds("fault drop count=-1", 1); }

TEST_F(QuitWhileTheCentreNeverAnswers, InAPass) { quit_within_seconds("fault drop cmd=2 count=-1", 2); }
