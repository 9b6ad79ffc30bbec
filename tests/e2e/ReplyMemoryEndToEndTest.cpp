// The service against a centre that pads its query replies with a million empty
// items: the service's peak memory stays bounded, a padded security reply is taken
// for its real items, a padded tag reply beyond its limit is refused, and once the
// centre answers plainly the node catches up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "E2eFixture.h"

using namespace std::chrono_literals;

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

class ReplyMemory : public e2e::Fixture {
protected:
    void SetUp() override { start({"--tags", "300", "--block", "60"}); }
    bool in_step() { return e2e::in_step(*peer, *kernel, db); }
};

TEST_F(ReplyMemory, AMillionEmptyItemsKeepThePeakSmallAndTheNextPassesSync) {
    service = e2e::start_service_for_peak(dir);
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");

    // Every query from now on carries a million empty items after its own.
    ASSERT_EQ(peer->control("fault pad-items cmd=0 count=-1"), "ok");
    peer->control("reset-stats");
    for (const char* line : {"user-put 77 newcomer secret", "tags-add 20"}) {
        ASSERT_EQ(peer->control(line).substr(0, 2), "ok") << line;
    }
    // The security query has no limit: its padded reply is decoded in full, the empty
    // items are passed over and the new user arrives. The tag query has a limit: the
    // reply is refused and the tags wait.
    ASSERT_TRUE(e2e::eventually([&] { return db.number("select count(*) from T_USER where fd_id=77") == 1; }, 20s))
        << peer->control("recent 20");
    ASSERT_TRUE(e2e::eventually(
        [&] {
            const std::string recent = peer->control("recent 100");
            return occurrences(recent, "[m0 ") + occurrences(recent, "[m1 ") >= 2 &&
                   occurrences(recent, "!pad-items") >= 3;
        },
        20s))
        << peer->control("recent 20");
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>300"), 0);
    EXPECT_EQ(kernel->dump_lines("user 77 ").size(), 1u);

    const int64_t peak_kb = e2e::peak_rss_kb(service->pid());
    ASSERT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, 256 * 1024) << "peak " << peak_kb << " kB";
    std::printf("service peak: %lld kB\n", static_cast<long long>(peak_kb));

    // Plain answers again: the next passes take the tags.
    ASSERT_EQ(peer->control("faults-clear"), "ok");
    ASSERT_TRUE(e2e::eventually([&] { return in_step(); }, 30s)) << peer->control("summary");
    EXPECT_EQ(db.number("select count(*) from T_Tag where fd_tag_id>300"), 20);
    EXPECT_EQ(db.number("select count(*) from T_USER where fd_id>0"), e2e::fields(peer->control("summary"))["users"]);

    service->type("q");
    EXPECT_EQ(service->wait_exit(10s), 0);
}
