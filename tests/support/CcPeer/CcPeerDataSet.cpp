/*
 * Holds the data of the test configuration centre: tags in an id-keyed map with a multimap index
 * by version, plus alarm groups, security sets and tag links, each set with a module version that
 * every change bumps. put_tag, change_tag and change_tags_to_one_version all pass through
 * index_tag, which keeps the version index matched to the tag map; query reads both to answer a
 * sync request for one module. Removals park records in removed_ so that give_back can restore
 * them. Switches for stray tags, descending version order and deleted tags in new-tag answers
 * change what query returns. Answers point into the maps, so they must be used before the next
 * mutation.
 */
#include "CcPeer/CcPeerDataSet.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ccpeer {

namespace {
// The order must match the TagKind values 0 to 4: tag_kind_name indexes this array by the enum
// value, and tag_kind_from_name casts the index back.
constexpr std::array<const char*, kTagKindCount> kKindNames = {"pt", "am", "st", "ca", "spc"};

// Examples: a limit of 0 or -5 gives 2000000, 10 gives 10, and 3000000 is cut to 2000000.
size_t answer_cap(int32_t limit) {
    if (limit <= 0) return CcPeerDataSet::kMaxItemsPerAnswer;
    return std::min(static_cast<size_t>(limit), CcPeerDataSet::kMaxItemsPerAnswer);
}

// Pointers to the map values go in key order, and no cap is applied, so security answers ignore
// the limit.
template <class Map, class Vec>
void take_all(const Map& from, Vec& to) {
    to.reserve(from.size());
    for (const auto& entry : from) to.push_back(&entry.second);
}
}  // namespace

const char* tag_kind_name(TagKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<TagKind> tag_kind_from_name(std::string_view name) {
    for (size_t i = 0; i < kKindNames.size(); ++i)
        if (name == kKindNames[i]) return static_cast<TagKind>(i);
    return std::nullopt;
}

// This relies on the variant's alternatives being in the same order as TagKind.
TagKind tag_kind(const PeerTag& tag) { return static_cast<TagKind>(tag.index()); }

const SyncTagCommonRecord& tag_common(const PeerTag& tag) {
    return std::visit([](const auto& rec) -> const SyncTagCommonRecord& { return rec.comm; }, tag);
}

SyncTagCommonRecord& tag_common(PeerTag& tag) {
    return std::visit([](auto& rec) -> SyncTagCommonRecord& { return rec.comm; }, tag);
}

// The trailing return is reached only for a kind cast from an integer outside the enum.
PeerTag make_tag(TagKind kind) {
    switch (kind) {
        case TagKind::Pt: return SyncPtTagRecord{};
        case TagKind::Am: return SyncAmTagRecord{};
        case TagKind::St: return SyncStTagRecord{};
        case TagKind::Ca: return SyncCaTagRecord{};
        case TagKind::Spc: return SyncSpcTagRecord{};
    }
    return SyncPtTagRecord{};
}

// am_groups holds records by value; every other list holds pointers into the data set.
size_t QueryAnswer::size() const {
    return tags.size() + am_groups.size() + users.size() + trusts.size() + user_groups.size() +
           resource_groups.size() + group_resource_groups.size() + tag_links.size();
}

// Only the entry for this id under the old version is erased, because many tags can share one
// version (change_tags_to_one_version gives them one). The deleted flag is copied at indexing
// time, so every change to is_delete must be followed by a new index_tag call.
void CcPeerDataSet::index_tag(const SyncTagCommonRecord& comm, std::optional<uint32_t> old_version) {
    if (old_version) {
        auto range = tags_by_version_.equal_range(*old_version);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.id == comm.tag_id) {
                tags_by_version_.erase(it);
                break;
            }
        }
    }
    tags_by_version_.emplace(comm.version, VersionEntry{comm.tag_id, comm.is_delete != 0});
}

// Example: with tag_version_ at 7, a tag with version 0 gets 8. A tag given version 20 keeps it
// and lifts tag_version_ to 20, while one given 3 keeps 3 and leaves tag_version_ at 20.
void CcPeerDataSet::put_tag(PeerTag tag) {
    SyncTagCommonRecord& comm = tag_common(tag);
    if (comm.version == 0) comm.version = ++tag_version_;
    tag_version_ = std::max(tag_version_, comm.version);
    std::optional<uint32_t> old_version;
    auto it = tags_.find(comm.tag_id);
    if (it == tags_.end()) {
        it = tags_.emplace(comm.tag_id, std::move(tag)).first;
    } else {
        // The old version must be read before the overwrite, because the index entry to drop sits
        // under it.
        old_version = tag_common(it->second).version;
        it->second = std::move(tag);
    }
    index_tag(tag_common(it->second), old_version);
}

// Deletion goes through change_tag, so the tag gets a new version and a deleted index entry but
// stays in tags_.
bool CcPeerDataSet::delete_tag(uint32_t id) {
    return change_tag(id, [](PeerTag& tag) { tag_common(tag).is_delete = 1; });
}

const PeerTag* CcPeerDataSet::find_tag(uint32_t id) const {
    auto it = tags_.find(id);
    return it == tags_.end() ? nullptr : &it->second;
}

size_t CcPeerDataSet::live_tag_count() const {
    return static_cast<size_t>(std::count_if(tags_.begin(), tags_.end(), [](const auto& entry) {
        return tag_common(entry.second).is_delete == 0;
    }));
}

uint32_t CcPeerDataSet::max_tag_id() const {
    // The override lets max_version report a highest id that no stored tag has; an empty map gives
    // 0.
    if (max_tag_id_override_) return *max_tag_id_override_;
    return tags_.empty() ? 0 : tags_.rbegin()->first;
}

// An existing id has its parent overwritten, and the version is bumped even when the parent is
// unchanged.
void CcPeerDataSet::put_am_group(uint32_t id, uint32_t parent) {
    am_groups_[id] = parent;
    ++am_version_;
}

namespace {
// The record is overwritten if the id exists, and the version is bumped even for an identical
// record.
template <class Map, class Rec>
void put_by_id(Map& map, uint32_t id, Rec rec, uint32_t& version) {
    map[id] = std::move(rec);
    ++version;
}
// A second removal of the same id replaces the record parked earlier, so only the last one can be
// given back.
template <class Map>
bool remove_by_id(Map& map, Map& removed, uint32_t id, uint32_t& version) {
    auto it = map.find(id);
    if (it == map.end()) return false;
    removed.insert_or_assign(id, std::move(it->second));
    map.erase(it);
    ++version;
    return true;
}
// The call fails once the id has been put again; the parked record then stays in removed.
template <class Map>
bool give_back_by_id(Map& map, Map& removed, uint32_t id, uint32_t& version) {
    auto it = removed.find(id);
    if (it == removed.end() || map.count(id) != 0) return false;
    map.emplace(id, std::move(it->second));
    removed.erase(it);
    ++version;
    return true;
}
}  // namespace

bool CcPeerDataSet::remove_am_group(uint32_t id) {
    return remove_by_id(am_groups_, removed_.am_groups, id, am_version_);
}

void CcPeerDataSet::put_user(SyncUserRecord user) {
    put_by_id(users_, user.id, std::move(user), security_version_);
}
// Users, trusts, memberships, resource groups and group links all share security_version_.
bool CcPeerDataSet::remove_user(uint32_t id) { return remove_by_id(users_, removed_.users, id, security_version_); }
void CcPeerDataSet::put_trust(SyncTrustRecord trust) {
    put_by_id(trusts_, trust.id, std::move(trust), security_version_);
}
bool CcPeerDataSet::remove_trust(uint32_t id) { return remove_by_id(trusts_, removed_.trusts, id, security_version_); }
void CcPeerDataSet::put_user_group(SyncUserHostGroupRecord link) {
    put_by_id(user_groups_, link.id, link, security_version_);
}
bool CcPeerDataSet::remove_user_group(uint32_t id) {
    return remove_by_id(user_groups_, removed_.user_groups, id, security_version_);
}
void CcPeerDataSet::put_resource_group(PeerResourceGroup group) {
    put_by_id(resource_groups_, group.rec.id, std::move(group), security_version_);
}
bool CcPeerDataSet::remove_resource_group(uint32_t id) {
    return remove_by_id(resource_groups_, removed_.resource_groups, id, security_version_);
}
void CcPeerDataSet::put_group_resource_group(SyncGroupResourceGroupRecord link) {
    put_by_id(group_resource_groups_, link.id, link, security_version_);
}
bool CcPeerDataSet::remove_group_resource_group(uint32_t id) {
    return remove_by_id(group_resource_groups_, removed_.group_resource_groups, id, security_version_);
}
void CcPeerDataSet::put_tag_link(SyncTagResourceGroupRecord link) {
    put_by_id(tag_links_, link.id, link, tag_link_version_);
}
bool CcPeerDataSet::remove_tag_link(uint32_t id) {
    return remove_by_id(tag_links_, removed_.tag_links, id, tag_link_version_);
}

bool CcPeerDataSet::give_back(std::string_view kind, uint32_t id) {
    if (kind == "amgroup") return give_back_by_id(am_groups_, removed_.am_groups, id, am_version_);
    if (kind == "user") return give_back_by_id(users_, removed_.users, id, security_version_);
    if (kind == "trust") return give_back_by_id(trusts_, removed_.trusts, id, security_version_);
    if (kind == "member") return give_back_by_id(user_groups_, removed_.user_groups, id, security_version_);
    if (kind == "rg") return give_back_by_id(resource_groups_, removed_.resource_groups, id, security_version_);
    if (kind == "grg")
        return give_back_by_id(group_resource_groups_, removed_.group_resource_groups, id, security_version_);
    if (kind == "link") return give_back_by_id(tag_links_, removed_.tag_links, id, tag_link_version_);
    // An unknown kind string changes nothing.
    return false;
}

std::optional<uint32_t> CcPeerDataSet::max_version(int32_t module) const {
    switch (module) {
        case kModuleTagAdd: return max_tag_id();
        case kModuleTagUpdate: return tag_version_;
        case kModuleAmGroup: return am_version_;
        case kModuleSecurity: return security_version_;
        case kModuleTagResourceGroup: return tag_link_version_;
        default: return std::nullopt;
    }
}

// kModuleTagAdd has no stored version, so it is ignored here; set_max_tag_id_override controls it.
// A later put_tag with version 0 continues from the value set.
void CcPeerDataSet::set_version(int32_t module, uint32_t version) {
    switch (module) {
        case kModuleTagUpdate: tag_version_ = version; break;
        case kModuleAmGroup: am_version_ = version; break;
        case kModuleSecurity: security_version_ = version; break;
        case kModuleTagResourceGroup: tag_link_version_ = version; break;
        default: break;
    }
}

std::optional<QueryAnswer> CcPeerDataSet::query(const QueryCondition& cond) const {
    QueryAnswer answer;
    const size_t cap = answer_cap(cond.limit);
    switch (cond.module) {
        case kModuleTagAdd: {
            // An inverted window gives an empty answer, not nullopt.
            if (cond.interval_first > cond.interval_second) break;
            // The cap counts only tags pushed, so skipped deleted tags do not use it up.
            for (auto it = tags_.lower_bound(cond.interval_first);
                 it != tags_.end() && it->first <= cond.interval_second &&
                 answer.tags.size() < cap;
                 ++it) {
                if (new_tags_with_deleted_ || tag_common(it->second).is_delete == 0)
                    answer.tags.push_back(&it->second);
            }
            break;
        }
        case kModuleTagUpdate: {
            if (cond.interval_first > cond.interval_second) break;
            // Tags above the node's highest id reach it as new tags, with their
            // current content; a deletion goes out whatever the id, so that it
            // can never hold the node's tag version back.
            auto take = [&](const VersionEntry& e) {
                // Example with reserve1 100: a changed tag with id 150 is skipped, but a deleted
                // one with id 150 is sent; id 80 is sent either way.
                if (e.id <= cond.reserve1 || e.deleted) answer.tags.push_back(&tags_.at(e.id));
            };
            // The loop takes one version at a time; end is the first entry of the next version,
            // and the cap can cut a version part-way through.
            for (auto it = tags_by_version_.lower_bound(cond.interval_first);
                 it != tags_by_version_.end() && it->first <= cond.interval_second &&
                 answer.tags.size() < cap;) {
                const auto end = tags_by_version_.upper_bound(it->first);
                if (version_order_descending_) {
                    // The reverse iterator made from end starts at the last entry of the version,
                    // and the one made from it stops just before its first entry.
                    for (auto r = std::make_reverse_iterator(end); r != std::make_reverse_iterator(it) &&
                                                                   answer.tags.size() < cap;
                         ++r)
                        take(r->second);
                } else {
                    for (auto f = it; f != end && answer.tags.size() < cap; ++f) take(f->second);
                }
                it = end;
            }
            break;
        }
        case kModuleAmGroup:
            // Alarm groups ignore the window and are capped only.
            for (const auto& [id, parent] : am_groups_) {
                if (answer.am_groups.size() >= cap) break;
                answer.am_groups.push_back(SyncAmGroupRecord{id, parent});
            }
            break;
        case kModuleSecurity:
            take_all(users_, answer.users);
            take_all(trusts_, answer.trusts);
            take_all(user_groups_, answer.user_groups);
            take_all(resource_groups_, answer.resource_groups);
            take_all(group_resource_groups_, answer.group_resource_groups);
            break;
        case kModuleTagResourceGroup:
            // upper_bound makes the window strictly above interval_first (first 10 starts at link
            // 11), and interval_second is not used.
            for (auto it = tag_links_.upper_bound(cond.interval_first);
                 it != tag_links_.end() && answer.tag_links.size() < cap; ++it)
                answer.tag_links.push_back(&it->second);
            break;
        default:
            // An unknown module returns before any stray tags are added.
            return std::nullopt;
    }
    if (stray_tags_) {
        // A centre whose id or version filter is broken but whose limit holds.
        add_stray_tags(cond, answer);
        // Strays are added after the cap, so the trim drops entries from the end: the high stray,
        // then the last real tags.
        if (answer.tags.size() > cap) answer.tags.resize(cap);
    }
    return answer;
}

// Example: with tag_version_ at 5 and live ids 1 to 3 in the range, all three get version 6 and
// tag_version_ becomes 6; if none is live, it stays 5.
size_t CcPeerDataSet::change_tags_to_one_version(uint32_t first, uint32_t last, bool deleting) {
    const uint32_t version = tag_version_ + 1;
    size_t changed = 0;
    for (auto it = tags_.lower_bound(first); it != tags_.end() && it->first <= last; ++it) {
        SyncTagCommonRecord& comm = tag_common(it->second);
        // Already deleted tags keep their version and index entry.
        if (comm.is_delete != 0) continue;  // an edit of live tags
        const uint32_t old_version = comm.version;
        if (deleting)
            comm.is_delete = 1;
        else
            bulk_edit(it->second);
        comm.version = version;
        // The changed tags share one version, which is why index_tag matches the old entry by id.
        index_tag(comm, old_version);
        ++changed;
    }
    if (changed != 0) tag_version_ = version;
    return changed;
}

void CcPeerDataSet::add_stray_tags(const QueryCondition& cond, QueryAnswer& answer) const {
    // The strays are built once, on the first call; strays_ is mutable because query is const, and
    // later queries rewrite their versions in place, which also changes what earlier answers point
    // at.
    if (strays_.empty()) {
        for (uint32_t id : {0u, 4294967295u}) {
            PeerTag tag = make_tag(TagKind::Pt);
            SyncTagCommonRecord& comm = tag_common(tag);
            comm.tag_id = id;
            comm.tag_name = "stray_" + std::to_string(id);
            comm.scan = 1;
            strays_.push_back(std::move(tag));
        }
    }
    PeerTag& low = strays_.front();
    PeerTag& high = strays_.back();
    switch (cond.module) {
        case kModuleTagAdd:
            // Ids 0 and 4294967295 around a window that holds neither, ascending.
            if (cond.interval_first == 0 || cond.interval_second == 4294967295u) return;
            tag_common(low).version = tag_common(high).version = tag_version_;
            answer.tags.insert(answer.tags.begin(), &low);
            answer.tags.push_back(&high);
            return;
        case kModuleTagUpdate:
            // Version 0 below the window, and a tag above the node's highest id at the
            // window's top version: both outside, order kept.
            if (cond.interval_first == 0 || cond.reserve1 == 4294967295u) return;
            tag_common(low).version = 0;
            tag_common(high).version = cond.interval_second;
            answer.tags.insert(answer.tags.begin(), &low);
            answer.tags.push_back(&high);
            return;
        default:
            // Alarm-group, security and link answers get only the high stray, at the current tag
            // version.
            tag_common(high).version = tag_version_;
            answer.tags.push_back(&high);
            return;
    }
}

}  // namespace ccpeer
