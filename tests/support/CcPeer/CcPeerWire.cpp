/*
 * Turns the peer's replies and data-set records into wire bytes. A frame has three parts: a
 * four-byte little-endian prefix holding the serialized Header's length, then the Header (proto
 * class, command, value and normally the body's size), then the body. encode_frame builds a frame
 * from header_bytes and assemble. encode_malformed reuses those two pieces with a wrong prefix,
 * header or body for each fault kind. The fill_* functions copy records field by field into sync
 * messages: TagFiller picks the message branch from the tag's variant, and fill_answer appends one
 * result member per record of a query answer.
 */
#include "CcPeer/CcPeerWire.h"

#include <algorithm>
#include <cstring>

#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

namespace ccpeer {

namespace {

// Writes v low byte first into out[at..at+3], which must already exist. Negative values go out as
// their two's-complement pattern, so -5 becomes FB FF FF FF, and 0x01020304 becomes 04 03 02 01.
void put_le32(std::vector<uint8_t>& out, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Partial serialization does not check that required fields are set. That lets
// with_body_size=false produce a Header with no body_size at all, as the HeaderMissingField case
// needs.
std::string header_bytes(int32_t proto_class, int32_t cmd, int32_t val, int32_t body_size,
                         bool with_body_size = true) {
    proto::Header header;
    header.set_proto_class(proto_class);
    header.set_cmd(cmd);
    header.set_val(val);
    if (with_body_size) header.set_body_size(body_size);
    return header.SerializePartialAsString();
}

// The prefix is taken as given, not computed from header, so callers can announce a length that
// does not match what follows. The vector is sized to exactly 4 + header + body bytes.
std::vector<uint8_t> assemble(int32_t prefix, const std::string& header, const std::string& body) {
    std::vector<uint8_t> out(4 + header.size() + body.size());
    put_le32(out, 0, prefix);
    std::memcpy(out.data() + 4, header.data(), header.size());
    // An empty body adds nothing, leaving the frame at 4 + header size bytes.
    if (!body.empty()) std::memcpy(out.data() + 4 + header.size(), body.data(), body.size());
    return out;
}

// The integer flags archiving and scan become bools by comparing with zero; every other field is
// copied unchanged.
void fill_common(const SyncTagCommonRecord& r, proto::SyncTagCommonProp* m) {
    m->set_tag_name(r.tag_name);
    m->set_rec_group_own(r.rec_group_own);
    m->set_rec_group_operate(r.rec_group_operate);
    m->set_archiving(r.archiving != 0);
    m->set_comp_dev(r.comp_dev);
    m->set_comp_max_time(r.comp_max_time);
    m->set_comp_type(r.comp_type);
    m->set_rec_access(r.rec_access);
    m->set_tag_id(r.tag_id);
    m->set_tag_type(r.tag_type);
    m->set_scan(r.scan != 0);
    m->set_span(r.span);
    m->set_min_value(r.min_value);
    m->set_tag_class(r.tag_class);
    m->set_is_delete(r.is_delete);
    m->set_version(r.version);
}

// The base block goes into the nested base message, which mutable_base() creates on first use.
void fill_am_ext(const SyncAmTagExtRecord& r, proto::SyncAmTagExtProp* m) {
    proto::SyncAmTestBase* base = m->mutable_base();
    base->set_test1(r.base.test1);
    base->set_test2(r.base.test2);
    base->set_test3(r.base.test3);
    base->set_test4(r.base.test4);
    base->set_time(r.base.time);
    base->set_id(r.base.id);
    m->set_action1(r.action1);
    m->set_action2(r.action2);
    m->set_action3(r.action3);
    m->set_action4(r.action4);
    m->set_source_tag_id(r.source_tag_id);
    m->set_alarm_group_id(r.alarm_group_id);
    m->set_auto_ack(r.auto_ack);
    m->set_time_dead_band(r.time_dead_band);
    m->set_value_dead_band(r.value_dead_band);
}

// begin_timestamp, reset and use_bad_value are integers here and become bools by comparing with
// zero.
void fill_st_ext(const SyncStTagExtRecord& r, proto::SyncStTagExtProp* m) {
    m->set_source_tag_name(r.source_tag_name);
    m->set_stats_type(r.stats_type);
    m->set_sample_start_date(r.sample_start_date);
    m->set_sample_mode(r.sample_mode);
    m->set_sample_interval(r.sample_interval);
    m->set_sample_begin_offset(r.sample_begin_offset);
    m->set_sample_end_offset(r.sample_end_offset);
    m->set_sample_month_begin_day(r.sample_month_begin_day);
    m->set_sample_month_end_day(r.sample_month_end_day);
    m->set_begin_timestamp(r.begin_timestamp != 0);
    m->set_timestamp_offset(r.timestamp_offset);
    m->set_scan_period(r.scan_period);
    m->set_pct_good(r.pct_good);
    m->set_filter_expr(r.filter_expr);
    m->set_drop_bad_mode(r.drop_bad_mode);
    m->set_count_param1(r.count_param1);
    m->set_count_param2(r.count_param2);
    m->set_sample_type(r.sample_type);
    m->set_interp_offset(r.interp_offset);
    m->set_interp_period(r.interp_period);
    m->set_conversion_type(r.conversion_type);
    m->set_conversion(r.conversion);
    m->set_filter_fail_mode(r.filter_fail_mode);
    m->set_calc_period(r.calc_period);
    m->set_reset(r.reset != 0);
    m->set_use_bad_value(r.use_bad_value != 0);
}

void fill_ca_ext(const SyncCaTagExtRecord& r, proto::SyncCaExtTagProp* m) {
    m->set_calc_mode(r.calc_mode);
    m->set_calc_period(r.calc_period);
    m->set_calc_expr(r.calc_expr);
    m->set_calc_history(r.calc_history != 0);
    m->set_calc_start_date(r.calc_start_date);
    m->set_calc_end_date(r.calc_end_date);
    m->set_have_end_time(r.have_end_time != 0);
    m->set_calc_source_tag_name(r.calc_source_tag_name);
}

// The eight rule switches and judge_continous become bools by comparing with zero. Their m and n
// parameters, the limit ids and the limit values are copied unchanged.
void fill_spc_rule(const SyncSpcRuleRecord& r, proto::SyncSpcRuleBase* m) {
    m->set_ucl_id(r.ucl_id);
    m->set_cl_id(r.cl_id);
    m->set_lcl_id(r.lcl_id);
    m->set_usl_id(r.usl_id);
    m->set_lsl_id(r.lsl_id);
    m->set_reset_id(r.reset_id);
    m->set_ucl_value(r.ucl_value);
    m->set_cl_value(r.cl_value);
    m->set_lcl_value(r.lcl_value);
    m->set_rule1(r.rule1 != 0);
    m->set_rule2(r.rule2 != 0);
    m->set_rule3(r.rule3 != 0);
    m->set_rule4(r.rule4 != 0);
    m->set_rule5(r.rule5 != 0);
    m->set_rule6(r.rule6 != 0);
    m->set_rule7(r.rule7 != 0);
    m->set_rule8(r.rule8 != 0);
    m->set_rule1m(r.rule1m);
    m->set_rule2m(r.rule2m);
    m->set_rule3m(r.rule3m);
    m->set_rule4m(r.rule4m);
    m->set_rule5m(r.rule5m);
    m->set_rule6m(r.rule6m);
    m->set_rule7m(r.rule7m);
    m->set_rule8m(r.rule8m);
    m->set_rule5n(r.rule5n);
    m->set_rule6n(r.rule6n);
    m->set_judge_continous(r.judge_continous != 0);
    m->set_time(r.time);
    m->set_rule_id(r.rule_id);
}

// The nested rule is filled last, through fill_spc_rule, into the message's own rule field.
void fill_spc_ext(const SyncSpcTagExtRecord& r, proto::SyncSpcTagExtProp* m) {
    m->set_source_tag_id(r.source_tag_id);
    m->set_alarm_group_id(r.alarm_group_id);
    m->set_ctrl_chart_type(r.ctrl_chart_type);
    m->set_trigger_mode(r.trigger_mode);
    m->set_sample_size(r.sample_size);
    m->set_sample_interval(r.sample_interval);
    m->set_auto_ack(r.auto_ack != 0);
    fill_spc_rule(r.rule, m->mutable_rule());
}

// Visitor for std::visit over PeerTag. Each overload sets exactly one tag branch (pt, am, st, ca
// or spc) of the OptionalTag that m points at. It fills the common part and, for every kind but
// pt, the kind's extension. m is not owned and must outlive the call.
struct TagFiller {
    proto::OptionalTag* m;
    void operator()(const SyncPtTagRecord& r) const { fill_common(r.comm, m->mutable_pt()->mutable_comm()); }
    void operator()(const SyncAmTagRecord& r) const {
        fill_common(r.comm, m->mutable_am()->mutable_comm());
        fill_am_ext(r.ext, m->mutable_am()->mutable_ext());
    }
    void operator()(const SyncStTagRecord& r) const {
        fill_common(r.comm, m->mutable_st()->mutable_comm());
        fill_st_ext(r.ext, m->mutable_st()->mutable_ext());
    }
    void operator()(const SyncCaTagRecord& r) const {
        fill_common(r.comm, m->mutable_ca()->mutable_comm());
        fill_ca_ext(r.ext, m->mutable_ca()->mutable_ext());
    }
    void operator()(const SyncSpcTagRecord& r) const {
        fill_common(r.comm, m->mutable_spc()->mutable_comm());
        fill_spc_ext(r.ext, m->mutable_spc()->mutable_ext());
    }
};

}  // namespace

// A null body means no body: body_size is 0 and nothing follows the Header. Example: a 3-byte body
// gives a Header with body_size 3 and a frame of 4 + header size + 3 bytes, while the prefix holds
// only the header size.
std::vector<uint8_t> encode_frame(int32_t proto_class, int32_t cmd, int32_t val,
                                  const std::string* body) {
    const int32_t body_size = body ? static_cast<int32_t>(body->size()) : 0;
    const std::string header = header_bytes(proto_class, cmd, val, body_size);
    return assemble(static_cast<int32_t>(header.size()), header, body ? *body : std::string());
}

// has_body decides, so a Reply with has_body false sends no body even if body holds bytes.
std::vector<uint8_t> encode_reply(const Reply& reply) {
    return encode_frame(reply.proto_class, reply.cmd, reply.val, reply.has_body ? &reply.body : nullptr);
}

// Only sync-class replies with command 0 and value 0 are padded; any other reply comes back
// unchanged. The copy always gets has_body set, so the padding is sent even for a reply that had
// no body. Each of the count iterations adds two bytes, so count 3 lengthens the body by 6.
Reply padded_with_empty_items(const Reply& reply, int32_t count) {
    if (reply.proto_class != kProtoClassSync || reply.cmd != 0 || reply.val != 0) return reply;
    // Repeated members concatenate: each "0A 00" is one more, empty, member.
    Reply out = reply;
    out.has_body = true;
    out.body.reserve(out.body.size() + 2 * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out.body.append("\x0A\x00", 2);
    return out;
}

// The answer to another command: a version request's SingleUint32 (or, for a version
// request, a tag-id request's), as a centre that mixed up its replies would send.
std::vector<uint8_t> encode_other_command(const Reply& r) {
    proto::SingleUint32 value;
    value.set_value(1);
    const std::string body = value.SerializeAsString();
    constexpr int32_t kVersionCmd = 2;
    constexpr int32_t kMaxTagIdCmd = 3;
    // A version request (sync command 2) is answered under command 3 and anything else under
    // command 2. The class is always sync and the request's value is kept; the body is a
    // SingleUint32 holding 1.
    const bool version_request = r.proto_class == kProtoClassSync && r.cmd == kVersionCmd;
    return encode_frame(kProtoClassSync, version_request ? kMaxTagIdCmd : kVersionCmd, r.val, &body);
}

// The reply of the right command with another command's body, as a centre that filled
// the wrong message would send.
std::vector<uint8_t> encode_other_body(const Reply& r) {
    // The body is built the same way as in encode_other_command: a SingleUint32 holding 1.
    proto::SingleUint32 value;
    value.set_value(1);
    const std::string body = value.SerializeAsString();
    return encode_frame(r.proto_class, r.cmd, r.val, &body);
}

std::vector<uint8_t> encode_malformed(const Reply& r, FaultKind kind) {
    // The body is the reply's own or empty, taken once, and header carries its true size. Each
    // case below changes one thing about the frame built from them.
    const std::string body = r.has_body ? r.body : std::string();
    const auto body_size = static_cast<int32_t>(body.size());
    const std::string header = header_bytes(r.proto_class, r.cmd, r.val, body_size);
    switch (kind) {
        case FaultKind::BadLength:
            // The prefix announces 0x7FFFFFF0 header bytes, far more than the frame holds, while
            // the Header and body that follow are intact.
            return assemble(0x7FFFFFF0, header, body);
        case FaultKind::NegativeLength:
            // A negative prefix, which put_le32 writes as FB FF FF FF.
            return assemble(-5, header, body);
        case FaultKind::BadHeader:
            // 0xFF opens a field of the reserved wire type 7: no parser takes it.
            return assemble(static_cast<int32_t>(header.size()), std::string(header.size(), '\xFF'), body);
        case FaultKind::HeaderMissingField: {
            // The prefix matches this shorter Header, so the missing body_size field is the only
            // thing wrong.
            const std::string partial = header_bytes(r.proto_class, r.cmd, r.val, 0, false);
            return assemble(static_cast<int32_t>(partial.size()), partial, body);
        }
        case FaultKind::TruncatedBody: {
            // The Header announces more body than follows; the caller closes the link.
            const int32_t announced = body_size > 0 ? body_size : 8;
            const std::string h = header_bytes(r.proto_class, r.cmd, r.val, announced);
            return assemble(static_cast<int32_t>(h.size()), h, body.substr(0, body.size() / 2));
        }
        case FaultKind::EmptyBody:
            // The Header says body_size 0 and no body follows, whatever the reply carried.
            return encode_frame(r.proto_class, r.cmd, r.val, nullptr);
        case FaultKind::BadBody: {
            // Field 1, length-delimited, announcing 127 bytes that never come.
            const std::string bad("\x0A\x7F", 2);
            return encode_frame(r.proto_class, r.cmd, r.val, &bad);
        }
        case FaultKind::PadItems:
            // kPadItems empty members are appended only to sync replies with command 0 and value
            // 0; any other reply goes out unchanged.
            return encode_reply(padded_with_empty_items(r, kPadItems));
        case FaultKind::OtherCommand:
            return encode_other_command(r);
        case FaultKind::OtherBody:
            return encode_other_body(r);
        case FaultKind::Twice: {
            // The whole frame, prefix included, is sent twice back to back. The copy's iterators
            // are taken after resize, so they point into the grown vector.
            std::vector<uint8_t> out = encode_reply(r);
            const size_t n = out.size();
            out.resize(2 * n);
            std::copy_n(out.begin(), n, out.begin() + static_cast<long>(n));
            return out;
        }
        default:
            // Kinds that do not alter the bytes give the plain reply.
            return encode_reply(r);
    }
}

// TagFiller writes the branch that matches the tag's kind into the item's tag field.
void fill_tag(const PeerTag& tag, proto::ResultItem* item) {
    std::visit(TagFiller{item->mutable_tag()}, tag);
}

// Members are appended in a fixed order, one per record: tags, alarm groups, users, trusts,
// user-host groups, resource groups, group-resource groups, then tag links. Security records sit
// under each member's security field. Every pointer in the lists is dereferenced, so none may be
// null.
void fill_answer(const QueryAnswer& a, proto::VecResultItem* out) {
    out->mutable_member()->Reserve(static_cast<int>(a.size()));
    for (const PeerTag* tag : a.tags) fill_tag(*tag, out->add_member());
    for (const SyncAmGroupRecord& g : a.am_groups) {
        proto::SyncAmGroup* m = out->add_member()->mutable_am_group();
        m->set_id(g.id);
        m->set_parent(g.parent);
    }
    for (const SyncUserRecord* u : a.users) {
        proto::SyncUser* m = out->add_member()->mutable_security()->mutable_user();
        m->set_name(u->name);
        m->set_pwd(u->pwd);
        m->set_id(u->id);
    }
    for (const SyncTrustRecord* t : a.trusts) {
        proto::SyncTrust* m = out->add_member()->mutable_security()->mutable_trust();
        m->set_name(t->name);
        m->set_start_ip(t->start_ip);
        m->set_end_ip(t->end_ip);
        m->set_user_id(t->user_id);
        m->set_id(t->id);
    }
    for (const SyncUserHostGroupRecord* g : a.user_groups) {
        proto::SyncUserHostGroup* m = out->add_member()->mutable_security()->mutable_user_host_group();
        m->set_id(g->id);
        m->set_user_id(g->user_id);
        m->set_group_id(g->group_id);
    }
    for (const PeerResourceGroup* g : a.resource_groups) {
        proto::SyncResourceGroup* m = out->add_member()->mutable_security()->mutable_resource_group();
        m->set_id(g->rec.id);
        m->set_name(g->rec.name);
        m->set_accesstype(g->rec.accesstype);
        // parentid and level come from the PeerResourceGroup itself, not from its rec like id,
        // name and accesstype.
        m->set_parentid(g->parentid);
        m->set_level(g->level);
    }
    for (const SyncGroupResourceGroupRecord* g : a.group_resource_groups) {
        proto::SyncGroupResourceGroup* m =
            out->add_member()->mutable_security()->mutable_group_resource_group();
        m->set_id(g->id);
        m->set_groupid(g->groupid);
        m->set_resourcegroupid(g->resourcegroupid);
    }
    for (const SyncTagResourceGroupRecord* l : a.tag_links) {
        proto::SyncTagResourceGroup* m = out->add_member()->mutable_tag_resource_group();
        m->set_id(l->id);
        m->set_tagid(l->tagid);
        m->set_resourcegroupid(l->resourcegroupid);
    }
}

// A plain field-by-field copy of the data node, covering both the main and the backup addresses
// and ports.
void fill_datanode(const PeerDataNode& n, proto::DataNode* out) {
    out->set_id(n.id);
    out->set_name(n.name);
    out->set_desc(n.desc);
    out->set_machine_name(n.machine_name);
    out->set_bak_machine_name(n.bak_machine_name);
    out->set_address(n.address);
    out->set_port(n.port);
    out->set_bak_address(n.bak_address);
    out->set_bak_port(n.bak_port);
    out->set_tag_capacity(n.tag_capacity);
}

}  // namespace ccpeer
