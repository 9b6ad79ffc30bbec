// Mixed, repeated faults from a first sync on: kill -9 of the service at seeded moments,
// changes at the centre between and during runs, kernel calls held, dropped or refused,
// centre replies spoilt, links closed, the main centre down and up, Config.db locked by
// another connection. Afterwards a run without faults must leave Config.db and the kernel
// exactly as a fresh node synced from the same centre holds them.
// TZ_SOAK_SEED, TZ_SOAK_ROUNDS and TZ_SOAK_TAGS give longer runs by hand.
#include <random>

#include "E2eFixture.h"

using namespace std::chrono_literals;

namespace {

int from_env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

}  // namespace

class SoakEndToEnd : public e2e::Fixture {
protected:
    void TearDown() override {
        for (auto& t : lockers_)
            if (t.joinable()) t.join();
        e2e::Fixture::TearDown();
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string n(int value) { return std::to_string(value); }
    std::string journal() const { return dir / "install/config/sync_log"; }
    void note(const std::string& line) { history_ << line << "\n"; }

    // One change at the centre. Names stay unique and references point at what exists,
    // as a centre keeps them.
    void centre_change() {
        const int top = static_cast<int>(centre()["max_tag_id"]);
        static const char* const kinds[] = {"pt", "am", "st", "ca", "spc"};
        std::string line;
        switch (pick(0, 13)) {
        case 0: line = "tag-change " + n(pick(1, top)); break;
        case 1: line = "tag-change " + n(pick(1, top)) + " name=renamed_" + n(++names_); break;
        case 2: line = "tag-delete " + n(pick(1, top)); break;
        case 3: line = "tags-add " + n(pick(1, 150)) + " " + kinds[pick(0, 4)]; break;
        case 4: {
            const int first = pick(1, top);
            line = "tags-change " + n(first) + " " + n(first + pick(0, 300));
            break;
        }
        case 5: {
            const int id = pick(10, 40);
            line = "user-put " + n(id) + " u" + n(id) + " p" + n(pick(0, 999));
            break;
        }
        case 6: line = "user-remove " + n(pick(10, 40)); break;
        case 7:
            line = "trust-put " + n(pick(1, 30)) + " t" + n(++names_) + " 10.0.0.1 10.0.0." + n(pick(2, 200)) + " " +
                   n(pick(1, 4));
            break;
        case 8: line = "member-put " + n(pick(1, 40)) + " " + n(pick(1, 4)) + " " + n(pick(1, 3)); break;
        case 9: {
            const int id = pick(1, 30);
            line = "rg-put " + n(id) + " rg" + n(id) + " " + n(pick(0, 3));
            break;
        }
        case 10: line = "link-put " + n(pick(100000, 100500)) + " " + n(pick(1, top)) + " " + n(pick(1, 4)); break;
        case 11: line = "link-remove " + n(pick(1, top / 10)); break;
        case 12: line = "amgroup-put " + n(pick(1, 60)) + " " + n(pick(0, 10)); break;
        case 13: line = "amgroup-remove " + n(pick(1, 60)); break;
        }
        note("centre: " + line + " -> " + peer->control(line));
    }

    // One fault. An empty reply body is left out: it reads as a centre with nothing.
    void fault() {
        static const char* const calls[] = {
            "pt_add_tags",        "st_add_tag_v2",      "ca_add_tag",          "am_add_tag",
            "spc_add_tag",        "pt_modify_tag_prop", "st_modify_tag_prop_v2", "am_modify_tag_prop",
            "pt_delete_tag",      "st_delete_tag",      "sc_add_user",         "sc_delete_user",
            "sc_add_trust",       "am_add_group",       "am_delete_group",     "sc_add_resource_groups_to_tags",
            "sc_delete_resource_groups_from_tags"};
        static const char* const replies[] = {"drop", "close", "delay ms=1500", "twice", "refuse code=5",
                                              "bad-body", "other-cmd", "truncated-body", "trickle", "refuse-body code=7"};
        const std::string call = calls[pick(0, std::size(calls) - 1)];
        std::string line;
        switch (pick(0, 6)) {
        case 0:
            if (!held_.empty()) return;  // one hold at a time: each is let go of by name
            line = "hold " + call;
            kernel->control(line);
            held_ = call;
            break;
        case 1:
            line = "refuse " + call + " 117999" + (pick(0, 1) ? " " + n(pick(0, 50)) : "");
            kernel->control(line);
            break;
        case 2:
            line = std::string("fault ") + replies[pick(0, std::size(replies) - 1)] + " cmd=" + n(pick(0, 5)) +
                   " count=" + n(pick(1, 3));
            peer->control(line);
            break;
        case 3: line = "close side=both"; peer->control(line); break;
        case 4: line = "down side=main"; peer->control(line); break;
        case 5: line = "up side=main"; peer->control(line); break;
        case 6: {
            const int ms = pick(500, 3000);
            line = "Config.db locked " + n(ms) + " ms";
            lockers_.emplace_back([path = dir / "install/config/Config.db", ms] {
                sqlite3* db = nullptr;
                sqlite3_open(path.c_str(), &db);
                sqlite3_busy_timeout(db, 5000);
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            });
            break;
        }
        }
        note("fault: " + line);
    }

    // A held kernel call goes on or is dropped, at random.
    void maybe_let_go() {
        if (held_.empty() || pick(0, 1) == 0) return;
        if (kernel->control("wait " + held_ + " 300").find("not held") != std::string::npos) return;
        const std::string how = pick(0, 1) ? "drop " : "release ";
        kernel->control(how + held_);
        note(how + held_);
        held_.clear();
    }

    // After a kill: the held call goes with its client; other faults stay for the next run.
    void drop_held() {
        if (held_.empty()) return;
        kernel->control("drop " + held_);
        kernel->control("release " + held_);  // a hold never reached
        held_.clear();
    }

    void clear_faults() {
        for (auto& t : lockers_) t.join();
        lockers_.clear();
        peer->control("faults-clear");
        peer->control("up side=both");
    }

    std::mt19937 rng_;
    std::ostringstream history_;
    std::vector<std::thread> lockers_;
    std::string held_;
    int names_ = 0;
};

TEST_F(SoakEndToEnd, MixedRepeatedFaultsThenTheNodeEqualsAFreshOne) {
    const int seed = from_env("TZ_SOAK_SEED", 1);
    rng_.seed(static_cast<unsigned>(seed));
    peer = std::make_unique<e2e::Peer>(
        dir, std::vector<std::string>{"--tags", n(from_env("TZ_SOAK_TAGS", 1500)), "--block", "250", "--backup-port",
                                      "0", "--seed", n(seed)});
    kernel = std::make_unique<e2e::Kernel>(dir);
    e2e::lay_out_install_root(dir, peer->port(), peer->backup_port(), kernel->port());

    for (int round = from_env("TZ_SOAK_ROUNDS", 4); round > 0; --round) {
        note("start");
        service = std::make_unique<e2e::Service>(dir, "svc" + n(round));
        for (int step = pick(2, 6); step > 0; --step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(50, 1200)));
            if (pick(0, 2) == 0)
                fault();
            else
                centre_change();
            maybe_let_go();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 1500)));
        note("kill -9");
        service->kill_hard();
        drop_held();
        for (int k = pick(0, 3); k > 0; --k) centre_change();
    }

    clear_faults();
    note("run without faults");
    service = std::make_unique<e2e::Service>(dir, "svc");
    const bool converged = e2e::eventually(
        [&] {
            return e2e::in_step(*peer, *kernel, db) && std::filesystem::exists(journal()) &&
                   std::filesystem::file_size(journal()) == 0;
        },
        40s);
    std::this_thread::sleep_for(1500ms);
    quit();
    ASSERT_TRUE(converged) << peer->control("summary") << "\n" << history_.str();
    // Deleted rows too: a tag deleted before the node saw it is stored as one it saw deleted.
    expect_equal_to_a_fresh_node(history_.str(), {"select * from T_Tag where fd_delete=1 order by fd_tag_id"});
    EXPECT_GT(e2e::lines_of(e2e::table_dump(dir / "install/config/Config.db", e2e::kNodeTables[0])).size(), 1000u);
}
