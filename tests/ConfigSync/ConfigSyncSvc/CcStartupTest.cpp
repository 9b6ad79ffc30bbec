// The connect and registration loops against a scripted config-centre client.
#include "ConfigSync/ConfigSyncSvc/CcStartup.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

class FakeCentreClient : public CcStartupClient {
public:
    // Results handed out in order; the last one repeats.
    std::deque<int32_t> connect_results{0};
    std::deque<uint32_t> max_tag_ids{0};
    std::deque<int32_t> register_results{0};
    DataNodeInfo answer_given;
    // Sleeps after which a stop is requested (0 = never).
    int stop_after_sleeps = 0;
    // Shared with the loops under test as their stop flag, and set by sleep_ms when the sleep
    // count runs out.
    std::atomic<uint32_t> stop{0};

    std::vector<std::string> calls;
    bool alive = false;
    bool used_while_gone = false;
    CcConnectParam last_param;
    int32_t timeout = 0;

    void create(const CcConnectParam& param) override {
        if (alive) used_while_gone = true;  // a second client over the first
        alive = true;
        last_param = param;
        calls.push_back("create");
    }
    void destroy() override {
        if (!alive) used_while_gone = true;
        alive = false;
        calls.push_back("destroy");
    }
    int32_t connect_result() override { return take(connect_results, "connect_result"); }
    // Logs its own entry with the node id, so take is given no name to log.
    uint32_t max_tag_id(uint32_t node_id) override {
        calls.push_back("max_tag_id " + std::to_string(node_id));
        return take(max_tag_ids, nullptr);
    }
    // Not logged in calls; it only checks that a client is alive.
    void set_timeout(int32_t seconds) override {
        check();
        timeout = seconds;
    }
    int32_t register_node(const DataNodeKeyInfo& key, DataNodeInfo* answer) override {
        calls.push_back("register " + key.host_name);
        const int32_t rc = take(register_results, nullptr);
        // The answer is filled only on success, so a refused registration leaves it untouched.
        if (rc == 0) *answer = answer_given;
        return rc;
    }
    void sleep_ms(unsigned ms) override {
        calls.push_back("sleep " + std::to_string(ms));
        // Counts down to 0 and sets stop on that sleep; a start value of 0 never sets it.
        if (stop_after_sleeps > 0 && --stop_after_sleeps == 0) stop = 1;
    }

private:
    void check() {
        if (!alive) used_while_gone = true;
    }
    // Returns the front result and drops it only while more follow, so {117804, 117804, 0} yields
    // two failures and then 0 on every later call.
    template <typename T>
    T take(std::deque<T>& results, const char* name) {
        check();
        if (name != nullptr) calls.push_back(name);
        const T value = results.front();
        if (results.size() > 1) results.pop_front();
        return value;
    }
};

// The backup address and port differ from the main ones, so the tests can see that the whole
// parameter reached create.
CcConnectParam centre() {
    CcConnectParam param;
    param.ip = "10.0.0.1";
    param.port = 9000;
    param.back_ip = "10.0.0.2";
    param.back_port = 9001;
    param.connect_timeout = 3;
    return param;
}

using Calls = std::vector<std::string>;

TEST(ConnectLoop, ACentreThatAcceptsAtOnceIsNotAskedForTagIds) {
    FakeCentreClient client;
    EXPECT_EQ(0, connect_config_centre(client, centre(), client.stop, 7));
    // After an immediate success there is no destroy and no max_tag_id, and the client stays alive
    // for registration.
    EXPECT_EQ((Calls{"create", "connect_result"}), client.calls);
    EXPECT_TRUE(client.alive);
    EXPECT_EQ(9001, client.last_param.back_port);
}

TEST(ConnectLoop, RetriesEveryHalfSecondUntilConnected) {
    FakeCentreClient client;
    client.connect_results = {117804, 117804, 0};
    EXPECT_EQ(0, connect_config_centre(client, centre(), client.stop, 7));
    // Each failure destroys the client, sleeps 500 ms and creates a new one; after each reconnect
    // max_tag_id is asked even when the connect succeeded, and a 0 answer keeps the loop going
    // until the connect result is 0.
    EXPECT_EQ((Calls{"create", "connect_result", "destroy", "sleep 500", "create", "connect_result", "max_tag_id 7",
                     "destroy", "sleep 500", "create", "connect_result", "max_tag_id 7"}),
              client.calls);
    EXPECT_TRUE(client.alive);
    EXPECT_FALSE(client.used_while_gone);
}

TEST(ConnectLoop, AnAnsweredTagIdEndsTheLoopAfterOneRetry) {
    FakeCentreClient client;
    client.connect_results = {117804};
    client.max_tag_ids = {42};
    // A non-zero tag id ends the loop and returns the failed connect result, not 0, with the
    // client left alive.
    EXPECT_EQ(117804, connect_config_centre(client, centre(), client.stop, 7));
    EXPECT_EQ((Calls{"create", "connect_result", "destroy", "sleep 500", "create", "connect_result", "max_tag_id 7"}),
              client.calls);
    EXPECT_TRUE(client.alive);
}

TEST(ConnectLoop, AStopLeavesAClientForRegistrationToFailOn) {
    FakeCentreClient client;
    client.connect_results = {117804};
    client.stop_after_sleeps = 2;
    // The second sleep sets stop; the loop still creates, connects and asks max_tag_id once more,
    // then returns without destroying that client.
    EXPECT_EQ(117804, connect_config_centre(client, centre(), client.stop, 7));
    EXPECT_TRUE(client.alive);
    EXPECT_EQ("max_tag_id 7", client.calls.back());  // no delete after the stop
    EXPECT_FALSE(client.used_while_gone);

    client.register_results = {117804};
    DataNodeInfo answer;
    // Stop is still set, so registration makes one attempt on the live client and returns its
    // refusal.
    EXPECT_EQ(117804, register_data_node(client, {"10.0.0.9", "10.0.0.9", 0}, client.stop, &answer));
    EXPECT_FALSE(client.used_while_gone);
}

TEST(RegistrationLoop, RetriesEverySecondUntilAccepted) {
    FakeCentreClient client;
    // Registration expects a live client, so one is created first and its log entry cleared.
    client.create(centre());
    client.calls.clear();
    client.register_results = {5, 5, 0};
    client.answer_given.id = 12;
    client.answer_given.bak_address = "10.0.0.2";
    DataNodeInfo answer;
    EXPECT_EQ(0, register_data_node(client, {"10.0.0.9", "10.0.0.9", 0}, client.stop, &answer));
    EXPECT_EQ((Calls{"register 10.0.0.9", "sleep 1000", "register 10.0.0.9", "sleep 1000", "register 10.0.0.9"}),
              client.calls);
    EXPECT_EQ(12u, answer.id);
    EXPECT_EQ("10.0.0.2", answer.bak_address);
}

TEST(RegistrationLoop, AStopAfterARefusalEndsIt) {
    FakeCentreClient client;
    client.create(centre());
    client.calls.clear();
    client.register_results = {5};
    client.stop = 1;
    DataNodeInfo answer;
    // The empty host name shows as "register " with nothing after it.
    EXPECT_EQ(5, register_data_node(client, {"", "", 0}, client.stop, &answer));
    EXPECT_EQ((Calls{"register "}), client.calls);  // exactly one attempt
}

}  // namespace
