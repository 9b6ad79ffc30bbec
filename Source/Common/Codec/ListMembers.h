// How the members of a list message are converted. Each member goes through its own
// message's `to_message` / `from_message`; a list whose members use other converters
// specialises VecMember.
#pragma once

#include "Common/Codec/Converters.h"

namespace codec_detail {

template <class VecMsg>
struct VecMember {
    // The members are their own message's converters, so their wire form may stand in.
    static constexpr bool kOwnConverter = true;
    template <class Elem, class Member>
    static void to(const Elem& elem, Member& member) { to_message(elem, member); }
    template <class Member, class Elem>
    static void from(const Member& member, Elem& elem) { from_message(member, elem); }
};

// Members of proto::VecTagsCommonPropOut carry four properties only.
template <>
struct VecMember<proto::VecTagsCommonPropOut> {
    static constexpr bool kOwnConverter = false;
    static void to(const CommTagPropInfo& elem, proto::CommTagProp& member) {
        to_message_common_prop_out(elem, member);
    }
    static void from(const proto::CommTagProp& member, CommTagPropInfo& elem) {
        from_message_common_prop_out(member, elem);
    }
};

}  // namespace codec_detail
