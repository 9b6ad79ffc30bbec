// COtzConfigManager: adds, deletes, modifies and updates of tags of every kind. Each kind
// is a point tag plus, but for pt, a part of its kind; the point part goes first.
#include <set>
#include <type_traits>

#include "ConfigSync/ConfigSyncSvc/ConfigSyncLog.h"
#include "ConfigSync/ConfigSyncSvc/oTzConfigManager.h"
#include "Platform/tzOS/tzOS.h"

// Passes the caller's function name, this file and the line to config_sync_log, with the code cast
// to int32_t.
#define MGR_LOG(fn, level, code, ...) \
    config_sync_log((level), static_cast<int32_t>(code), __FILE__, (fn), __LINE__, __VA_ARGS__)

namespace {

// Maps a record type to the kernel calls for its kind. Only the specialisations below are defined,
// so a template here used with any other record type fails to compile.
template <class R>
struct Kind;

template <>
struct Kind<SyncPtTagRecord> {
    // The pt specialisation carries only is_pt and name. Any code that reaches convert, add,
    // modify, remove or absent must sit behind a check of is_pt, which is why pt adds go through
    // Add_Pt_Tags and not add_kind_tags.
    static constexpr bool is_pt = true;
    static constexpr const char* name = "pt";
};

template <>
struct Kind<SyncSpcTagRecord> {
    static constexpr bool is_pt = false;
    static constexpr const char* name = "spc_am";
    using K = KernelSpcTag;
    // Fills the point part and the kind part of one record in a single step and returns both field
    // masks: m.pt goes to the point-part call and m.ext to this kind's own call.
    static KernelTagMasks convert(const SyncSpcTagRecord& r, KernelTagMode m, KernelPtTag* pt, K* k) {
        return to_kernel_spc_tag(r, m, pt, k);
    }
    static uint32_t add(nt_handle_t h, const K* k, uint64_t m) { return spc_add_tag(h, k, m); }
    static uint32_t modify(nt_handle_t h, uint32_t id, const K* k, uint64_t m) {
        return spc_modify_tag_prop(h, id, k, m);
    }
    static uint32_t remove(nt_handle_t h, uint32_t id) { return spc_delete_tag(h, id); }
    // The kernel's "no such tag" code for this kind part. delete_tags counts it as deleted, and
    // modify_tags uses it to set a live record aside for an add.
    static constexpr uint32_t absent = KERNEL_ERR_SPC_NOT_EXIST;
};

template <>
struct Kind<SyncStTagRecord> {
    static constexpr bool is_pt = false;
    static constexpr const char* name = "st";
    using K = KernelStTag;
    static KernelTagMasks convert(const SyncStTagRecord& r, KernelTagMode m, KernelPtTag* pt, K* k) {
        return to_kernel_st_tag(r, m, pt, k);
    }
    // The st calls use the _v2 kernel entries, which take one more argument, passed as 0 here.
    static uint32_t add(nt_handle_t h, const K* k, uint64_t m) { return st_add_tag_v2(h, k, m, 0); }
    static uint32_t modify(nt_handle_t h, uint32_t id, const K* k, uint64_t m) {
        return st_modify_tag_prop_v2(h, id, k, m, 0);
    }
    static uint32_t remove(nt_handle_t h, uint32_t id) { return st_delete_tag(h, id); }
    static constexpr uint32_t absent = KERNEL_ERR_ST_NOT_EXIST;
};

template <>
struct Kind<SyncCaTagRecord> {
    static constexpr bool is_pt = false;
    static constexpr const char* name = "ca";
    using K = KernelCaTag;
    static KernelTagMasks convert(const SyncCaTagRecord& r, KernelTagMode m, KernelPtTag* pt, K* k) {
        return to_kernel_ca_tag(r, m, pt, k);
    }
    static uint32_t add(nt_handle_t h, const K* k, uint64_t m) { return ca_add_tag(h, k, m); }
    static uint32_t modify(nt_handle_t h, uint32_t id, const K* k, uint64_t m) {
        return ca_modify_tag_prop(h, id, k, m);
    }
    static uint32_t remove(nt_handle_t h, uint32_t id) { return ca_delete_tag(h, id); }
    static constexpr uint32_t absent = KERNEL_ERR_CA_NOT_EXIST;
};

template <>
struct Kind<SyncAmTagRecord> {
    static constexpr bool is_pt = false;
    static constexpr const char* name = "am";
    using K = KernelAmTag;
    static KernelTagMasks convert(const SyncAmTagRecord& r, KernelTagMode m, KernelPtTag* pt, K* k) {
        return to_kernel_am_tag(r, m, pt, k);
    }
    static uint32_t add(nt_handle_t h, const K* k, uint64_t m) { return am_add_tag(h, k, m); }
    static uint32_t modify(nt_handle_t h, uint32_t id, const K* k, uint64_t m) {
        return am_modify_tag_prop(h, id, k, m);
    }
    static uint32_t remove(nt_handle_t h, uint32_t id) { return am_delete_tag(h, id); }
    static constexpr uint32_t absent = KERNEL_ERR_AM_NOT_EXIST;
};

// Folds KERNEL_ERR_ALREADY_EXISTS into success, so adding a tag the kernel already holds counts as
// done; every other code, 0 included, passes through unchanged.
constexpr uint32_t already(uint32_t rc) { return rc == KERNEL_ERR_ALREADY_EXISTS ? 0 : rc; }

// Adds the point parts of all tags in one batch call, then the kind parts one by one in input
// order. It stops at the first tag whose point part the kernel refused or whose kind part failed.
// Tags before that one are appended to done, which is not cleared, and last_id takes the id of the
// last of them. An empty list returns 0 without logging or touching done or last_id.
template <class R>
uint32_t add_kind_tags(nt_handle_t h, const char* fn, std::vector<R> tags, std::vector<R>& done, uint32_t& last_id) {
    using T = Kind<R>;
    // These flags only pick the extra log lines that st and ca write; the steps are the same for
    // every kind.
    constexpr bool is_st = std::is_same_v<R, SyncStTagRecord>;
    constexpr bool is_ca = std::is_same_v<R, SyncCaTagRecord>;
    if (tags.empty()) return 0;
    MGR_LOG(fn, LOG_DEBUG, 0, "begin to add %s tags", T::name);

    const size_t n = tags.size();
    // Parallel arrays indexed like tags: entry i of each belongs to tags[i], and results receives
    // the kernel's code for each tag's point part.
    std::vector<KernelPtTag> pts(n);
    std::vector<uint64_t> pt_masks(n), kind_masks(n);
    std::vector<typename T::K> kinds(n);
    std::vector<int32_t> reserved(n, 0), results(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const KernelTagMasks m = T::convert(tags[i], KernelTagMode::Add, &pts[i], &kinds[i]);
        pt_masks[i] = m.pt;
        kind_masks[i] = m.ext;
    }
    // One call for all n point parts. rc is the call's own code; the per-tag codes land in
    // results.
    uint32_t rc = pt_add_tags(h, pts.data(), pt_masks.data(), static_cast<uint32_t>(n), reserved.data(),
                              results.data());
    // A call-level "already exists" is taken as success. Any other nonzero rc is kept until a
    // later step overwrites it.
    if (already(rc) == 0) {
        MGR_LOG(fn, LOG_DEBUG, 0, "Add %s tags, pt part success, The tag number: %d", T::name, static_cast<int>(n));
        rc = 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const R& tag = tags[i];
        // A point part the kernel already holds, for example from an add cut short after that
        // stage, still goes on to its kind part.
        const uint32_t result = already(static_cast<uint32_t>(results[i]));
        if (result != 0) {
            MGR_LOG(fn, LOG_DEBUG, 0, "Add %s Tag, %s part failed, The tag name: %s", T::name, T::name,
                    tag.comm.tag_name.c_str());
            rc = result;  // the first tag the kernel did not take
            break;
        }
        // A record marked for deletion gets no kind part, yet it still joins done and advances
        // last_id.
        if (tag.comm.is_delete != 1) {
            if constexpr (is_ca) MGR_LOG(fn, LOG_DEBUG, 0, "ca_add_tag start");
            rc = T::add(h, &kinds[i], kind_masks[i]);
            // The kind part being there already counts as success under either code, so an add
            // repeated after a partial run settles without error.
            if (rc == KERNEL_ERR_KIND_PART_EXISTS || rc == KERNEL_ERR_ALREADY_EXISTS) rc = 0;
            if (rc == 0) {
                if constexpr (is_st) {
                    // The st name is converted from UTF-8 to the system encoding into a zeroed
                    // 128-byte buffer, for the log only.
                    char name[128] = {};
                    os_lang_conv_utf8_to_sys(tag.comm.tag_name.c_str(), name, sizeof name);
                    MGR_LOG(fn, LOG_DEBUG, 0, "Add st Tag, st part ok, name[%s]", name);
                }
                if constexpr (is_ca)
                    MGR_LOG(fn, LOG_DEBUG, 0, "Add ca Tag, ca part ok, The tag name: %s", tag.comm.tag_name.c_str());
            } else {
                if constexpr (is_ca)
                    MGR_LOG(fn, LOG_INFO, rc, "Add ca Tag, ca part failed %d, The tag name: %s", static_cast<int>(rc),
                            tag.comm.tag_name.c_str());
                else
                    MGR_LOG(fn, LOG_DEBUG, 0, "Add %s Tag, %s part failed, The tag name: %s", T::name, T::name,
                            tag.comm.tag_name.c_str());
                // Stops at the first kind-part failure: rc keeps that code, and neither done nor
                // last_id includes this tag.
                break;
            }
        }
        // Only tags that passed every step reach this point, so done and last_id never include a
        // tag at or past the one that failed.
        done.push_back(tag);
        last_id = tag.comm.tag_id;
    }
    if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "end add st tags");
    if constexpr (is_ca) MGR_LOG(fn, LOG_DEBUG, 0, "end  add ca tags");
    return rc;
}

// Deletes each tag's point part and then, except for pt, its kind part, in input order. done is
// cleared first and receives each deleted tag. version takes each deleted tag's version, so on
// failure it is that of the last tag deleted. The first refusal other than "not there" returns its
// code at once; otherwise the result is 0.
template <class R>
uint32_t delete_tags(nt_handle_t h, const char* fn, std::vector<R> tags, std::vector<R>& done, uint32_t& version) {
    using T = Kind<R>;
    constexpr bool is_st = std::is_same_v<R, SyncStTagRecord>;
    done.clear();
    if constexpr (T::is_pt)
        MGR_LOG(fn, LOG_INFO, 0, "delete pt tags from server, tag number[%d]", static_cast<int>(tags.size()));
    else
        MGR_LOG(fn, LOG_DEBUG, 0, "delete %s tags from server, tag number is %d.", T::name,
                static_cast<int>(tags.size()));
    for (const R& tag : tags) {
        const uint32_t id = tag.comm.tag_id;
        uint32_t rc = pt_delete_tag(h, id);
        // KERNEL_ERR_PT_NOT_EXIST means the point part is already gone, so a delete repeated after
        // a partial run passes over it.
        if (rc != 0 && rc != KERNEL_ERR_PT_NOT_EXIST) {
            if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "delete st tag from kernel failed tagid: %d.", int(id));
            return rc;
        }
        if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "delete st tag from kernel success tagid: %d.", int(id));
        if constexpr (!T::is_pt) {
            rc = T::remove(h, id);
            // Likewise, the kind part's absent code counts as deleted.
            if (rc != 0 && rc != T::absent) {
                if constexpr (is_st)
                    MGR_LOG(fn, LOG_DEBUG, 0, "delete st tag from st server failed tagid: %d.", int(id));
                return rc;
            }
            if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "delete st tag from st server success tagid: %d.", int(id));
        }
        version = tag.comm.version;
        done.push_back(tag);
    }
    return 0;
}

// A live record of a tag the kernel lacks, `missing` being the code that says so (the point
// part's, or the kind part's once the point part took the modify): with `absent`, it is set
// aside there for an add of the whole tag, and the modify goes on with the next record.
template <class R>
bool set_aside(uint32_t rc, uint32_t missing, const R& tag, std::vector<R>* absent) {
    // Example: rc KERNEL_ERR_TAG_NOT_EXIST on a record with is_delete 0 and a non-null absent
    // pushes the record there and returns true. A record marked for deletion, any other code, or a
    // null absent returns false and leaves rc to the caller.
    if (absent == nullptr || rc != missing || tag.comm.is_delete != 0) return false;
    absent->push_back(tag);
    return true;
}

// Modifies each tag's point part and then, except for pt, its kind part, sending only the masked
// fields. done is appended to, not cleared, and version takes each applied tag's version. A record
// set aside reaches neither done nor version. Any other failure returns at once and leaves later
// tags untried.
template <class R>
uint32_t modify_tags(nt_handle_t h, const char* fn, std::vector<R> tags, std::vector<R>& done, uint32_t& version,
                     std::vector<R>* absent) {
    using T = Kind<R>;
    MGR_LOG(fn, LOG_DEBUG, 0, "modify %s tags from server, tag number is %d.", T::name,
            static_cast<int>(tags.size()));
    for (const R& tag : tags) {
        // Zeroed for each tag, so fields the mask leaves out are sent as zero.
        KernelPtTag pt{};
        uint32_t rc = 0;
        if constexpr (T::is_pt) {
            // For pt the conversion yields only the point mask, since there is no kind part.
            const uint64_t mask = to_kernel_pt_tag(tag, KernelTagMode::Modify, &pt);
            rc = pt_modify_tag_prop(h, tag.comm.tag_id, &pt, mask);
            if (set_aside(rc, KERNEL_ERR_TAG_NOT_EXIST, tag, absent)) continue;
            if (rc != 0) return rc;
        } else {
            typename T::K kind{};
            const KernelTagMasks m = T::convert(tag, KernelTagMode::Modify, &pt, &kind);
            rc = pt_modify_tag_prop(h, tag.comm.tag_id, &pt, m.pt);
            if (set_aside(rc, KERNEL_ERR_TAG_NOT_EXIST, tag, absent)) continue;
            if (rc != 0) return rc;
            // A point part without its kind part (an add cut short): the add of the whole tag
            // meets "already" for the point part and gives the kind part.
            rc = T::modify(h, tag.comm.tag_id, &kind, m.ext);
            // Here the kind part's absent code sets the record aside even though its point part
            // was already modified.
            if (set_aside(rc, T::absent, tag, absent)) continue;
            if (rc != 0) return rc;
        }
        // Reached only after every part took the change.
        version = tag.comm.version;
        done.push_back(tag);
    }
    return 0;
}

// Splits tags by is_delete: 1 goes to del, any other value to mod. It runs del and then mod
// through the callbacks, then sets version from the input order. The delete's failure code wins
// over the modify's in the result.
template <class R, class Del, class Mod>
uint32_t update_tags(const char* fn, std::vector<R> tags, std::vector<R>& done, uint32_t& version, Del del,
                     Mod mod) {
    using T = Kind<R>;
    constexpr bool is_st = std::is_same_v<R, SyncStTagRecord>;
    MGR_LOG(fn, LOG_DEBUG, 0, "Start update %s tag to kernel", T::name);
    std::vector<R> deleted, modified;
    for (const R& t : tags) (t.comm.is_delete == 1 ? deleted : modified).push_back(t);

    // Each step gets its own copy of the starting version, so a step that applies nothing leaves
    // it where the caller had it.
    uint32_t vd = version, vm = version, rd = 0, rm = 0;
    // The index in done where this call's entries start: the delete clears done, and the modify
    // appends to it.
    size_t first_new = done.size();
    if (!deleted.empty()) {
        if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "Start update to kernel, delete st tag");
        rd = del(deleted, done, vd);
        first_new = 0;  // the delete starts the output afresh
        if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "delete st tag error code: %d.", static_cast<int>(rd));
    }
    if (!modified.empty()) {
        if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "Start update to kernel, modify st tag");
        rm = mod(modified, done, vm);
        if constexpr (is_st) MGR_LOG(fn, LOG_DEBUG, 0, "modify st tag error code: %d.", static_cast<int>(rm));
    }

    // The version may only reach the last tag before the first one not applied (refused,
    // not tried, or set aside for an add).
    std::set<uint32_t> applied;
    for (size_t i = first_new; i < done.size(); ++i) applied.insert(done[i].comm.tag_id);
    // Counts how many tags from the front of the input were applied. Example: ids 5 (delete), 7
    // and 9 (modify) with 7 refused gives applied {5}, first_missing 1, and the version of tag 5.
    // When all tags are applied, the greater of vd and vm is used. When the first tag is missing,
    // version stays as given.
    size_t first_missing = 0;
    while (first_missing < tags.size() && applied.count(tags[first_missing].comm.tag_id) != 0) ++first_missing;
    if (first_missing == tags.size())
        version = vd > vm ? vd : vm;
    else if (first_missing > 0)
        version = tags[first_missing - 1].comm.version;
    const uint32_t result = rd != 0 ? rd : rm;
    MGR_LOG(fn, LOG_DEBUG, 0, "update %s tags from server, last success tag version is %d.", T::name,
            static_cast<int>(version));
    return result;
}

}  // namespace

// Adds pt tags, which have only a point part, in one batch call. Unlike add_kind_tags, it clears
// done first and returns the first per-tag refusal at once. done then holds the tags before that
// one, and last_id the id of the last of them.
uint32_t COtzConfigManager::Add_Pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done,
                                        uint32_t& last_id) {
    static const char* const fn = "COtzConfigManager::Add_Pt_Tags";
    if (tags.empty()) return 0;
    done.clear();
    MGR_LOG(fn, LOG_DEBUG, 0, "begin to add pt tags");
    const size_t n = tags.size();
    std::vector<KernelPtTag> pts;
    std::vector<uint64_t> masks;
    std::vector<int32_t> reserved(n, 0), results(n, 0);
    // ToKernelPtTags fills pts and masks; the call below reads n entries from each.
    ToKernelPtTags(tags, &pts, &masks);
    MGR_LOG(fn, LOG_DEBUG, 0, "Call api add pt tags to kernel , tag num is %d", static_cast<int>(n));
    uint32_t rc = pt_add_tags(m_handle, pts.data(), masks.data(), static_cast<uint32_t>(n), reserved.data(),
                              results.data());
    if (already(rc) == 0) {
        MGR_LOG(fn, LOG_DEBUG, 0, "Add pt Tags success, tag number: %d, nRet=%d", static_cast<int>(n),
                static_cast<int>(rc));
        // A call-level "already exists" is success. Any other nonzero rc is returned once every
        // tag's own code has proved 0.
        rc = 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t result = already(static_cast<uint32_t>(results[i]));
        if (result != 0) return result;  // the first tag the kernel did not take
        done.push_back(tags[i]);
        last_id = tags[i].comm.tag_id;
    }
    return rc;
}

// Defines the Add, Delete, Modify and Update members for one record kind by forwarding to the
// templates with m_handle and a qualified name for the log. Update hands update_tags lambdas that
// call this kind's Delete and Modify members, with absent captured so set-aside records reach the
// caller.
#define TZ_KIND_OPS(Rec, AddName, DelName, ModName, UpdName)                                                      \
    uint32_t COtzConfigManager::AddName(std::vector<Rec> tags, std::vector<Rec>& done, uint32_t& last_id) {       \
        return add_kind_tags(m_handle, "COtzConfigManager::" #AddName, std::move(tags), done, last_id);          \
    }                                                                                                             \
    uint32_t COtzConfigManager::DelName(std::vector<Rec> tags, std::vector<Rec>& done, uint32_t& version) {       \
        return delete_tags(m_handle, "COtzConfigManager::" #DelName, std::move(tags), done, version);            \
    }                                                                                                             \
    uint32_t COtzConfigManager::ModName(std::vector<Rec> tags, std::vector<Rec>& done, uint32_t& version,         \
                                        std::vector<Rec>* absent) {                                               \
        return modify_tags(m_handle, "COtzConfigManager::" #ModName, std::move(tags), done, version, absent);    \
    }                                                                                                             \
    uint32_t COtzConfigManager::UpdName(std::vector<Rec> tags, std::vector<Rec>& done, uint32_t& version,         \
                                        std::vector<Rec>* absent) {                                               \
        return update_tags(                                                                                       \
            "COtzConfigManager::" #UpdName, std::move(tags), done, version,                                       \
            [this](std::vector<Rec> d, std::vector<Rec>& o, uint32_t& v) { return DelName(std::move(d), o, v); }, \
            [this, absent](std::vector<Rec> m, std::vector<Rec>& o, uint32_t& v) {                                \
                return ModName(std::move(m), o, v, absent);                                                       \
            });                                                                                                   \
    }

// pt is left out here: its add is Add_Pt_Tags above, and its Delete, Modify and Update follow,
// written by hand.
TZ_KIND_OPS(SyncSpcTagRecord, Add_Spc_Am_Tags, DeleteSpcAmTags, ModifySpcAmTag, Update_spc_am_Tags)
TZ_KIND_OPS(SyncStTagRecord, Add_St_Tags, DeleteStTags, ModifyStTag, Update_st_Tags)
TZ_KIND_OPS(SyncCaTagRecord, Add_Ca_Tags, DeleteCaTags, ModifyCaTag, Update_ca_Tags)
TZ_KIND_OPS(SyncAmTagRecord, Add_Am_Tags, DeleteAmTags, ModifyAmTag, Update_am_Tags)
#undef TZ_KIND_OPS

uint32_t COtzConfigManager::DeletePtTags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done,
                                         uint32_t& version) {
    return delete_tags(m_handle, "COtzConfigManager::DeletePtTags", std::move(tags), done, version);
}

uint32_t COtzConfigManager::ModifyPtTag(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done,
                                        uint32_t& version, std::vector<SyncPtTagRecord>* absent) {
    return modify_tags(m_handle, "COtzConfigManager::ModifyPtTag", std::move(tags), done, version, absent);
}

uint32_t COtzConfigManager::Update_pt_Tags(std::vector<SyncPtTagRecord> tags, std::vector<SyncPtTagRecord>& done,
                                           uint32_t& version, std::vector<SyncPtTagRecord>* absent) {
    // The same wiring TZ_KIND_OPS gives the other kinds.
    return update_tags(
        "COtzConfigManager::Update_pt_Tags", std::move(tags), done, version,
        [this](std::vector<SyncPtTagRecord> d, std::vector<SyncPtTagRecord>& o, uint32_t& v) {
            return DeletePtTags(std::move(d), o, v);
        },
        [this, absent](std::vector<SyncPtTagRecord> m, std::vector<SyncPtTagRecord>& o, uint32_t& v) {
            return ModifyPtTag(std::move(m), o, v, absent);
        });
}
