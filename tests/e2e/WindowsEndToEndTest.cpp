// The service binary against the test centre and the stand-in kernel: tag windows under
// changes sharing one version (in either id order, and a bulk edit of every tag), a highest
// id far above the last tag, a gap of ids inside the data, replies carrying tags outside
// the window asked for, and new-tag windows carrying tags deleted before the node saw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "E2eFixture.h"

using namespace std::chrono_literals;
using e2e::fields;

namespace {

// New-tag queries of each whole pass among the kept requests: a pass starts with its
// request for the centre's highest id (command 3).
std::vector<int> id_queries_per_pass(const std::string& recent) {
    std::vector<int> passes;
    bool started = false;
    std::istringstream in(recent);
    for (std::string token; in >> token;) {
        if (token.rfind("1:3=", 0) == 0) {
            passes.push_back(0);
            started = true;
        } else if (started && token.rfind("1:0[m0", 0) == 0) {
            ++passes.back();
        }
    }
    if (!passes.empty()) passes.pop_back();  // the last may still be running
    return passes;
}

}  // namespace

class Windows : public e2e::Fixture {
protected:
    void start(std::vector<std::string> peer_options, const std::vector<std::string>& setup = {}) {
        e2e::Fixture::start(std::move(peer_options));
        for (const std::string& line : setup) ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line;
        service = std::make_unique<e2e::Service>(dir);
        ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    }
    void TearDown() override {
        if (service) {
            service->type("q");
            EXPECT_EQ(service->wait_exit(10s), 0);
        }
        e2e::Fixture::TearDown();
    }
    bool in_step() { return e2e::in_step(*peer, *kernel, db); }
    // The kernel's line of every tag, by id.
    std::map<uint32_t, std::string> kernel_tags() {
        std::map<uint32_t, std::string> out;
        for (const std::string& line : kernel->dump_lines("tag ")) out[std::stoul(line.substr(4))] = line;
        return out;
    }
    // Changes ids [first, last] with `command`, waits until Config.db holds every one at its
    // centre version, and gives the changed-tag queries that took.
    int64_t change_and_count(const std::string& command, uint32_t first, uint32_t last,
                             std::chrono::seconds patience = 20s) {
        const auto before = kernel_tags();
        peer->control("reset-stats");
        const auto answer = fields(peer->control(command + " " + std::to_string(first) + " " + std::to_string(last)));
        EXPECT_EQ(answer.at("changed"), last - first + 1);
        const std::string in_range = " from T_Tag where fd_tag_id between " + std::to_string(first) + " and " +
                                     std::to_string(last);
        const bool arrived = e2e::eventually(
            [&] {
                return db.number("select min(fd_version)" + in_range) > centre_version_before_ &&
                       db.version(1) == static_cast<uint32_t>(answer.at("version"));
            },
            patience);
        EXPECT_TRUE(arrived) << "lowest version " << db.number("select min(fd_version)" + in_range);
        centre_version_before_ = answer.at("version");
        const auto after = kernel_tags();
        size_t changed = 0, untouched = 0;
        for (const auto& [id, line] : before) {
            const bool same = after.at(id) == line;
            if (id >= first && id <= last) changed += same ? 0 : 1;
            else untouched += same ? 1 : 0;
        }
        EXPECT_EQ(changed, last - first + 1) << "changed in the kernel";
        EXPECT_EQ(untouched, before.size() - (last - first + 1)) << "left as they were in the kernel";
        return fields(peer->control("queries"))["m1"];
    }

    int64_t centre_version_before_ = 0;
};

TEST_F(Windows, ChangesSharingOneVersionAllArriveAndDistinctOnesTakeAQueryPerHundred) {
    ASSERT_NO_FATAL_FAILURE(start({"--tags", "400", "--block", "80"}));
    centre_version_before_ = centre()["v1"];

    const int64_t shared = change_and_count("tags-change-one", 1, 250);
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_version=" + std::to_string(centre_version_before_)), 250);
    EXPECT_EQ(shared, 2) << "a full window of one version, then that version without limit";

    const int64_t distinct = change_and_count("tags-change", 101, 350);
    EXPECT_EQ(distinct, 3) << "250 changes, a query per window of 100";
    std::cout << "changed-tag queries: 250 sharing one version " << shared << ", 250 distinct " << distinct << "\n";
}

TEST_F(Windows, ChangesSharingOneVersionListedByDescendingIdAllArrive) {
    ASSERT_NO_FATAL_FAILURE(start({"--tags", "400", "--block", "80"}, {"version-order desc"}));
    centre_version_before_ = centre()["v1"];

    const int64_t shared = change_and_count("tags-change-one", 1, 250);
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_version=" + std::to_string(centre_version_before_)), 250);
    EXPECT_EQ(shared, 2) << "a full window of one version, then that version alone";
    EXPECT_TRUE(e2e::eventually([&] { return in_step(); }, 10s)) << peer->control("summary");
}

// A bulk edit that gives every tag of the node one version, more tags than one version's
// changes are read at once: they are read again by id, so no reply grows with the edit,
// and every tag arrives. The service's memory over such an edit is in bench/sync.
TEST_F(Windows, ABulkEditOfEveryTagArrivesWholeInRepliesThatDoNotGrowWithIt) {
    constexpr uint32_t kTags = 2100;  // just above kOneVersionLimit (2,000)
    ASSERT_NO_FATAL_FAILURE(start({"--tags", std::to_string(kTags), "--block", "500"}, {"new-tags-deleted 1"}));
    centre_version_before_ = centre()["v1"];

    change_and_count("tags-change-one", 1, kTags, 60s);
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_version=" + std::to_string(centre_version_before_)),
              kTags);
    EXPECT_TRUE(e2e::eventually([&] { return in_step(); }, 10s)) << peer->control("summary");

    // Every query since the edit, "[m<module> <first>-<last> n<items>]".
    const std::string recent = peer->control("recent 1024");
    const std::regex query(R"(\[m(\d) (\d+)-(\d+) n(\d+)\])");
    size_t largest_reply = 0;
    std::set<uint32_t> read_by_id;  // first ids of the id windows asked
    for (auto it = std::sregex_iterator(recent.begin(), recent.end(), query); it != std::sregex_iterator(); ++it) {
        largest_reply = std::max<size_t>(largest_reply, std::stoul((*it)[4]));
        if ((*it)[1] == "0") read_by_id.insert(static_cast<uint32_t>(std::stoul((*it)[2])));
    }
    EXPECT_LE(largest_reply, 2000u) << recent;
    for (uint32_t first = 1; first <= kTags; first += 100)
        EXPECT_TRUE(read_by_id.count(first)) << "ids from " << first << " not read again: " << recent;
}

TEST_F(Windows, AHighestIdFarAboveTheLastTagCostsAtMostTwoIdQueriesAndAGapIsCrossed) {
    // Tags 1-300, a gap of 5,700 ids, tags 6001-6050, and a highest id 1,000,000 above them.
    ASSERT_NO_FATAL_FAILURE(start({"--tags", "300"}, {"tags-add 50 pt first=6001", "maxtagid 1006050"}));
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id between 6001 and 6050"), 50);

    peer->control("reset-stats");
    ASSERT_EQ(peer->control("wait 3 4 20000"), "ok");
    const auto passes = id_queries_per_pass(peer->control("recent 1000"));
    ASSERT_GE(passes.size(), 2u) << "no whole pass among the kept requests: " << peer->control("queries");
    for (int n : passes) EXPECT_LE(n, 2) << "id queries of a pass with nothing to add";
    EXPECT_EQ(fields(peer->control("range"))["second"], 6050);
    std::cout << "id queries of idle passes:";
    for (int n : passes) std::cout << " " << n;
    std::cout << "\n";

    // Tags issued later, far above the gap, still arrive.
    ASSERT_EQ(peer->control("tags-add 10 pt first=900001").substr(0, 2), "ok");
    EXPECT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    EXPECT_EQ(db.number("select max(fd_tag_id) from T_Tag"), 900010);
}

TEST_F(Windows, StrayTagsOutsideTheWindowAreNeitherStoredNorSentToTheKernel) {
    ASSERT_NO_FATAL_FAILURE(start({"--tags", "200", "--block", "40"}, {"stray-tags 1"}));
    auto no_strays = [&] {
        EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id<1 or fd_tag_id>1000"), 0);
        EXPECT_TRUE(kernel->dump_lines("tag 0 ").empty());
        EXPECT_TRUE(kernel->dump_lines("tag 4294967295 ").empty());
    };
    no_strays();
    EXPECT_EQ(db.number("select max(fd_tag_id) from T_Tag"), 200);

    ASSERT_EQ(peer->control("tags-add 20 st"), "ok first=201 last=220");
    ASSERT_EQ(peer->control("tag-change 5 name=renamed_five"), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    EXPECT_EQ(db.number("select max(fd_tag_id) from T_Tag"), 220);
    EXPECT_EQ(db.text("select fd_tag_name from T_Tag where fd_tag_id=5"), "renamed_five");
    EXPECT_TRUE(e2e::eventually([&] { return fields(peer->control("range"))["second"] == 220; }, 5s));
    no_strays();

    const std::string log = dir / "svc.out";
    EXPECT_GT(e2e::count_lines_with(log, "new tag 4294967295 outside the window"), 0u);
    EXPECT_GT(e2e::count_lines_with(log, "new tag 0 outside the window"), 0u);
    EXPECT_GT(e2e::count_lines_with(log, "module 3 reply carries tag 4294967295"), 0u);
}

// Tags deleted at the centre before the node's first sync come in the new-tag windows too:
// among them a whole window of 100 ids and the highest ids. None reaches the kernel, the walk
// and the tag-link pass still finish, and a node that held some tags live before their
// deletion ends with the rows of a fresh node.
TEST_F(Windows, TagsDeletedBeforeTheFirstSyncNeverReachTheKernel) {
    // Blocks of 50: pt 1-50, am, st 101-150, ca 151-200, spc 201-250, pt ... am 551-600.
    const std::vector<std::pair<uint32_t, uint32_t>> deleted = {{7, 7}, {130, 130}, {201, 300}, {571, 600}};
    std::vector<std::string> setup;
    for (auto [first, last] : deleted)
        setup.push_back("tags-delete-one " + std::to_string(first) + " " + std::to_string(last));
    ASSERT_NO_FATAL_FAILURE(start({"--tags", "600", "--block", "50"}, setup));
    EXPECT_TRUE(sets_in_step()) << "the tag-link pass ran";
    EXPECT_EQ(db.version(4), centre()["v4"]);

    const auto held = kernel_tags();
    for (auto [first, last] : deleted)
        for (uint32_t id = first; id <= last; ++id) EXPECT_EQ(held.count(id), 0u) << "tag " << id;
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_delete=1"), 132);
    EXPECT_EQ(db.number("select count(*) from T_Stats_Tag where fd_stats_tag_id=130"), 0);
    EXPECT_EQ(db.number("select max(fd_tag_id) from T_Tag"), 600);
    EXPECT_TRUE(e2e::eventually([&] { return fields(peer->control("range"))["second"] == 600; }, 5s));

    // Now tags the node holds live: the changed-tag step deletes them.
    ASSERT_EQ(peer->control("tags-delete-one 401 420").substr(0, 2), "ok");  // ca
    ASSERT_EQ(peer->control("tag-delete 50"), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 20s)) << peer->control("summary");
    EXPECT_EQ(db.number("select count(*) from T_Calc_Tag where fd_calc_tag_id between 401 and 420"), 0);
    quit();
    expect_equal_to_a_fresh_node("", {"select * from T_Tag where fd_delete=1 order by fd_tag_id"});
    service.reset();  // the fresh node's service has stopped
}
