// Deterministic sample values for the codec tests and the golden-frame tool.
//
// A message is filled by reflection with values that depend only on the field: every
// record of the codec then has one well-known sample, made by `from_message` of the
// filled message. The Python cross-check fills its messages by the same rule, so both
// sides expect the same values:
//   int32  number * 3 % 120 + 1 (fits every narrowed record field); a field named
//          "error" is 0 (a non-zero error drops the properties beside it)
//   uint32 number + 1000;  int64 number + 100000, but -1 for the masks ("first",
//          "second" and every name ending in "mask"), so masked tags send everything
//   float  number + 0.5;  double number + 0.25;  bool true;  string "s" + number
//   message filled the same way;  repeated message two members
// Fields that the records do not hold are left out: test5 and action5 of AmTagExtProp,
// and every field of a VecTagsCommonPropOut member beyond tag_name, desc, tag_id and
// tag_type.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Common/Codec/FrameDecoders.h"

namespace codec_samples {

inline bool is_mask_name(const std::string& name) {
    return name == "first" || name == "second" ||
           (name.size() >= 4 && name.compare(name.size() - 4, 4, "mask") == 0);
}

inline bool held_by_record(const google::protobuf::FieldDescriptor& f, bool common_prop_out) {
    const std::string& owner = f.containing_type()->name();
    if (owner == "AmTagExtProp" && (f.name() == "test5" || f.name() == "action5")) return false;
    if (common_prop_out) {
        return f.name() == "tag_name" || f.name() == "desc" || f.name() == "tag_id" ||
               f.name() == "tag_type";
    }
    return true;
}

// When set, every float and double of a sample is a NaN (the fuzzer's seeds).
inline bool& nan_floats() {
    static bool on = false;
    return on;
}

// `common_prop_out`: the message is a member of proto::VecTagsCommonPropOut.
inline void fill_message(google::protobuf::Message& msg, bool common_prop_out = false) {
    using google::protobuf::FieldDescriptor;
    const auto* desc = msg.GetDescriptor();
    const auto* refl = msg.GetReflection();
    const bool members_are_props = desc->name() == "VecTagsCommonPropOut";
    for (int i = 0; i < desc->field_count(); ++i) {
        const FieldDescriptor* f = desc->field(i);
        if (!held_by_record(*f, common_prop_out)) continue;
        const int n = f->number();
        if (f->is_repeated()) {
            for (int k = 0; k < 2; ++k) fill_message(*refl->AddMessage(&msg, f), members_are_props);
            continue;
        }
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                refl->SetInt32(&msg, f, f->name() == "error" ? 0 : n * 3 % 120 + 1);
                break;
            case FieldDescriptor::CPPTYPE_UINT32: refl->SetUInt32(&msg, f, n + 1000); break;
            case FieldDescriptor::CPPTYPE_INT64:
                refl->SetInt64(&msg, f, is_mask_name(f->name()) ? -1 : n + 100000);
                break;
            case FieldDescriptor::CPPTYPE_FLOAT:
                refl->SetFloat(&msg, f, nan_floats() ? std::numeric_limits<float>::quiet_NaN() : n + 0.5f);
                break;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                refl->SetDouble(&msg, f, nan_floats() ? -std::numeric_limits<double>::quiet_NaN() : n + 0.25);
                break;
            case FieldDescriptor::CPPTYPE_BOOL: refl->SetBool(&msg, f, true); break;
            case FieldDescriptor::CPPTYPE_STRING: refl->SetString(&msg, f, "s" + std::to_string(n)); break;
            case FieldDescriptor::CPPTYPE_MESSAGE: fill_message(*refl->MutableMessage(&msg, f)); break;
            default: break;
        }
    }
}

// The sample of the native type T of message M.
template <class M, class T>
T sample() {
    M msg;
    fill_message(msg);
    T out{};
    from_message(msg, out);
    return out;
}

// The sample list of list message VecM: two members.
template <class VecM, class E>
std::vector<E> sample_list() {
    VecM msg;
    fill_message(msg);
    std::vector<E> out(static_cast<size_t>(msg.member_size()));
    for (int i = 0; i < msg.member_size(); ++i) {
        codec_detail::VecMember<VecM>::from(msg.member(i), out[static_cast<size_t>(i)]);
    }
    return out;
}

}  // namespace codec_samples
