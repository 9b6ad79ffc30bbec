/*
 * Builds deterministic test data: generate_data_set seeds one Mersenne Twister from the options
 * and draws values in a fixed order, so equal options give equal data sets. Alarm groups are added
 * first, then tags in id order. Each tag is put into the set before the next is built, because
 * generate_tag looks in the set for the nearest earlier pt tag as its source, and for an alarm
 * group. Users, trusts, group memberships, resource groups and tag links follow, each numbered
 * from 1.
 */
#include "CcPeer/CcPeerGenerator.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace ccpeer {

namespace {

// The name is tag_kind_name(kind), an underscore, then the decimal id.
std::string tag_name(TagKind kind, uint32_t id) {
    return std::string(tag_kind_name(kind)) + "_" + std::to_string(id);
}

// The nearest pt tag below `id`, the source of derived tags.
const SyncTagCommonRecord* source_pt(const CcPeerDataSet& data, uint32_t id) {
    const auto& tags = data.tags();
    // Tags are keyed by id in ascending order, so lower_bound(id) followed by stepping back visits
    // only lower ids, nearest first. The result is nullptr when no pt tag lies below, for example
    // for the first tag.
    for (auto it = tags.lower_bound(id); it != tags.begin();) {
        --it;
        if (tag_kind(it->second) == TagKind::Pt) return &tag_common(it->second);
    }
    return nullptr;
}

// The group is chosen by position in key order. For example, with 6 groups and pick 14, 14 % 6 = 2
// selects the third key. With no groups the result is 0.
uint32_t pick_am_group(const CcPeerDataSet& data, uint32_t pick) {
    const auto& groups = data.am_groups();
    if (groups.empty()) return 0;
    auto it = groups.begin();
    std::advance(it, pick % groups.size());
    return it->first;
}

void fill_common(SyncTagCommonRecord& comm, TagKind kind, uint32_t id, uint32_t pick) {
    comm.tag_name = tag_name(kind, id);
    // Separate bit ranges of pick feed separate fields. For pick 37: own = 1+37%4 = 2, operate =
    // 1+(37>>3)%4 = 1, comp_dev = 5/4 = 1.25, comp_type = 1, tag_type = (37>>5)%6 = 1.
    comm.rec_group_own = 1 + pick % 4;
    comm.rec_group_operate = 1 + (pick >> 3) % 4;
    comm.archiving = 1;
    comm.comp_dev = static_cast<float>(pick % 8) / 4.0f;  // exact in binary
    comm.comp_max_time = 600;
    comm.comp_type = static_cast<int32_t>(pick % 3);
    comm.rec_access = 1;
    comm.tag_id = id;
    comm.tag_type = static_cast<int32_t>((pick >> 5) % 6);
    comm.scan = 1;
    comm.span = 100.0f;
    comm.min_value = 0.0f;
    // tag_class holds the enum's underlying value.
    comm.tag_class = static_cast<int32_t>(kind);
}

}  // namespace

PeerTag generate_tag(TagKind kind, uint32_t id, uint32_t pick, const CcPeerDataSet& context) {
    PeerTag tag = make_tag(kind);
    fill_common(tag_common(tag), kind, id, pick);
    // Without a source, the id is 0 and the name is empty. Those values flow into the
    // kind-specific fields below.
    const SyncTagCommonRecord* src = source_pt(context, id);
    const uint32_t src_id = src ? src->tag_id : 0;
    const std::string src_name = src ? src->tag_name : std::string();
    switch (kind) {
        case TagKind::Pt: break;
        case TagKind::Am: {
            auto& ext = std::get<SyncAmTagRecord>(tag).ext;
            ext.base = {"HiHi", "Hi", "Lo", "LoLo", pick % 60, id};
            ext.action1 = "notify";
            ext.action2 = "log";
            ext.source_tag_id = src_id;
            ext.alarm_group_id = pick_am_group(context, pick);
            ext.auto_ack = static_cast<int32_t>(pick % 2);
            ext.time_dead_band = 5;
            ext.value_dead_band = 0.5f;
            break;
        }
        case TagKind::St: {
            auto& ext = std::get<SyncStTagRecord>(tag).ext;
            ext.source_tag_name = src_name;
            ext.stats_type = static_cast<int32_t>(pick % 6);
            ext.sample_mode = 1;
            ext.sample_interval = 60;
            ext.sample_month_begin_day = 1;
            ext.sample_month_end_day = 28;
            ext.scan_period = 10;
            ext.pct_good = 80.0f;
            ext.count_param1 = 1.5;
            ext.calc_period = 3600;
            ext.use_bad_value = 1;
            break;
        }
        case TagKind::Ca: {
            auto& ext = std::get<SyncCaTagRecord>(tag).ext;
            ext.calc_mode = 1;
            ext.calc_period = 10 + static_cast<int32_t>(pick % 50);
            // With a source named S the expression is 'S'*2, quoted; with none it is the constant
            // "1".
            ext.calc_expr = src_name.empty() ? "1" : "'" + src_name + "'*2";
            ext.calc_history = 0;
            ext.calc_source_tag_name = src_name;
            break;
        }
        case TagKind::Spc: {
            auto& ext = std::get<SyncSpcTagRecord>(tag).ext;
            ext.source_tag_id = src_id;
            ext.alarm_group_id = pick_am_group(context, pick);
            ext.ctrl_chart_type = static_cast<int32_t>(pick % 4);
            ext.trigger_mode = 1;
            ext.sample_size = 5;
            ext.sample_interval = 10;
            ext.auto_ack = 1;
            ext.rule.ucl_id = id;
            ext.rule.ucl_value = 90.0;
            ext.rule.cl_value = 50.0;
            ext.rule.lcl_value = 10.0;
            ext.rule.rule1 = 1;
            ext.rule.rule1m = 3;
            ext.rule.rule_id = 1 + pick % 8;
            break;
        }
    }
    return tag;
}

CcPeerDataSet generate_data_set(const GeneratorOptions& o) {
    std::mt19937 rng(o.seed);
    auto draw = [&rng]() { return static_cast<uint32_t>(rng()); };
    CcPeerDataSet data;

    // Group 1 gets 0 as its second value, and each later group i gets an earlier id in 1..i-1. For
    // example, i=4 with draw 7 gives 1+7%3 = 2.
    for (uint32_t i = 1; i <= o.am_groups; ++i)
        data.put_am_group(i, i == 1 ? 0 : 1 + draw() % (i - 1));

    // With no kinds every tag is Pt, and block 0 becomes 1 to avoid dividing by zero. With block
    // 100 and five kinds, tag 250 takes kinds[2] and tag 520 wraps to kinds[0].
    const size_t kinds = o.kinds.empty() ? 1 : o.kinds.size();
    const uint32_t block = o.block == 0 ? 1 : o.block;
    for (uint32_t n = 0; n < o.tags; ++n) {
        const TagKind kind = o.kinds.empty() ? TagKind::Pt : o.kinds[(n / block) % kinds];
        // Each tag consumes one draw before the later sections draw, so changing the tag count
        // changes the random values of everything after it.
        data.put_tag(generate_tag(kind, o.first_tag_id + n, draw(), data));
    }

    for (uint32_t i = 1; i <= o.users; ++i)
        data.put_user({"user" + std::to_string(i), "pw" + std::to_string(o.seed) + "-" + std::to_string(i), i});
    // Trust i refers to user 1+(i-1)%users, cycling through the users, or 0 when there are no
    // users.
    for (uint32_t i = 1; i <= o.trusts; ++i)
        data.put_trust({"trust" + std::to_string(i), "127.0.0." + std::to_string(i),
                        "127.0.0." + std::to_string(100 + i), o.users ? 1 + (i - 1) % o.users : 0, i});
    for (uint32_t i = 1; i <= o.user_groups; ++i)
        data.put_user_group({i, o.users ? 1 + draw() % o.users : 0, 1 + draw() % 3});
    for (uint32_t i = 1; i <= o.resource_groups; ++i) {
        PeerResourceGroup group;
        group.rec = {i, "rg" + std::to_string(i), 1 + draw() % 3};
        // Resource group 1 is the root at level 0; every other group has parent 1 and level 1.
        group.parentid = i == 1 ? 0 : 1;
        group.level = i == 1 ? 0 : 1;
        data.put_resource_group(std::move(group));
    }
    for (uint32_t i = 1; i <= o.group_resource_groups; ++i)
        data.put_group_resource_group(
            {i, 1 + draw() % 3, o.resource_groups ? 1 + draw() % o.resource_groups : 0});

    // An explicit tag_links is used as given, 0 included. The default is tags/10 with a minimum of
    // 1, for example 1000 tags give 100 links and 5 tags give 1.
    const uint32_t links = o.tag_links.value_or(o.tags == 0 ? 0 : std::max<uint32_t>(1, o.tags / 10));
    for (uint32_t i = 1; i <= links && o.tags > 0; ++i) {
        // Links are spread evenly over the tag ids, with the product done in 64 bits so it cannot
        // overflow. With 1000 tags, 100 links and first id 1, link 1 points at tag 1 and link 2 at
        // tag 11. When there are more links than tags, tag ids repeat.
        const uint32_t tag_id = o.first_tag_id + static_cast<uint32_t>(
                                                     (static_cast<uint64_t>(i - 1) * o.tags) / links);
        data.put_tag_link({i, tag_id, o.resource_groups ? 1 + draw() % o.resource_groups : 0});
    }

    data.datanode().id = o.datanode_id;
    data.datanode().name = "node-" + std::to_string(o.datanode_id);
    data.set_read_group_id(o.read_group_id);
    return data;
}

}  // namespace ccpeer
