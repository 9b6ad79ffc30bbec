/*
 * Executes one text command line against a main peer and an optional backup, and returns one line
 * starting with "ok" or "err". The line is split into a command word, positional words and
 * key=value options. The side= option picks the peers for transport, fault and stats commands, and
 * commands that read statistics use only the first chosen side. Data commands change the centre
 * reached through the main peer, each inside one with() call so that the change is applied under
 * the centre's lock. Parse failures throw CommandError, which execute turns into "err ..."; quit
 * only sets quit_ for the caller to act on.
 */
#include "CcPeer/CcPeerControl.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "CcPeer/CcPeerGenerator.h"

namespace ccpeer {

namespace {

// Any parse failure ends the command with "err <what>".
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The words of one command line, held as views into the caller's line, which must outlive them.
struct Args {
    std::vector<std::string_view> pos;                 // after the command word
    std::map<std::string_view, std::string_view> opt;  // key=value words

    // Words are separated by spaces, tabs or CRs. The first word is the command even if it
    // contains '='. Later words with '=' become options split at the first '=', so a=b=c gives key
    // a and value b=c, and a repeated key keeps its last value. For example, "fault close cmd=2
    // count=3" gives command fault, pos [close] and options cmd=2, count=3.
    static Args split(std::string_view line, std::string_view& command) {
        Args a;
        command = {};
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            if (j > i) {
                const std::string_view word = line.substr(i, j - i);
                const size_t eq = word.find('=');
                if (command.empty()) command = word;
                else if (eq != std::string_view::npos) a.opt[word.substr(0, eq)] = word.substr(eq + 1);
                else a.pos.push_back(word);
            }
            // Trailing whitespace leaves j equal to the line size, which ends the loop with no
            // word added.
            i = j;
        }
        return a;
    }

    // Throws "missing <what>" when there is no positional word at index i.
    std::string_view at(size_t i, const char* what) const {
        if (i >= pos.size()) throw CommandError(std::string("missing ") + what);
        return pos[i];
    }
    std::optional<std::string_view> get(std::string_view key) const {
        auto it = opt.find(key);
        if (it == opt.end()) return std::nullopt;
        return it->second;
    }
};

// from_chars must consume the whole text, so "12x" and an empty word fail. For unsigned types a
// leading '-' is rejected, so "-1" fails for u32, and out-of-range text such as 5000000000 for u32
// also fails. Every failure becomes "bad <what>: <text>".
template <class T>
T number(std::string_view text, const char* what) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw CommandError(std::string("bad ") + what + ": " + std::string(text));
    return value;
}

uint32_t u32(std::string_view text, const char* what) { return number<uint32_t>(text, what); }
int32_t i32(std::string_view text, const char* what) { return number<int32_t>(text, what); }

const char* kHelp =
    "ok commands: port | down | up | close | role main|backup | active 0|1 | "
    "fault KIND [cmd=N|hb] [class=N] [code=N] [ms=N] [count=N] [module=N] [skip=N] | faults-clear | stats | "
    "reset-stats | recent [N] | wait CMD|hb COUNT MS | range | tag-get ID | tag-change ID [name=T] | tag-delete ID | "
    "tag-restore ID [name=T] | "
    "tags-add N [KIND] [first=ID] | tags-change FIRST LAST | tags-change-one FIRST LAST | tags-delete-one FIRST LAST | "
    "version-order asc|desc | new-tags-deleted 0|1 | stray-tags 0|1 | queries | user-put ID NAME PWD | user-remove ID | "
    "trust-put ID NAME START END USER | trust-remove ID | member-put ID USER GROUP | "
    "member-remove ID | rg-put ID NAME ACCESS | rg-remove ID | grg-put ID GROUP RG | "
    "grg-remove ID | link-put ID TAG RG | link-remove ID | amgroup-put ID PARENT | "
    "amgroup-remove ID | give-back user|trust|member|rg|grg|link|amgroup ID | readgroup ID | maxtagid ID|auto | version MODULE VALUE | "
    "datanode KEY=VALUE... | summary | quit  (transport commands take side=main|backup|both)";

// Maps the boolean returned by a data-set change or removal to the command's answer.
std::string found(bool ok) { return ok ? "ok" : "err no such id"; }

}  // namespace

std::string CcPeerControl::execute(std::string_view line) {
    std::string_view cmd;
    const Args a = Args::split(line, cmd);
    // A line of only whitespace has no command word.
    if (cmd.empty()) return "err empty command";

    // The peers a transport command acts on.
    std::vector<CcPeer*> sides;
    // side defaults to main. The backup is added only if one exists, so side=backup without a
    // backup, or an unknown side value, gives this error, while side=both without a backup acts on
    // main only. The check comes before every command, help and quit included.
    const std::string_view side = a.get("side").value_or("main");
    if (side == "main" || side == "both") sides.push_back(&main_);
    if ((side == "backup" || side == "both") && backup_) sides.push_back(backup_);
    if (sides.empty()) return "err no such side: " + std::string(side);

    // Only CommandError is turned into an answer; any other exception leaves execute.
    try {
        if (cmd == "help") return kHelp;
        if (cmd == "quit") {
            quit_ = true;
            return "ok bye";
        }
        if (cmd == "port") {
            std::string out = "ok main=" + std::to_string(main_.port());
            if (backup_) out += " backup=" + std::to_string(backup_->port());
            return out;
        }
        if (cmd == "down") {
            for (CcPeer* p : sides) p->stop();
            return "ok";
        }
        if (cmd == "up") {
            // Sides are started in order, and the first one that cannot bind stops the loop and is
            // reported; sides started before it stay up.
            for (CcPeer* p : sides)
                if (!p->start()) return "err cannot listen on " + std::to_string(p->port());
            return "ok";
        }
        if (cmd == "close") {
            for (CcPeer* p : sides) p->close_links();
            return "ok";
        }
        if (cmd == "role") {
            const std::string_view r = a.at(0, "role");
            if (r != "main" && r != "backup") throw CommandError("bad role");
            for (CcPeer* p : sides) p->set_role(r == "main" ? Role::Main : Role::Backup);
            return "ok";
        }
        if (cmd == "active") {
            // Any non-zero number turns the override on; a non-number is an error.
            const bool on = u32(a.at(0, "0|1"), "flag") != 0;
            for (CcPeer* p : sides) p->set_active(on);
            return "ok";
        }
        if (cmd == "fault") {
            FaultRule rule;
            const auto kind = fault_kind_from_name(a.at(0, "fault kind"));
            if (!kind) throw CommandError("unknown fault kind");
            rule.kind = *kind;
            if (auto c = a.get("cmd")) {
                // cmd=hb targets the heartbeat, cmd=any keeps the rule's default class and
                // command, and a number targets that sync command.
                if (*c == "hb") {
                    rule.proto_class = kProtoClassGeneral;
                    rule.cmd = kCmdHeartbeat;
                } else if (*c != "any") {
                    rule.proto_class = kProtoClassSync;
                    rule.cmd = i32(*c, "cmd");
                }
            }
            // class= is applied after cmd=, so it overrides the class chosen there; for example,
            // cmd=3 class=0 targets class 0, command 3.
            if (auto c = a.get("class")) rule.proto_class = i32(*c, "class");
            if (auto c = a.get("code")) rule.code = i32(*c, "code");
            if (auto c = a.get("ms")) rule.delay_ms = u32(*c, "ms");
            if (auto c = a.get("count")) rule.count = i32(*c, "count");
            if (auto c = a.get("module")) rule.module = i32(*c, "module");
            if (auto c = a.get("skip")) rule.skip = i32(*c, "skip");
            // A Delay fault without ms= waits 1000 ms.
            if (rule.kind == FaultKind::Delay && rule.delay_ms == 0) rule.delay_ms = 1000;
            // The rule is added to each side in turn; a refusal stops the loop, so with side=both
            // the main side may hold the rule while the backup does not.
            for (CcPeer* p : sides)
                if (!p->add_fault(rule)) return "err fault plan full or count 0";
            return "ok";
        }
        if (cmd == "faults-clear") {
            for (CcPeer* p : sides) p->clear_faults();
            return "ok";
        }
        // Only the first chosen side is reported, which is main when side=both.
        if (cmd == "stats") return "ok " + sides.front()->stats().summary();
        if (cmd == "reset-stats") {
            for (CcPeer* p : sides) p->reset_stats();
            return "ok";
        }
        if (cmd == "recent") {
            // The last N requests, oldest first, on one line.
            const size_t n = a.pos.empty() ? 10 : u32(a.pos[0], "count");
            const PeerStats stats = sides.front()->stats();
            std::ostringstream out;
            out << "ok";
            const size_t skip = stats.recent.size() > n ? stats.recent.size() - n : 0;
            for (size_t i = skip; i < stats.recent.size(); ++i) {
                const RequestEntry& e = stats.recent[i];
                out << " " << e.proto_class << ":" << e.cmd;
                if (e.query)
                    out << "[m" << e.query->module << " " << e.query->interval_first << "-"
                        << e.query->interval_second << " n" << e.items << "]";
                if (e.module) out << "[m" << *e.module << "]";
                out << "=" << e.result;
                if (!e.fault.empty()) out << "!" << e.fault;
            }
            return out.str();
        }
        if (cmd == "wait") {
            // wait CMD|hb COUNT MS: until that many such requests arrived (at most 60 s).
            const std::string_view which = a.at(0, "cmd");
            const int32_t proto_class = which == "hb" ? kProtoClassGeneral : kProtoClassSync;
            // Anything other than hb must be a sync command number; the count is parsed as u32 and
            // widened, and the wait is capped at 60000 ms.
            const int32_t command = which == "hb" ? kCmdHeartbeat : i32(which, "cmd");
            const uint64_t count = u32(a.at(1, "count"), "count");
            const uint32_t ms = std::min<uint32_t>(u32(a.at(2, "ms"), "ms"), 60000);
            const bool reached = sides.front()->wait_for_count(proto_class, command, count,
                                                                 std::chrono::milliseconds(ms));
            return reached ? "ok" : "err timed out";
        }
        if (cmd == "queries") {
            // Queries per module among the requests kept since the last reset-stats.
            std::map<int32_t, uint64_t> per_module;
            for (const RequestEntry& e : sides.front()->stats().recent)
                if (e.query) ++per_module[e.query->module];
            std::ostringstream out;
            out << "ok";
            // Every module from kModuleTagAdd to kModuleTagResourceGroup is printed, with 0 for a
            // module that saw no query; queries for modules outside that range are counted but not
            // shown.
            for (int32_t m = kModuleTagAdd; m <= kModuleTagResourceGroup; ++m) out << " m" << m << "=" << per_module[m];
            return out.str();
        }
        if (cmd == "range") {
            // The most recent range report logged by the first chosen side.
            const auto range = sides.front()->stats().last_range();
            if (!range) return "ok none";
            std::ostringstream out;
            out << "ok type=" << range->range_type << " first=" << range->interval_first
                << " second=" << range->interval_second << " supremum=" << range->supremum
                << " node=" << range->datanodeid;
            return out.str();
        }

        // Data commands act on the centre that both sides share.
        CcPeerCentre& centre = main_.centre();
        if (cmd == "tag-get") {
            const uint32_t id = u32(a.at(0, "id"), "id");
            // The explicit std::string return type is needed because the branches return a string
            // literal and a std::string.
            return centre.with([&](const CcPeerDataSet& d) -> std::string {
                const PeerTag* tag = d.find_tag(id);
                if (!tag) return "err no such id";
                const SyncTagCommonRecord& c = tag_common(*tag);
                return "ok id=" + std::to_string(id) + " kind=" + tag_kind_name(tag_kind(*tag)) +
                       " name=" + c.tag_name + " version=" + std::to_string(c.version) +
                       " deleted=" + std::to_string(c.is_delete);
            });
        }
        if (cmd == "tag-change") {
            const uint32_t id = u32(a.at(0, "id"), "id");
            const auto name = a.get("name");
            return found(centre.with([&](CcPeerDataSet& d) {
                return d.change_tag(id, [&](PeerTag& t) {
                    SyncTagCommonRecord& c = tag_common(t);
                    // Without name=, comp_dev is raised by 0.25, so the tag still changes.
                    if (name) c.tag_name = std::string(*name);
                    else c.comp_dev += 0.25f;  // some edit a centre would make
                });
            }));
        }
        if (cmd == "tag-restore") {
            // A deleted tag brought back under its id, as a centre's undo does: live again
            // at the next version, its links as they were.
            const uint32_t id = u32(a.at(0, "id"), "id");
            const auto name = a.get("name");
            return found(centre.with([&](CcPeerDataSet& d) {
                return d.change_tag(id, [&](PeerTag& t) {
                    SyncTagCommonRecord& c = tag_common(t);
                    c.is_delete = 0;
                    if (name) c.tag_name = std::string(*name);
                });
            }));
        }
        if (cmd == "tag-delete")
            return found(centre.with([&](CcPeerDataSet& d) { return d.delete_tag(u32(a.at(0, "id"), "id")); }));
        if (cmd == "tags-add") {
            const uint32_t n = u32(a.at(0, "count"), "count");
            std::optional<TagKind> kind = TagKind::Pt;
            // An optional second positional word picks the tag kind; the default is Pt.
            if (a.pos.size() > 1) kind = tag_kind_from_name(a.pos[1]);
            if (!kind) throw CommandError("unknown tag kind");
            const auto at = a.get("first");
            return centre.with([&](CcPeerDataSet& d) {
                // Without first=, new ids start after max_tag_id; with max 100 and count 3 the
                // tags are 101 to 103, reported as first=101 last=103. A count of 0 adds nothing
                // and reports last as first minus 1.
                const uint32_t first = at ? u32(*at, "first id") : d.max_tag_id() + 1;
                for (uint32_t i = 0; i < n; ++i) d.put_tag(generate_tag(*kind, first + i, first + i, d));
                return "ok first=" + std::to_string(first) + " last=" + std::to_string(first + n - 1);
            });
        }
        if (cmd == "tags-change-one" || cmd == "tags-delete-one") {
            const uint32_t first = u32(a.at(0, "first id"), "first id");
            const uint32_t last = u32(a.at(1, "last id"), "last id");
            return centre.with([&](CcPeerDataSet& d) {
                // The same call serves both commands, and its flag selects deletion; the answer
                // gives the number of tags touched and the tag version afterwards.
                const size_t n = d.change_tags_to_one_version(first, last, cmd == "tags-delete-one");
                return "ok changed=" + std::to_string(n) + " version=" + std::to_string(d.tag_version());
            });
        }
        if (cmd == "tags-change") {
            // Each held tag of the range its own next version, all under one lock.
            const uint32_t first = u32(a.at(0, "first id"), "first id");
            const uint32_t last = u32(a.at(1, "last id"), "last id");
            return centre.with([&](CcPeerDataSet& d) {
                size_t n = 0;
                // A 64-bit counter lets last = 4294967295 end the loop instead of wrapping around;
                // first greater than last changes nothing.
                for (uint64_t id = first; id <= last; ++id)
                    n += d.change_tag(static_cast<uint32_t>(id), CcPeerDataSet::bulk_edit);
                return "ok changed=" + std::to_string(n) + " version=" + std::to_string(d.tag_version());
            });
        }
        if (cmd == "version-order") {
            const std::string_view order = a.at(0, "asc|desc");
            if (order != "asc" && order != "desc") throw CommandError("order is asc or desc");
            centre.with([&](CcPeerDataSet& d) { d.set_version_order_descending(order == "desc"); });
            return "ok";
        }
        if (cmd == "new-tags-deleted") {
            const bool on = u32(a.at(0, "0|1"), "flag") != 0;
            centre.with([&](CcPeerDataSet& d) { d.set_new_tags_with_deleted(on); });
            return "ok";
        }
        if (cmd == "stray-tags") {
            const bool on = u32(a.at(0, "0|1"), "flag") != 0;
            centre.with([&](CcPeerDataSet& d) { d.set_stray_tags(on); });
            return "ok";
        }
        if (cmd == "user-put") {
            // Brace initialisation evaluates left to right, so the name and password are checked
            // before the id.
            SyncUserRecord u{std::string(a.at(1, "name")), std::string(a.at(2, "password")),
                             u32(a.at(0, "id"), "id")};
            centre.with([&](CcPeerDataSet& d) { d.put_user(u); });
            return "ok";
        }
        if (cmd == "user-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_user(u32(a.at(0, "id"), "id")); }));
        if (cmd == "trust-put") {
            SyncTrustRecord t{std::string(a.at(1, "name")), std::string(a.at(2, "start ip")),
                              std::string(a.at(3, "end ip")), u32(a.at(4, "user id"), "user id"),
                              u32(a.at(0, "id"), "id")};
            centre.with([&](CcPeerDataSet& d) { d.put_trust(t); });
            return "ok";
        }
        if (cmd == "trust-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_trust(u32(a.at(0, "id"), "id")); }));
        if (cmd == "member-put") {
            SyncUserHostGroupRecord m{u32(a.at(0, "id"), "id"), u32(a.at(1, "user id"), "user id"),
                                      u32(a.at(2, "group id"), "group id")};
            centre.with([&](CcPeerDataSet& d) { d.put_user_group(m); });
            return "ok";
        }
        if (cmd == "member-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_user_group(u32(a.at(0, "id"), "id")); }));
        if (cmd == "rg-put") {
            PeerResourceGroup g;
            g.rec = {u32(a.at(0, "id"), "id"), std::string(a.at(1, "name")), u32(a.at(2, "access type"), "access type")};
            centre.with([&](CcPeerDataSet& d) { d.put_resource_group(g); });
            return "ok";
        }
        if (cmd == "rg-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_resource_group(u32(a.at(0, "id"), "id")); }));
        if (cmd == "grg-put") {
            SyncGroupResourceGroupRecord g{u32(a.at(0, "id"), "id"), u32(a.at(1, "group id"), "group id"),
                                           u32(a.at(2, "resource group id"), "resource group id")};
            centre.with([&](CcPeerDataSet& d) { d.put_group_resource_group(g); });
            return "ok";
        }
        if (cmd == "grg-remove")
            return found(centre.with(
                [&](CcPeerDataSet& d) { return d.remove_group_resource_group(u32(a.at(0, "id"), "id")); }));
        if (cmd == "link-put") {
            SyncTagResourceGroupRecord l{u32(a.at(0, "id"), "id"), u32(a.at(1, "tag id"), "tag id"),
                                         u32(a.at(2, "resource group id"), "resource group id")};
            centre.with([&](CcPeerDataSet& d) { d.put_tag_link(l); });
            return "ok";
        }
        if (cmd == "link-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_tag_link(u32(a.at(0, "id"), "id")); }));
        if (cmd == "amgroup-put") {
            const uint32_t id = u32(a.at(0, "id"), "id");
            const uint32_t parent = u32(a.at(1, "parent"), "parent");
            centre.with([&](CcPeerDataSet& d) { d.put_am_group(id, parent); });
            return "ok";
        }
        if (cmd == "amgroup-remove")
            return found(centre.with([&](CcPeerDataSet& d) { return d.remove_am_group(u32(a.at(0, "id"), "id")); }));
        if (cmd == "give-back") {
            const std::string kind(a.at(0, "kind"));
            // The kind is passed on as text, and give_back decides whether it is known.
            const uint32_t id = u32(a.at(1, "id"), "id");
            return found(centre.with([&](CcPeerDataSet& d) { return d.give_back(kind, id); }));
        }
        if (cmd == "readgroup") {
            const uint32_t id = u32(a.at(0, "id"), "id");
            centre.with([&](CcPeerDataSet& d) { d.set_read_group_id(id); });
            return "ok";
        }
        if (cmd == "maxtagid") {
            const std::string_view v = a.at(0, "id");
            std::optional<uint32_t> id;
            // "auto" clears the override, and any number sets it.
            if (v != "auto") id = u32(v, "id");
            centre.with([&](CcPeerDataSet& d) { d.set_max_tag_id_override(id); });
            return "ok";
        }
        if (cmd == "version") {
            const int32_t module = i32(a.at(0, "module"), "module");
            const uint32_t value = u32(a.at(1, "value"), "value");
            // An out-of-range module is rejected before the centre is touched.
            if (module < kModuleTagUpdate || module > kModuleTagResourceGroup) throw CommandError("bad module");
            centre.with([&](CcPeerDataSet& d) { d.set_version(module, value); });
            return "ok";
        }
        if (cmd == "datanode") {
            centre.with([&](CcPeerDataSet& d) {
                PeerDataNode& n = d.datanode();
                // Keys are applied in the map's sorted order under one lock; an unknown key throws
                // in the middle of the loop, and the keys applied before it stay changed. side= is
                // skipped because it only selects peers.
                for (const auto& [key, value] : a.opt) {
                    const std::string v(value);
                    if (key == "id") n.id = u32(value, "id");
                    else if (key == "name") n.name = v;
                    else if (key == "desc") n.desc = v;
                    else if (key == "machine_name") n.machine_name = v;
                    else if (key == "bak_machine_name") n.bak_machine_name = v;
                    else if (key == "address") n.address = v;
                    else if (key == "port") n.port = i32(value, "port");
                    else if (key == "bak_address") n.bak_address = v;
                    else if (key == "bak_port") n.bak_port = i32(value, "bak_port");
                    else if (key == "tag_capacity") n.tag_capacity = i32(value, "tag_capacity");
                    else if (key != "side") throw CommandError("unknown field " + std::string(key));
                }
            });
            return "ok";
        }
        if (cmd == "summary") {
            return centre.with([](const CcPeerDataSet& d) {
                std::ostringstream out;
                out << "ok tags=" << d.tags().size() << " live_tags=" << d.live_tag_count()
                    << " max_tag_id=" << d.max_tag_id()
                    << " am_groups=" << d.am_groups().size() << " users=" << d.users().size()
                    << " trusts=" << d.trusts().size() << " members=" << d.user_groups().size()
                    << " resource_groups=" << d.resource_groups().size()
                    << " group_links=" << d.group_resource_groups().size()
                    << " tag_links=" << d.tag_links().size() << " read_group=" << d.read_group_id();
                // Appends the max version of every module from kModuleTagUpdate to
                // kModuleTagResourceGroup.
                for (int32_t m = kModuleTagUpdate; m <= kModuleTagResourceGroup; ++m)
                    out << " v" << m << "=" << *d.max_version(m);
                return out.str();
            });
        }
        // No command word matched.
        return "err unknown command: " + std::string(cmd);
    } catch (const CommandError& e) {
        return std::string("err ") + e.what();
    }
}

}  // namespace ccpeer
