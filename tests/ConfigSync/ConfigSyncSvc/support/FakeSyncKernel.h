// A kernel for the scheduler's tests: keeps what it was given, counts the calls, and
// refuses, loses its link or throws on demand. A tag is a point part and, but for point
// tags, a part of its kind, kept apart as the real kernel keeps them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "ConfigSync/ConfigSyncSvc/SyncKernel.h"
#include "ConfigSync/ConfigSyncSvc/sync_log.h"
#include "Platform/tzDNAPI/tzDNAPIStructs.h"

class FakeSyncKernel : public SyncKernel {
public:
    struct Tag {
        int kind = 0;  // 0 pt, 1 am, 2 st, 3 ca, 4 spc
        uint32_t version = 0;
        bool deleted = false;
        std::string name;
        bool part = true;  // its kind's own part (a point tag has none to lack)
    };

    // The kernel's state.
    std::map<uint32_t, Tag> tags;
    std::vector<SyncAmGroupRecord> am_groups;
    ScData security;
    std::set<TagLinkPair> tag_links;
    uint32_t read_group = 0;

    // Faults.
    uint32_t connect_result = 0;
    bool throw_on_connect = false;
    std::map<int, uint32_t> refuse_add;         // kind -> code
    std::set<uint32_t> refuse_add_ids;          // tags whose add (and replay) is refused every time
    bool refuse_first_add = false;              // the first tag of every add and replay is refused
    std::set<uint32_t> refuse_update;           // tag ids
    bool stop_at_refusal = false;               // an update ends at its first refusal, as the real one
    uint32_t add_link_error = 0;                // adds and replays answer it, nothing applied
    uint32_t update_link_error = 0;             // updates answer it, nothing applied
    uint32_t read_group_result = 0;
    uint32_t am_group_result = 0;
    uint32_t security_result = 0;
    uint32_t tag_link_result = 0;               // not 119686: the link calls go unanswered
    std::map<TagLinkPair, uint32_t> refuse_links;  // pair -> code, its add or removal every time
    uint32_t restore_result = 0;
    std::function<void()> after_add;            // runs after every accepted add

    // Calls.
    int connects = 0, disconnects = 0, restores = 0, restore_once = 0, adds = 0, updates = 0;
    int am_group_calls = 0, security_calls = 0, tag_link_calls = 0, read_group_calls = 0;
    int replays = 0;  // pending journal records finished by RestoreOnce
    JournalVersions replay_versions;  // what the last replay was to give the rows

    uint32_t ConnectOTz(uint16_t) override {
        ++connects;
        if (throw_on_connect) throw std::runtime_error("kernel link blew up");
        return connect_result;
    }
    void Disconnect() override { ++disconnects; }
    uint32_t Restore(const JournalVersions& versions) override {
        ++restores;
        replay_versions = versions;
        std::vector<uint32_t> refused;
        return finish_journal({}, refused);
    }
    uint32_t RestoreOnce(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused,
                         const JournalVersions& versions) override {
        ++restore_once;
        replay_versions = versions;
        return finish_journal(left_out, refused);
    }
    uint32_t SyncReadGroupID(uint32_t id) override {
        ++read_group_calls;
        if (read_group_result == 0) read_group = id;
        return read_group_result;
    }
    uint32_t Syncam_group(std::vector<SyncAmGroupRecord> groups, std::vector<SyncAmGroupRecord>) override {
        ++am_group_calls;
        if (am_group_result == 0) am_groups = std::move(groups);
        return am_group_result;
    }
    void SetInitData(const ScData&) override {}
    // A refusal changes nothing; else every wanted group it lacked is taken as new.
    uint32_t SyncSecurity(const ScData& wanted, ResourceGroupAdds& adds) override {
        ++security_calls;
        adds = {};
        if (security_result != 0) return security_result;
        for (const auto& g : wanted.vecResourceGroup) {
            const auto& held = security.vecResourceGroup;
            const bool had = std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.id == g.id; });
            (had ? adds.held : adds.taken_new).push_back(g.id);
        }
        std::sort(adds.taken_new.begin(), adds.taken_new.end());
        std::sort(adds.held.begin(), adds.held.end());
        security = wanted;
        return 0;
    }
    // A link to a tag it lacks (or holds deleted) is answered "no such tag".
    uint32_t ApplyTagLinks(const TagLinkPlan& plan, TagLinkOutcome& outcome) override {
        ++tag_link_calls;
        if (tag_link_result != 0 && tag_link_result != 119686) return tag_link_result;
        auto refused = [&](const TagLinkPair& p) {
            const auto r = refuse_links.find(p);
            if (r == refuse_links.end()) return false;
            if (outcome.refused.empty()) outcome.first_refusal = r->second;
            outcome.refused.push_back(p);
            return true;
        };
        for (const TagLinkPair& p : plan.add) {
            auto t = tags.find(p.first);
            if (refused(p)) {
            } else if (t == tags.end() || t->second.deleted) {
                outcome.absent_tag.push_back(p);
            } else if (tag_links.insert(p).second) {
                outcome.added.push_back(p);
            }
        }
        for (const TagLinkPair& p : plan.remove) {
            if (refused(p)) continue;
            tag_links.erase(p);
            outcome.removed.push_back(p);
        }
        return tag_link_result;
    }

    uint32_t Add_Pt_Tags(std::vector<SyncPtTagRecord> t, std::vector<SyncPtTagRecord>& o, uint32_t& l) override {
        return add(0, t, o, l);
    }
    uint32_t Add_Am_Tags(std::vector<SyncAmTagRecord> t, std::vector<SyncAmTagRecord>& o, uint32_t& l) override {
        return add(1, t, o, l);
    }
    uint32_t Add_St_Tags(std::vector<SyncStTagRecord> t, std::vector<SyncStTagRecord>& o, uint32_t& l) override {
        return add(2, t, o, l);
    }
    uint32_t Add_Ca_Tags(std::vector<SyncCaTagRecord> t, std::vector<SyncCaTagRecord>& o, uint32_t& l) override {
        return add(3, t, o, l);
    }
    uint32_t Add_Spc_Am_Tags(std::vector<SyncSpcTagRecord> t, std::vector<SyncSpcTagRecord>& o,
                             uint32_t& l) override {
        return add(4, t, o, l);
    }
    uint32_t Update_pt_Tags(std::vector<SyncPtTagRecord> t, std::vector<SyncPtTagRecord>& o, uint32_t& v,
                            std::vector<SyncPtTagRecord>& a) override {
        return update(0, t, o, v, a);
    }
    uint32_t Update_am_Tags(std::vector<SyncAmTagRecord> t, std::vector<SyncAmTagRecord>& o, uint32_t& v,
                            std::vector<SyncAmTagRecord>& a) override {
        return update(1, t, o, v, a);
    }
    uint32_t Update_st_Tags(std::vector<SyncStTagRecord> t, std::vector<SyncStTagRecord>& o, uint32_t& v,
                            std::vector<SyncStTagRecord>& a) override {
        return update(2, t, o, v, a);
    }
    uint32_t Update_ca_Tags(std::vector<SyncCaTagRecord> t, std::vector<SyncCaTagRecord>& o, uint32_t& v,
                            std::vector<SyncCaTagRecord>& a) override {
        return update(3, t, o, v, a);
    }
    uint32_t Update_spc_am_Tags(std::vector<SyncSpcTagRecord> t, std::vector<SyncSpcTagRecord>& o, uint32_t& v,
                                std::vector<SyncSpcTagRecord>& a) override {
        return update(4, t, o, v, a);
    }

    // Held live with both its parts.
    bool whole(uint32_t id) const {
        const auto t = tags.find(id);
        return t != tags.end() && !t->second.deleted && t->second.part;
    }
    size_t live_tags() const {
        size_t n = 0;
        for (const auto& [id, t] : tags) n += whole(id) ? 1 : 0;
        return n;
    }

private:
    std::map<uint32_t, Tag> refused_batch;  // what a replay of the journal brings in

    uint32_t finish_journal(const std::set<uint32_t>& left_out, std::vector<uint32_t>& refused) {
        if (restore_result != 0) return restore_result;
        SyncLogRecord record;
        if (sync_log_read(&record) != 0 || record.obj == 0) return 0;
        if (add_link_error != 0) return add_link_error;
        // The journal's live tags, as the fake last saw them added.
        std::vector<uint32_t> ids;
        const size_t size = sync_log_element_size(record.obj);
        for (size_t at = 0; size != 0 && at + size <= record.data.size(); at += size) {
            KernelPtTag k;
            std::memcpy(&k, record.data.data() + at, sizeof k);
            if (k.is_delete != 1 && left_out.count(k.tag_id) == 0) ids.push_back(k.tag_id);
        }
        for (uint32_t id : ids)
            if (refuse_add_ids.count(id) != 0 || (refuse_first_add && id == ids.front())) refused.push_back(id);
        if (!refused.empty()) return 117000;
        ++replays;
        for (uint32_t id : ids)
            if (auto it = refused_batch.find(id); it != refused_batch.end()) tags[id] = it->second;
        refused_batch.clear();
        sync_log_clear();
        return 0;
    }

    template <typename R>
    uint32_t add(int kind, const std::vector<R>& in, std::vector<R>& out, uint32_t& last) {
        ++adds;
        const auto refuse_all = [&](uint32_t code) {
            for (const R& r : in) refused_batch[r.comm.tag_id] = Tag{kind, r.comm.version, false, r.comm.tag_name};
            return code;
        };
        if (add_link_error != 0) return refuse_all(add_link_error);
        if (auto it = refuse_add.find(kind); it != refuse_add.end()) return refuse_all(it->second);
        // An add holds a tag live whatever its deleted flag, as the real kernel's does. The
        // point parts of the batch go first, each taken or refused on its own (a part held
        // already counts as taken); then, but for point tags, the kind parts one by one. The
        // add stops at the first tag refused: that one and those after it wait for the
        // replay, holding what they got (for the other kinds, their point part only).
        const auto refused = [&](size_t i) {
            return refuse_add_ids.count(in[i].comm.tag_id) != 0 || (refuse_first_add && i == 0);
        };
        for (size_t i = 0; i < in.size(); ++i) {
            const R& r = in[i];
            if (kind == 0 && refused(i)) continue;
            const bool had_part = whole(r.comm.tag_id);
            tags[r.comm.tag_id] = Tag{kind, r.comm.version, false, r.comm.tag_name, kind == 0 || had_part};
        }
        for (size_t i = 0; i < in.size(); ++i) {
            const R& r = in[i];
            if (refused(i)) {
                for (size_t k = i; k < in.size(); ++k)
                    refused_batch[in[k].comm.tag_id] = Tag{kind, in[k].comm.version, false, in[k].comm.tag_name};
                return 117000;
            }
            tags[r.comm.tag_id].part = true;
            out.push_back(r);
            last = r.comm.tag_id;
        }
        if (after_add) after_add();
        return 0;
    }

    template <typename R>
    uint32_t update(int kind, const std::vector<R>& in, std::vector<R>& out, uint32_t& version, std::vector<R>& absent) {
        ++updates;
        if (update_link_error != 0) return update_link_error;
        uint32_t ret = 0;
        for (const R& r : in) {
            if (refuse_update.count(r.comm.tag_id) != 0) {
                ret = 117000;
                if (stop_at_refusal) return ret;
                continue;
            }
            // A live change of a tag this kernel lacks, removed, or holds without its kind
            // part: set aside for an add of the whole tag, as the real one.
            if (r.comm.is_delete == 0 && !whole(r.comm.tag_id)) {
                absent.push_back(r);
                continue;
            }
            tags[r.comm.tag_id] = Tag{kind, r.comm.version, r.comm.is_delete == 1, r.comm.tag_name};
            out.push_back(r);
            version = r.comm.version;
        }
        return ret;
    }
};
