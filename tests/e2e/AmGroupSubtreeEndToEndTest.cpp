// Alarm groups under a group that the centre moves or removes, against a stand-in kernel
// that removes a group alone or with its whole subtree (the real kernel's answer is not
// known): either way the node ends as a fresh node synced from the centre.
#include "E2eFixture.h"

using namespace std::chrono_literals;

namespace {

struct Removal {
    const char* name;
    const char* control;  // the stand-in's line
};

void PrintTo(const Removal& r, std::ostream* os) { *os << r.name; }

class AmGroupSubtree : public e2e::Fixture, public ::testing::WithParamInterface<Removal> {
protected:
    void control_ok(const std::string& line) { ASSERT_EQ(peer->control(line).rfind("ok", 0), 0u) << line; }
    void expect_in_step() {
        ASSERT_TRUE(e2e::eventually([&] { return e2e::in_step(*peer, *kernel, db) && sets_in_step(); }, 40s))
            << peer->control("summary");
    }
    std::vector<std::string> kernel_groups() { return kernel->dump_lines("am_group 9"); }
};

// 950 with children 951, 953 and grandchildren 952, 954 moves under group 1; 960 goes while
// its children 961 and 963 move to other parents, 961 keeping its child 962. The restart
// lets one pass meet all of it.
TEST_P(AmGroupSubtree, GroupsUnderAMovedOrRemovedGroupEndWhereTheCentreHasThem) {
    start({"--tags", "100", "--block", "100"});
    ASSERT_NE(kernel->control(GetParam().control).find("ok"), std::string::npos);
    for (const char* put : {"amgroup-put 950 0", "amgroup-put 951 950", "amgroup-put 952 951", "amgroup-put 953 950",
                            "amgroup-put 954 953", "amgroup-put 960 0", "amgroup-put 961 960", "amgroup-put 962 961",
                            "amgroup-put 963 960"})
        control_ok(put);
    service = std::make_unique<e2e::Service>(dir, "first");
    expect_in_step();
    ASSERT_EQ(kernel_groups().size(), 9u);
    quit();

    for (const char* change : {"amgroup-put 950 1", "amgroup-remove 960", "amgroup-put 961 1", "amgroup-put 963 950"})
        control_ok(change);
    service = std::make_unique<e2e::Service>(dir);
    expect_in_step();
    EXPECT_FALSE(std::filesystem::exists(dir / "install/config/sync_set_am_group"));
    const std::vector<std::string> want = {
        "am_group 950 parent=1",   "am_group 951 parent=950", "am_group 952 parent=951", "am_group 953 parent=950",
        "am_group 954 parent=953", "am_group 961 parent=1",   "am_group 962 parent=961", "am_group 963 parent=950"};
    EXPECT_EQ(kernel_groups(), want);
    quit();
    expect_equal_to_a_fresh_node();
}

INSTANTIATE_TEST_SUITE_P(KernelRemoval, AmGroupSubtree,
                         ::testing::Values(Removal{"GroupAlone", "am-group-removal alone"},
                                           Removal{"WholeSubtree", "am-group-removal subtree"}),
                         [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

}  // namespace
