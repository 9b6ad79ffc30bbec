// Composite converters of the masked tags and of the tag query results that
// carry tag properties. Towards the wire the masks pick the properties; from
// the wire every property that a message holds is taken.
#include "Common/Codec/Converters.h"

#include <type_traits>
#include <utility>

namespace {

// ---- one tag under a mask ----

// Five kinds: comm and ext are present even when their mask is 0.
template <class TagRec, class TagMsg>
void kind_tag_to_message(const MaskInfo& mask, const TagRec& tag, TagMsg& msg) {
    // Both sub-messages are created before the masks are tested, so comm and ext are always on the
    // wire. For example, mask {5, 0} fills comm under 5 and leaves ext present but empty.
    auto& comm = *msg.mutable_comm();
    auto& ext = *msg.mutable_ext();
    if (mask.first != 0) to_message_masked(mask.first, tag.comm, comm);
    if (mask.second != 0) to_message_masked(mask.second, tag.ext, ext);
}

// Nothing on the wire consults the mask: every present sub-message is read whole through its own
// from_message.
template <class TagMsg, class TagRec>
void kind_tag_from_message(const TagMsg& msg, TagRec& tag) {
    if (msg.has_comm()) from_message(msg.comm(), tag.comm);
    if (msg.has_ext()) from_message(msg.ext(), tag.ext);
}

// Cloud and big data: one property set, under mask.first alone.
void kind_tag_to_message(const MaskInfo& mask, const CloudTagInfo& tag, proto::CloudTag& msg) {
    // mask.second is ignored for this kind; the property message exists even when mask.first is 0.
    auto& props = *msg.mutable_cloudtagprop();
    if (mask.first != 0) to_message_masked(mask.first, tag.cloudtagprop, props);
}

void kind_tag_from_message(const proto::CloudTag& msg, CloudTagInfo& tag) {
    if (msg.has_cloudtagprop()) from_message(msg.cloudtagprop(), tag.cloudtagprop);
}

void kind_tag_to_message(const MaskInfo& mask, const BigDataTagInfo& tag, proto::BigDataTag& msg) {
    auto& props = *msg.mutable_bigdatatagprop();
    if (mask.first != 0) to_message_masked(mask.first, tag.bigdatatagprop, props);
}

void kind_tag_from_message(const proto::BigDataTag& msg, BigDataTagInfo& tag) {
    if (msg.has_bigdatatagprop()) from_message(msg.bigdatatagprop(), tag.bigdatatagprop);
}

// ---- a list of tags under one mask ----

template <class Rec, class Msg>
void masked_tags_to_message(const Rec& rec, Msg& msg) {
    // The message is cleared first so that nothing from a previous fill survives. Every member is
    // written under the list's single mask.
    msg.Clear();
    to_message(rec.mask, *msg.mutable_mask());
    auto& members = *msg.mutable_member();
    members.Reserve(static_cast<int>(rec.member.size()));
    for (const auto& tag : rec.member) kind_tag_to_message(rec.mask, tag, *members.Add());
}

template <class Msg, class Rec>
void masked_tags_from_message(const Msg& msg, Rec& rec) {
    // The mask is read whether present or not; an absent one converts from the default message.
    from_message(msg.mask(), rec.mask);
    const auto& members = msg.member();
    // Kept elements are reset, so each one starts as a default record.
    rec.member.resize(static_cast<size_t>(members.size()));
    for (int i = 0; i < members.size(); ++i) {
        auto& tag = rec.member[static_cast<size_t>(i)];
        // This is needed because kind_tag_from_message writes only the sub-messages present.
        // Without it, a reused element whose message lacks ext would keep the ext of the tag that
        // was there before.
        tag.reset();
        kind_tag_from_message(members.Get(i), tag);
    }
}

// ---- one tag with its own mask; the five kinds also carry a node name ----

template <class Rec, class = void>
struct HasNodename : std::false_type {};
// Detects a nodename member, so one template serves the kinds with a node name and those without.
template <class Rec>
struct HasNodename<Rec, std::void_t<decltype(std::declval<Rec&>().nodename)>> : std::true_type {};

template <class Rec, class Msg>
void masked_one_to_message(const Rec& rec, Msg& msg) {
    msg.Clear();
    if constexpr (HasNodename<Rec>::value) {
        msg.set_nodename(rec.nodename);  // crosses unconverted
    }
    to_message(rec.mask, *msg.mutable_mask());
    kind_tag_to_message(rec.mask, rec.tag, *msg.mutable_tag());
}

template <class Msg, class Rec>
void masked_one_from_message(const Msg& msg, Rec& rec) {
    // Starts from a reset record, so nodename, mask and tag each stay at their defaults when their
    // field is absent.
    rec.reset();
    if constexpr (HasNodename<Rec>::value) {
        if (msg.has_nodename()) rec.nodename = msg.nodename();
    }
    if (msg.has_mask()) from_message(msg.mask(), rec.mask);
    if (!msg.has_tag()) return;
    kind_tag_from_message(msg.tag(), rec.tag);
}

}  // namespace

// K names both the record and message pairs, single and list, so each use yields four functions.
// For example, Pt gives the converters of MaskedTagsPtInfo and MaskedTagOnePtInfo.
#define TZ_MASKED_PAIRS(K)                                                                   \
    void to_message(const MaskedTags##K##Info& rec, proto::MaskedTags##K& msg) {             \
        masked_tags_to_message(rec, msg);                                                    \
    }                                                                                        \
    void from_message(const proto::MaskedTags##K& msg, MaskedTags##K##Info& rec) {           \
        masked_tags_from_message(msg, rec);                                                  \
    }                                                                                        \
    void to_message(const MaskedTagOne##K##Info& rec, proto::MaskedTagOne##K& msg) {         \
        masked_one_to_message(rec, msg);                                                     \
    }                                                                                        \
    void from_message(const proto::MaskedTagOne##K& msg, MaskedTagOne##K##Info& rec) {       \
        masked_one_from_message(msg, rec);                                                   \
    }
// For Cloud and BigData, overload resolution picks the non-template single-set kind_tag functions;
// the other five kinds use the comm/ext templates.
TZ_MASKED_PAIRS(Pt)
TZ_MASKED_PAIRS(Am)
TZ_MASKED_PAIRS(St)
TZ_MASKED_PAIRS(Ca)
TZ_MASKED_PAIRS(Spc)
TZ_MASKED_PAIRS(Cloud)
TZ_MASKED_PAIRS(BigData)
#undef TZ_MASKED_PAIRS

// ---- tag query results ----

void to_message(const TagQueryTagsCondOutInfo& rec, proto::TagQueryTagsCondOut& msg) {
    // prop_mask travels on the wire and also picks which properties of each member are written.
    msg.Clear();
    msg.set_prop_mask(rec.prop_mask);
    auto& members = *msg.mutable_member();
    members.Reserve(static_cast<int>(rec.member.size()));
    for (const auto& prop : rec.member) to_message_masked(rec.prop_mask, prop, *members.Add());
}

void from_message(const proto::TagQueryTagsCondOut& msg, TagQueryTagsCondOutInfo& rec) {
    // An absent prop_mask gives 0. member takes exactly the wire's count, and the elements kept by
    // resize are handed to from_message as they stand.
    rec.prop_mask = 0;
    if (msg.has_prop_mask()) rec.prop_mask = msg.prop_mask();
    const auto& members = msg.member();
    rec.member.resize(static_cast<size_t>(members.size()));
    for (int i = 0; i < members.size(); ++i)
        from_message(members.Get(i), rec.member[static_cast<size_t>(i)]);
}

void to_message(const CommTagPropWithErrorInfo& rec, proto::CommTagPropWithError& msg) {
    msg.Clear();
    msg.set_error(rec.error);
    // An error entry carries only its code: prop is left out, so the reading side's rec.prop stays
    // reset.
    if (rec.error != 0) return;
    // -1 has every bit set, so every property bit is selected.
    to_message_masked(-1, rec.prop, *msg.mutable_prop());
}

void from_message(const proto::CommTagPropWithError& msg, CommTagPropWithErrorInfo& rec) {
    rec.reset();
    if (msg.has_error()) rec.error = msg.error();
    if (msg.has_prop()) from_message(msg.prop(), rec.prop);
}

void to_message(const TagQueryTagsCommonPropOutInfo& rec, proto::TagQueryTagsCommonPropOut& msg) {
    msg.Clear();
    msg.set_prop_mask(rec.prop_mask);
    auto& members = *msg.mutable_member();
    members.Reserve(static_cast<int>(rec.member.size()));
    // Unlike TagQueryTagsCondOut, prop_mask is only carried here; each member goes through its own
    // type's to_message with no mask applied.
    for (const auto& item : rec.member) to_message(item, *members.Add());
}

void from_message(const proto::TagQueryTagsCommonPropOut& msg, TagQueryTagsCommonPropOutInfo& rec) {
    rec.prop_mask = 0;
    if (msg.has_prop_mask()) rec.prop_mask = msg.prop_mask();
    const auto& members = msg.member();
    rec.member.resize(static_cast<size_t>(members.size()));
    for (int i = 0; i < members.size(); ++i)
        from_message(members.Get(i), rec.member[static_cast<size_t>(i)]);
}
