// The configuration centre's data as the test peer serves it: tags of every
// kind, alarm groups, security sets, tag links, read group, versions and the
// registration answer, with the queries a centre answers and the mutations a
// centre makes (each bumping the version of its module).
// Not thread-safe by itself: CcPeerCentre wraps it in a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Common/CcClient/SyncRecords.h"

namespace ccpeer {

// Module types of the sync protocol.
enum Module : int32_t {
    kModuleTagAdd = 0,
    kModuleTagUpdate = 1,
    kModuleAmGroup = 2,
    kModuleSecurity = 3,
    kModuleTagResourceGroup = 4,
};

// Tag classes; the variant below keeps the same order.
enum class TagKind : int32_t { Pt = 0, Am = 1, St = 2, Ca = 3, Spc = 4 };
constexpr int kTagKindCount = 5;
const char* tag_kind_name(TagKind kind);
std::optional<TagKind> tag_kind_from_name(std::string_view name);

using PeerTag = std::variant<SyncPtTagRecord, SyncAmTagRecord, SyncStTagRecord,
                             SyncCaTagRecord, SyncSpcTagRecord>;

TagKind tag_kind(const PeerTag& tag);
const SyncTagCommonRecord& tag_common(const PeerTag& tag);
SyncTagCommonRecord& tag_common(PeerTag& tag);
// A tag of the kind with every field zero.
PeerTag make_tag(TagKind kind);

// The resource group as the centre holds it: the wire carries parent and level
// too, though the service does not keep them.
struct PeerResourceGroup {
    SyncResourceGroupRecord rec;
    uint32_t parentid = 0;
    uint32_t level = 0;
};

// Registration answer. A port of 0 is filled at reply time with the answering
// peer's own port (main side for a main peer, backup side for a backup peer).
struct PeerDataNode {
    uint32_t id = 1;
    std::string name = "node-1";
    std::string desc = "127.0.0.1";  // the local gateway text
    std::string machine_name = "main-centre";
    std::string bak_machine_name;
    std::string address = "127.0.0.1";
    int32_t port = 0;
    std::string bak_address;
    int32_t bak_port = 0;
    int32_t tag_capacity = 1000000;
};

struct QueryCondition {
    int32_t module = 0;
    int32_t limit = 0;
    uint32_t interval_first = 0;
    uint32_t interval_second = 0;
    int32_t datanodeid = 0;
    uint32_t reserve1 = 0;
    uint32_t reserve2 = 0;
};

// What one query returns; the pointers stay valid only while the data set is
// neither changed nor destroyed (that is, under the centre's lock).
struct QueryAnswer {
    std::vector<const PeerTag*> tags;
    std::vector<SyncAmGroupRecord> am_groups;
    std::vector<const SyncUserRecord*> users;
    std::vector<const SyncTrustRecord*> trusts;
    std::vector<const SyncUserHostGroupRecord*> user_groups;
    std::vector<const PeerResourceGroup*> resource_groups;
    std::vector<const SyncGroupResourceGroupRecord*> group_resource_groups;
    std::vector<const SyncTagResourceGroupRecord*> tag_links;
    size_t size() const;
};

// Result codes of the peer itself (a range no part of the service uses).
constexpr int32_t kPeerErrUnknownCommand = 990001;
constexpr int32_t kPeerErrUnknownModule = 990002;
constexpr int32_t kPeerErrBadRequest = 990003;
constexpr int32_t kPeerErrUnknownNode = 990004;

class CcPeerDataSet {
public:
    // Every answer is capped here, whatever limit a request gives.
    static constexpr size_t kMaxItemsPerAnswer = 2000000;

    // --- tags -------------------------------------------------------------
    // Stores the tag as given; a version of 0 takes the next tag version.
    void put_tag(PeerTag tag);
    // Changes a tag as a centre edits it: fn edits, the tag takes the next version.
    template <class Fn>
    bool change_tag(uint32_t id, Fn&& fn);
    // Marks a tag deleted (is_delete 1) with the next version.
    bool delete_tag(uint32_t id);
    const PeerTag* find_tag(uint32_t id) const;
    const std::map<uint32_t, PeerTag>& tags() const { return tags_; }
    // Tags not marked deleted: what a node in step holds.
    size_t live_tag_count() const;
    // The highest tag id: the override when set, else the highest id held.
    uint32_t max_tag_id() const;
    void set_max_tag_id_override(std::optional<uint32_t> id) { max_tag_id_override_ = id; }
    uint32_t tag_version() const { return tag_version_; }

    // --- shared versions and stray tags (tag-window faults) ---------------
    // The edit of a bulk change, as tag-change makes it.
    static void bulk_edit(PeerTag& tag) { tag_common(tag).comp_dev += 0.25f; }
    // Changes every live tag of ids [first, last] the way change_tag does (or deletes
    // it), all to one new version; returns how many changed.
    size_t change_tags_to_one_version(uint32_t first, uint32_t last, bool deleting = false);
    // The order of the changes that share one version in a changed-tag answer: by
    // ascending id (the default) or descending; nothing promises either.
    void set_version_order_descending(bool on) { version_order_descending_ = on; }
    // Whether a new-tag answer carries deleted tags (is_delete 1) too, as a real
    // centre's does (the default); off, it carries live tags only.
    void set_new_tags_with_deleted(bool on) { new_tags_with_deleted_ = on; }
    // When on, a tag query also answers the tags 0 and 4294967295 outside the window
    // asked for (a new-tag window by id, a changed-tag window by version or by the
    // node's highest id), and alarm-group, security and link queries a tag item.
    void set_stray_tags(bool on) { stray_tags_ = on; }
    bool stray_tags() const { return stray_tags_; }

    // --- alarm groups ------------------------------------------------------
    void put_am_group(uint32_t id, uint32_t parent);  // add or move
    bool remove_am_group(uint32_t id);
    const std::map<uint32_t, uint32_t>& am_groups() const { return am_groups_; }

    // --- security (each change bumps the security version) ---------------
    void put_user(SyncUserRecord user);
    bool remove_user(uint32_t id);
    void put_trust(SyncTrustRecord trust);
    bool remove_trust(uint32_t id);
    void put_user_group(SyncUserHostGroupRecord link);
    bool remove_user_group(uint32_t id);
    void put_resource_group(PeerResourceGroup group);
    bool remove_resource_group(uint32_t id);
    void put_group_resource_group(SyncGroupResourceGroupRecord link);
    bool remove_group_resource_group(uint32_t id);
    const std::map<uint32_t, SyncUserRecord>& users() const { return users_; }
    const std::map<uint32_t, SyncTrustRecord>& trusts() const { return trusts_; }
    const std::map<uint32_t, SyncUserHostGroupRecord>& user_groups() const { return user_groups_; }
    const std::map<uint32_t, PeerResourceGroup>& resource_groups() const { return resource_groups_; }
    const std::map<uint32_t, SyncGroupResourceGroupRecord>& group_resource_groups() const {
        return group_resource_groups_;
    }

    // --- tag-to-resource-group links -------------------------------------
    void put_tag_link(SyncTagResourceGroupRecord link);
    bool remove_tag_link(uint32_t id);
    const std::map<uint32_t, SyncTagResourceGroupRecord>& tag_links() const { return tag_links_; }

    // Puts back, unchanged and under its old id, the last record of a kind removed since
    // (kind: user, trust, member, rg, grg, link, amgroup), bumping that module's version
    // as a put does; false when none was removed or the id is in use again.
    bool give_back(std::string_view kind, uint32_t id);

    // --- node-wide values --------------------------------------------------
    uint32_t read_group_id() const { return read_group_id_; }
    void set_read_group_id(uint32_t id) { read_group_id_ = id; }
    PeerDataNode& datanode() { return datanode_; }
    const PeerDataNode& datanode() const { return datanode_; }

    // The centre's version of a module type; nullopt for an unknown module.
    // Module 0 has no version of its own and answers the highest tag id.
    std::optional<uint32_t> max_version(int32_t module) const;
    // Sets a module's version outright (tests of version edge cases).
    void set_version(int32_t module, uint32_t version);

    // Answers a sync query as a centre does; nullopt for an unknown module.
    //  tag add:     live tags (deleted ones too when set) with ids in [first,
    //               second], by id, up to limit
    //  tag update:  tags with versions in [first, second], by version: changed
    //               ones with ids up to reserve1 (the node's highest id), and
    //               deleted ones whatever their id
    //  alarm group, security: the whole current sets
    //  tag links:   links with ids above first, by id, up to limit
    // A limit of 0 or below means no limit.
    std::optional<QueryAnswer> query(const QueryCondition& cond) const;

private:
    // The version index keeps ids, not pointers, so that the data set copies.
    struct VersionEntry {
        uint32_t id;
        bool deleted;
    };
    void index_tag(const SyncTagCommonRecord& comm, std::optional<uint32_t> old_version);
    void add_stray_tags(const QueryCondition& cond, QueryAnswer& answer) const;

    std::map<uint32_t, PeerTag> tags_;
    std::multimap<uint32_t, VersionEntry> tags_by_version_;
    std::optional<uint32_t> max_tag_id_override_;
    bool stray_tags_ = false;
    bool version_order_descending_ = false;
    bool new_tags_with_deleted_ = true;
    // Built on demand by add_stray_tags: ids 0 and 4294967295, never in tags_.
    mutable std::vector<PeerTag> strays_;
    uint32_t tag_version_ = 0;
    uint32_t am_version_ = 0;
    uint32_t security_version_ = 0;
    uint32_t tag_link_version_ = 0;

    std::map<uint32_t, uint32_t> am_groups_;  // id -> parent
    std::map<uint32_t, SyncUserRecord> users_;
    std::map<uint32_t, SyncTrustRecord> trusts_;
    std::map<uint32_t, SyncUserHostGroupRecord> user_groups_;
    std::map<uint32_t, PeerResourceGroup> resource_groups_;
    std::map<uint32_t, SyncGroupResourceGroupRecord> group_resource_groups_;
    std::map<uint32_t, SyncTagResourceGroupRecord> tag_links_;
    // What the removals took, by id, for give_back.
    struct Removed {
        std::map<uint32_t, uint32_t> am_groups;
        std::map<uint32_t, SyncUserRecord> users;
        std::map<uint32_t, SyncTrustRecord> trusts;
        std::map<uint32_t, SyncUserHostGroupRecord> user_groups;
        std::map<uint32_t, PeerResourceGroup> resource_groups;
        std::map<uint32_t, SyncGroupResourceGroupRecord> group_resource_groups;
        std::map<uint32_t, SyncTagResourceGroupRecord> tag_links;
    } removed_;
    uint32_t read_group_id_ = 1;
    PeerDataNode datanode_;
};

template <class Fn>
bool CcPeerDataSet::change_tag(uint32_t id, Fn&& fn) {
    auto it = tags_.find(id);
    if (it == tags_.end()) return false;
    const uint32_t old_version = tag_common(it->second).version;
    fn(it->second);
    SyncTagCommonRecord& comm = tag_common(it->second);
    comm.tag_id = id;  // the id is the key; an edit cannot move it
    comm.version = ++tag_version_;
    index_tag(comm, old_version);
    return true;
}

}  // namespace ccpeer
