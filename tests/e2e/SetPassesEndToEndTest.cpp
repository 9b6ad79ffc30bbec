// The security and alarm-group passes against the test centre and the stand-in kernel when
// something stops them between the kernel and Config.db: a store locked by another
// connection, a kill while the kernel holds a call, a kernel refusal late in a pass, a
// trigger refusing a row. Whatever the centre took back meanwhile must leave the kernel,
// whatever it gave back must return to it, and changed fields must reach it; a kernel that
// lost a user must get it again. Each ends against a fresh node synced from the centre.
#include "E2eFixture.h"
#include "Platform/tzDNAPI/tzDNAPI.h"

using namespace std::chrono_literals;

class SetPasses : public e2e::Fixture {
protected:
    std::string db_path() const { return dir / "install/config/Config.db"; }
    bool kernel_has(const std::string& prefix) { return !kernel->dump_lines(prefix).empty(); }
    // A first sync of a small data set.
    void first_sync(const std::string& tag = "svc") {
        start({"--tags", "300", "--block", "100"});
        service = std::make_unique<e2e::Service>(dir, tag);
        ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db) && sets_in_step(); }, 40s))
            << peer->control("summary");
    }
    void expect_in_step() {
        ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db) && sets_in_step(); }, 40s))
            << peer->control("summary");
    }
    void control_ok(const std::string& line) {
        ASSERT_EQ(peer->control(line).rfind("ok", 0), 0u) << line;
    }
};

TEST_F(SetPasses, ALockedStoreWhileTheCentreAddsAndTakesBackLeavesNothingInTheKernel) {
    first_sync();
    {
        e2e::WriteLock lock(db_path());
        control_ok("amgroup-put 900 0");
        control_ok("user-put 900 u900 p900");
        control_ok("trust-put 900 t900 10.0.0.1 10.0.0.9 1");
        // The passes give the kernel what the locked store cannot take.
        ASSERT_TRUE(e2e::eventually(
            [&] { return kernel_has("am_group 900 ") && kernel_has("user 900 ") && kernel_has("trust 900 "); }, 30s));
        EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=900"), 0);
        control_ok("amgroup-remove 900");
        control_ok("user-remove 900");
        control_ok("trust-remove 900");
        std::this_thread::sleep_for(3s);
    }
    expect_in_step();
    EXPECT_TRUE(e2e::eventually(
        [&] { return !kernel_has("am_group 900 ") && !kernel_has("user 900 ") && !kernel_has("trust 900 "); }, 10s));
    EXPECT_FALSE(std::filesystem::exists(dir / "install/config/sync_set_security"));
    EXPECT_FALSE(std::filesystem::exists(dir / "install/config/sync_set_am_group"));
    quit();
    expect_equal_to_a_fresh_node();
}

struct HeldSetCall {
    const char* call;    // the kernel call held when the service is killed
    const char* put;     // the centre's addition
    const char* remove;  // and its taking back before the restart
    const char* line;    // the kernel's dump line of the object
};

void PrintTo(const HeldSetCall& c, std::ostream* os) { *os << c.call; }

class SetPassKilled : public SetPasses, public ::testing::WithParamInterface<HeldSetCall> {};

TEST_P(SetPassKilled, TheHeldCallLandsAfterTheKillAndTheCentreTakesItBack) {
    const HeldSetCall& c = GetParam();
    first_sync();
    ASSERT_NE(kernel->control(std::string("hold ") + c.call).find("ok"), std::string::npos);
    control_ok(c.put);
    ASSERT_NE(kernel->control(std::string("wait ") + c.call + " 20000").find("held"), std::string::npos);
    service->kill_hard();
    kernel->control(std::string("release ") + c.call);
    ASSERT_TRUE(e2e::eventually([&] { return kernel_has(c.line); }, 5s)) << "the held call never landed";
    control_ok(c.remove);

    service = std::make_unique<e2e::Service>(dir, "svc2");
    expect_in_step();
    EXPECT_TRUE(e2e::eventually([&] { return !kernel_has(c.line); }, 10s));
    quit();
    expect_equal_to_a_fresh_node();
}

INSTANTIATE_TEST_SUITE_P(UserAndAlarmGroup, SetPassKilled,
                         ::testing::Values(HeldSetCall{"sc_add_user", "user-put 901 u901 p901", "user-remove 901",
                                                       "user 901 "},
                                           HeldSetCall{"am_add_group", "amgroup-put 902 0", "amgroup-remove 902",
                                                       "am_group 902 "}),
                         [](const ::testing::TestParamInfo<HeldSetCall>& info) {
                             return info.index == 0 ? std::string("UserAdd") : std::string("AlarmGroupAdd");
                         });

TEST_F(SetPasses, AKernelRefusalLateInAPassForgetsNothingItGaveTheKernel) {
    first_sync();
    quit();
    // One security version for all of it: the restarted service meets it in one pass.
    control_ok("user-put 903 u903 pw3");
    control_ok("user-put 906 u906 pw6");
    control_ok("rg-put 904 rg904 1");
    control_ok("grg-put 905 1 904");
    // Refused in three passes running, so that the hold below meets one of them whatever
    // the timing; each refusal ends its pass before any table is written.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(kernel->control("refuse sc_add_resourcegroup_to_group 117999").find("ok"), std::string::npos);

    service = std::make_unique<e2e::Service>(dir, "svc2");
    // The users and the resource group went in before the refused link ended the pass.
    ASSERT_TRUE(e2e::eventually(
        [&] { return kernel_has("user 903 ") && kernel_has("user 906 ") && kernel_has("resource_group 904 "); }, 30s));
    // A later pass waits at its first user call, before any table is written.
    ASSERT_NE(kernel->control("hold sc_add_user").find("ok"), std::string::npos);
    ASSERT_NE(kernel->control("wait sc_add_user 20000").find("held"), std::string::npos);
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id in (903, 906)"), 0);
    control_ok("user-remove 903");
    control_ok("rg-put 904 rg904 3");
    control_ok("user-put 906 u906 pw6-changed");
    kernel->control("drop sc_add_user");

    expect_in_step();
    EXPECT_TRUE(e2e::eventually([&] { return !kernel_has("user 903 "); }, 10s));
    EXPECT_EQ(kernel->dump_lines("resource_group 904 name=\"rg904\" accesstype=3").size(), 1u);
    quit();
    // The fresh node's kernel holds user 906 with the changed password: the hashes match.
    expect_equal_to_a_fresh_node();
}

TEST_F(SetPasses, ATriggerRefusingOneNewUserLetsTheOtherTablesThroughAndHoldsTheVersion) {
    first_sync();
    ASSERT_TRUE(e2e::exec_sql(db_path(), "CREATE TRIGGER refuse_user BEFORE INSERT ON T_USER WHEN NEW.fd_id=907 "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    control_ok("user-put 907 u907 pw7");
    control_ok("trust-put 907 t907 10.0.0.1 10.0.0.7 1");
    ASSERT_TRUE(e2e::eventually([&] { return db.number("select count(*) from T_TRUST where fd_id=907") == 1; }, 30s));
    std::this_thread::sleep_for(2s);  // passes more, the refusal still there
    EXPECT_LT(db.version(3), static_cast<uint32_t>(centre()["v3"]));
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=907"), 0);

    ASSERT_TRUE(e2e::exec_sql(db_path(), "DROP TRIGGER refuse_user"));
    expect_in_step();
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id=907"), 1);
    quit();
    expect_equal_to_a_fresh_node();
}

// The centre takes records back and, a few seconds later, gives them back unchanged, while
// the pass that removed them from the kernel cannot write Config.db: another connection
// holds its write lock, or the service is killed while the kernel holds the removal.
struct GivenBack {
    const char* name;
    std::vector<const char*> puts;     // before the first sync ends
    std::vector<const char*> removes;  // at the centre, in this order
    std::vector<const char*> backs;    // the give-backs
    const char* held;                  // the kernel call a kill meets; null: a locked store
    std::vector<const char*> lines;    // the kernel's dump lines of the records
};

void PrintTo(const GivenBack& c, std::ostream* os) { *os << c.name; }

class SetPassGivenBack : public SetPasses, public ::testing::WithParamInterface<GivenBack> {};

TEST_P(SetPassGivenBack, TheKernelEndsWithWhatTheCentreGaveBack) {
    const GivenBack& c = GetParam();
    first_sync();
    for (const char* put : c.puts) control_ok(put);
    expect_in_step();
    auto kernel_has_all = [&] {
        return std::all_of(c.lines.begin(), c.lines.end(), [&](const char* l) { return kernel_has(l); });
    };
    ASSERT_TRUE(kernel_has_all());
    auto kernel_has_none = [&] {
        return std::none_of(c.lines.begin(), c.lines.end(), [&](const char* l) { return kernel_has(l); });
    };
    if (c.held == nullptr) {
        // About 4 s to the give-back and 7 s of lock; a slow pass under the lock (each
        // rewrite waits for it) only makes them later.
        e2e::WriteLock lock(db_path());
        const auto locked = std::chrono::steady_clock::now();
        for (const char* r : c.removes) control_ok(r);
        ASSERT_TRUE(e2e::eventually(kernel_has_none, 15s)) << "the removal never reached the kernel";
        std::this_thread::sleep_until(std::max(locked + 4s, std::chrono::steady_clock::now()));
        for (const char* b : c.backs) control_ok(b);
        std::this_thread::sleep_until(std::max(locked + 7s, std::chrono::steady_clock::now() + 1s));
    } else {
        ASSERT_NE(kernel->control(std::string("hold ") + c.held).find("ok"), std::string::npos);
        for (const char* r : c.removes) control_ok(r);
        ASSERT_NE(kernel->control(std::string("wait ") + c.held + " 20000").find("held"), std::string::npos);
        service->kill_hard();
        kernel->control(std::string("release ") + c.held);
        ASSERT_TRUE(e2e::eventually(kernel_has_none, 5s)) << "the held call never landed";
        for (const char* b : c.backs) control_ok(b);
        service = std::make_unique<e2e::Service>(dir, "svc2");
    }
    expect_in_step();
    EXPECT_TRUE(e2e::eventually(kernel_has_all, 10s)) << kernel->control("dump");
    quit();
    expect_equal_to_a_fresh_node();
}

const GivenBack kUserWithMemberships{"UserWithMemberships",
                                     {"user-put 910 u910 p910", "member-put 910 910 2", "member-put 911 910 3"},
                                     {"member-remove 910", "member-remove 911", "user-remove 910"},
                                     {"give-back user 910", "give-back member 910", "give-back member 911"},
                                     nullptr,
                                     {"user 910 ", "member user=910 group=2", "member user=910 group=3"}};
const GivenBack kAlarmGroup{
    "AlarmGroup", {"amgroup-put 930 0"}, {"amgroup-remove 930"}, {"give-back amgroup 930"}, nullptr, {"am_group 930 "}};

GivenBack killed(GivenBack c, const char* held, const char* name) {
    c.held = held;
    c.name = name;
    return c;
}

INSTANTIATE_TEST_SUITE_P(LockedOrKilled, SetPassGivenBack,
                         ::testing::Values(kUserWithMemberships, kAlarmGroup,
                                           killed(kUserWithMemberships, "sc_delete_user", "UserWithMembershipsKilled"),
                                           killed(kAlarmGroup, "am_delete_group", "AlarmGroupKilled")),
                         [](const ::testing::TestParamInfo<GivenBack>& info) { return std::string(info.param.name); });

// A kernel that lost a user T_USER holds (here through the kernel library, as another tool
// would): a membership the centre then adds under it must not hold the security pass.
TEST_F(SetPasses, AUserTheKernelLostComesBackWithItsMembershipsAndLaterUsersArrive) {
    first_sync();
    control_ok("user-put 940 u940 p940");
    control_ok("member-put 940 940 2");
    expect_in_step();
    nt_handle_t h = 0;
    ASSERT_EQ(nt_connect("127.0.0.1", kernel->port(), 0, 0, &h, 5), 0u);
    ASSERT_EQ(sc_delete_user(h, 940), 0u);
    nt_disconnect(h);
    ASSERT_FALSE(kernel_has("member user=940 group=2"));

    control_ok("member-put 941 940 3");
    control_ok("user-put 942 u942 p942");
    expect_in_step();
    EXPECT_TRUE(kernel_has("user 940 ") && kernel_has("user 942 ") && kernel_has("member user=940 group=2") &&
                kernel_has("member user=940 group=3"))
        << kernel->control("dump");
    quit();
    expect_equal_to_a_fresh_node();
}
