// Mixed, repeated faults from a first sync on: kill -9 of the service at seeded moments,
// changes at the centre between and during runs, kernel calls held, dropped or refused,
// centre replies spoilt, links closed, the main centre down and up, Config.db locked by
// another connection; objects removed at the centre given back later, unchanged and under
// their old ids. Afterwards a run without faults must leave Config.db and the kernel
// exactly as a fresh node synced from the same centre holds them.
// TZ_SOAK_SEED, TZ_SOAK_ROUNDS and TZ_SOAK_TAGS give longer runs by hand;
// TZ_SOAK_TAG_LINK_POLICY (e.g. "with-group=keep absent-group=refuse") and
// TZ_SOAK_AM_GROUP_REMOVAL ("subtree") run it against the stand-in's other answers.
#include <random>

#include "CcPeer/CcPeerGenerator.h"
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

    // What the test knows of the centre's references, from the generated data set on:
    // which user a membership or trust names, which resource group a group or tag link
    // names, each alarm group's parent.
    struct Refs {
        std::set<uint32_t> users, rgs;
        std::map<uint32_t, uint32_t> member_user, trust_user, grg_rg, link_rg, am_parent;
    };
    // A removal to give back, first record first: a user with its memberships and trusts, a
    // resource group with its links, or one record. `ref` is what the record names.
    struct Removal {
        struct Entry {
            std::string kind;
            uint32_t id = 0;
            uint32_t ref = 0;
        };
        std::vector<Entry> entries;
    };

    void know(const ccpeer::CcPeerDataSet& d) {
        for (const auto& [id, u] : d.users()) refs_.users.insert(id);
        for (const auto& [id, g] : d.resource_groups()) refs_.rgs.insert(id);
        for (const auto& [id, m] : d.user_groups()) refs_.member_user[id] = m.user_id;
        for (const auto& [id, t] : d.trusts()) refs_.trust_user[id] = t.user_id;
        for (const auto& [id, g] : d.group_resource_groups()) refs_.grg_rg[id] = g.resourcegroupid;
        for (const auto& [id, l] : d.tag_links()) refs_.link_rg[id] = l.resourcegroupid;
        refs_.am_parent = d.am_groups();
    }
    // The record map of a kind in refs_ (users and resource groups are sets).
    std::map<uint32_t, uint32_t>* refs_of(const std::string& kind) {
        if (kind == "member") return &refs_.member_user;
        if (kind == "trust") return &refs_.trust_user;
        if (kind == "grg") return &refs_.grg_rg;
        if (kind == "link") return &refs_.link_rg;
        if (kind == "amgroup") return &refs_.am_parent;
        return nullptr;
    }
    // Whether what a record names exists at the centre.
    bool ref_present(const std::string& kind, uint32_t ref) {
        if (kind == "member" || kind == "trust") return refs_.users.count(ref) != 0;
        if (kind == "grg" || kind == "link") return refs_.rgs.count(ref) != 0;
        if (kind == "amgroup") return ref == 0 || refs_.am_parent.count(ref) != 0;
        return true;
    }
    // Sends one control line and notes it; true when the centre took it.
    bool tell(const std::string& line) {
        const std::string answer = peer->control(line);
        note("centre: " + line + " -> " + answer);
        return answer.rfind("ok", 0) == 0;
    }
    // Removes a record, noting it in `removal` and out of refs_.
    bool remove_one(const std::string& kind, uint32_t id, Removal& removal) {
        if (!tell(kind + "-remove " + n(id))) return false;
        uint32_t ref = 0;
        if (auto* m = refs_of(kind)) {
            ref = m->count(id) ? m->at(id) : 0;
            m->erase(id);
        } else if (kind == "user") {
            refs_.users.erase(id);
        } else if (kind == "rg") {
            refs_.rgs.erase(id);
        }
        removal.entries.push_back({kind, id, ref});
        return true;
    }
    // A record with everything that names it, removed together: memberships and trusts of a
    // user, group and tag links of a resource group.
    void remove_with_dependants(const std::string& kind, uint32_t id) {
        Removal removal;
        std::vector<std::pair<std::string, uint32_t>> dependants;
        const auto take = [&](const std::string& k, const std::map<uint32_t, uint32_t>& m) {
            for (const auto& [d, ref] : m)
                if (ref == id) dependants.emplace_back(k, d);
        };
        if (kind == "user") {
            take("member", refs_.member_user);
            take("trust", refs_.trust_user);
        } else {
            take("grg", refs_.grg_rg);
            take("link", refs_.link_rg);
        }
        Removal deps;
        for (const auto& [k, d] : dependants) remove_one(k, d, deps);
        remove_one(kind, id, removal);
        removal.entries.insert(removal.entries.end(), deps.entries.begin(), deps.entries.end());
        if (!removal.entries.empty()) removed_.push_back(std::move(removal));
    }
    // Gives back a removal, the latest one half the time (the node may not have finished
    // applying it), else one picked at random; its first record first. A record whose
    // reference has gone since stays removed.
    void give_back(bool latest = false) {
        if (removed_.empty()) return;
        const int last = static_cast<int>(removed_.size()) - 1;
        const size_t at = static_cast<size_t>(latest || pick(0, 1) ? last : pick(0, last));
        const Removal removal = removed_[at];
        removed_.erase(removed_.begin() + static_cast<std::ptrdiff_t>(at));
        for (const Removal::Entry& e : removal.entries) {
            if (!ref_present(e.kind, e.ref)) continue;
            if (!tell("give-back " + e.kind + " " + n(e.id))) continue;
            if (auto* m = refs_of(e.kind)) (*m)[e.id] = e.ref;
            else if (e.kind == "user") refs_.users.insert(e.id);
            else if (e.kind == "rg") refs_.rgs.insert(e.id);
        }
    }
    template <class C>
    uint32_t any_of(const C& c) {
        auto it = c.begin();
        std::advance(it, pick(0, static_cast<int>(c.size()) - 1));
        return *it;
    }
    uint32_t any_of_keys(const std::map<uint32_t, uint32_t>& m) {
        auto it = m.begin();
        std::advance(it, pick(0, static_cast<int>(m.size()) - 1));
        return it->first;
    }
    // Another connection holds Config.db's write lock for `ms` from now.
    void lock_store(int ms) {
        note("Config.db locked " + n(ms) + " ms");
        lockers_.emplace_back([path = dir / "install/config/Config.db", ms] {
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_busy_timeout(db, 5000);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
    }
    // A user among the generated ones (1 to 4) that exists; 0 when none does.
    uint32_t some_user() {
        std::vector<uint32_t> present;
        for (uint32_t u = 1; u <= 4; ++u)
            if (refs_.users.count(u)) present.push_back(u);
        return present.empty() ? 0 : any_of(present);
    }

    // One change at the centre. Names stay unique and references point at what exists,
    // as a centre keeps them.
    void centre_change() {
        const int top = static_cast<int>(centre()["max_tag_id"]);
        static const char* const kinds[] = {"pt", "am", "st", "ca", "spc"};
        std::string line;
        switch (pick(0, 23)) {
        case 0: line = "tag-change " + n(pick(1, top)); break;
        case 1: line = "tag-change " + n(pick(1, top)) + " name=renamed_" + n(++names_); break;
        case 2: {
            const uint32_t id = static_cast<uint32_t>(pick(1, top));
            if (tell("tag-delete " + n(static_cast<int>(id)))) deleted_tags_.insert(id);
            return;
        }
        case 3: line = "tags-add " + n(pick(1, 150)) + " " + kinds[pick(0, 4)]; break;
        case 4: {
            const int first = pick(1, top);
            line = "tags-change " + n(first) + " " + n(first + pick(0, 300));
            break;
        }
        case 5: {
            const int id = pick(10, 40);
            if (tell("user-put " + n(id) + " u" + n(id) + " p" + n(pick(0, 999)))) refs_.users.insert(id);
            return;
        }
        case 6: {
            Removal removal;
            if (remove_one("user", static_cast<uint32_t>(pick(10, 40)), removal)) removed_.push_back(removal);
            return;
        }
        case 7: {
            const int id = pick(1, 30);
            const uint32_t user = some_user();
            if (user == 0) return;
            if (tell("trust-put " + n(id) + " t" + n(++names_) + " 10.0.0.1 10.0.0." + n(pick(2, 200)) + " " +
                     n(static_cast<int>(user))))
                refs_.trust_user[id] = user;
            return;
        }
        case 8: {
            const int id = pick(1, 40);
            const uint32_t user = some_user();
            if (user == 0) return;
            if (tell("member-put " + n(id) + " " + n(static_cast<int>(user)) + " " + n(pick(1, 3))))
                refs_.member_user[id] = user;
            return;
        }
        case 9: {
            const int id = pick(1, 30);
            if (tell("rg-put " + n(id) + " rg" + n(id) + " " + n(pick(0, 3)))) refs_.rgs.insert(id);
            return;
        }
        case 10: {
            const int id = pick(100000, 100500), rg = pick(1, 4);
            if (!refs_.rgs.count(rg)) return;
            if (tell("link-put " + n(id) + " " + n(pick(1, top)) + " " + n(rg))) refs_.link_rg[id] = rg;
            return;
        }
        case 11: {
            Removal removal;
            if (remove_one("link", static_cast<uint32_t>(pick(1, top / 10)), removal)) removed_.push_back(removal);
            return;
        }
        case 12: {
            const int id = pick(1, 60);
            int parent = pick(0, 10);
            if (parent == id || !refs_.am_parent.count(parent)) parent = 0;
            if (tell("amgroup-put " + n(id) + " " + n(parent))) refs_.am_parent[id] = parent;
            return;
        }
        case 13: {
            Removal removal;
            if (remove_one("amgroup", static_cast<uint32_t>(pick(1, 60)), removal)) removed_.push_back(removal);
            return;
        }
        case 14: {
            const uint32_t user = some_user();
            if (user != 0) remove_with_dependants("user", user);
            return;
        }
        case 15:
            if (!refs_.rgs.empty()) remove_with_dependants("rg", any_of(refs_.rgs));
            return;
        case 16:
        case 17: {
            const char* kind = pick(0, 1) ? "member" : "trust";
            const auto& m = *refs_of(kind);
            if (m.empty()) return;
            Removal removal;
            if (remove_one(kind, any_of_keys(m), removal)) removed_.push_back(removal);
            return;
        }
        case 18:
        case 19:
        case 20:
        case 22: give_back(); return;
        case 23: {
            // While Config.db is locked, a removal that the kernel may take before its
            // tables can be rewritten, given back before the store takes writes again.
            const int ms = pick(3000, 7000);
            lock_store(ms);
            const size_t before = removed_.size();
            switch (pick(0, 2)) {
            case 0:
                if (const uint32_t user = some_user()) remove_with_dependants("user", user);
                break;
            case 1:
                if (!refs_.am_parent.empty()) {
                    Removal removal;
                    if (remove_one("amgroup", any_of_keys(refs_.am_parent), removal)) removed_.push_back(removal);
                }
                break;
            default:
                if (!refs_.link_rg.empty()) {
                    Removal removal;
                    if (remove_one("link", any_of_keys(refs_.link_rg), removal)) removed_.push_back(removal);
                }
                break;
            }
            if (removed_.size() == before) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(1500, ms - 1000)));
            give_back(true);
            return;
        }
        case 21:
            if (deleted_tags_.empty()) return;
            {
                const uint32_t id = any_of(deleted_tags_);
                if (tell("tag-restore " + n(static_cast<int>(id)))) deleted_tags_.erase(id);
            }
            return;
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
        case 6: lock_store(pick(500, 3000)); return;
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
    Refs refs_;
    std::vector<Removal> removed_;
    std::set<uint32_t> deleted_tags_;
};

TEST_F(SoakEndToEnd, MixedRepeatedFaultsThenTheNodeEqualsAFreshOne) {
    const int seed = from_env("TZ_SOAK_SEED", 1);
    rng_.seed(static_cast<unsigned>(seed));
    const int tags = from_env("TZ_SOAK_TAGS", 1500);
    peer = std::make_unique<e2e::Peer>(
        dir, std::vector<std::string>{"--tags", n(tags), "--block", "250", "--backup-port", "0", "--seed", n(seed)});
    ccpeer::GeneratorOptions generated;  // as the peer made its data set
    generated.tags = static_cast<uint32_t>(tags);
    generated.block = 250;
    generated.seed = static_cast<uint32_t>(seed);
    know(ccpeer::generate_data_set(generated));
    ASSERT_EQ(static_cast<int64_t>(refs_.member_user.size()), centre()["members"]);
    ASSERT_EQ(static_cast<int64_t>(refs_.link_rg.size()), centre()["tag_links"]);
    kernel = std::make_unique<e2e::Kernel>(dir);
    // The stand-in's answers where the real kernel's are not known; kept by its reset, so
    // the fresh node meets the same kernel.
    for (const auto& [variable, command] : {std::pair{"TZ_SOAK_TAG_LINK_POLICY", "tag-link-policy "},
                                            std::pair{"TZ_SOAK_AM_GROUP_REMOVAL", "am-group-removal "}}) {
        if (const char* words = std::getenv(variable)) {
            ASSERT_NE(kernel->control(command + std::string(words)).find("ok"), std::string::npos) << variable;
        }
    }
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
