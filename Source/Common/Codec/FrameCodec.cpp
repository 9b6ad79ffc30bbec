// The non-template members of the frame encoder and decoder families.
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"

#include "Common/Proto/protoc/proto_comm.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <vector>

void encode_header_reply(int32_t proto_class, int32_t cmd, int32_t val, Bytes& out) {
    // body_size 0 in the Header is what marks the frame as header-only.
    encode_header_frame(FrameHeader{proto_class, cmd, val, 0}, out);
}

void encode_raw_body_frame(int32_t proto_class, int32_t cmd, int32_t val, const Bytes& body,
                           Bytes& out) {
    encode_raw_frame(FrameHeader{proto_class, cmd, val, 0}, body.data(), body.size(), out);
}

void encode_uint32_reply(int32_t proto_class, int32_t cmd, int32_t error, uint32_t value,
                         Bytes& out) {
    // A non-zero error sends no body and carries the error in val; value is then dropped.
    if (error != 0) {
        encode_header_reply(proto_class, cmd, error, out);
    } else {
        // Success always travels with val 0, and the value only in the body.
        encode_body_frame<proto::SingleUint32>(proto_class, cmd, 0, value, out);
    }
}

namespace codec_detail {

namespace {

// Every list message has one field, `member` = 1, a repeated message.
bool is_list_message(const google::protobuf::Descriptor& d) {
    // The shape is read from the descriptor alone, so every list message qualifies without code of
    // its own; a scalar or non-repeated field 1 does not count.
    return d.field_count() == 1 && d.field(0)->number() == 1 && d.field(0)->is_repeated() &&
           d.field(0)->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
}

}  // namespace

// Walks every present message field, singular and repeated, at any depth; scalar fields are
// skipped because they cannot hold a list.
bool lists_well_typed(const google::protobuf::Message& body) {
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Reflection& r = *body.GetReflection();
    if (is_list_message(*body.GetDescriptor())) {
        // A member sent with a non-message wire type, such as a varint, is kept in the unknown set
        // and leaves member empty; that case is rejected here.
        const google::protobuf::UnknownFieldSet& unknown = r.GetUnknownFields(body);
        for (int i = 0; i < unknown.field_count(); ++i)
            if (unknown.field(i).number() == 1) return false;
    }
    std::vector<const FieldDescriptor*> fields;
    // ListFields returns only set fields, so absent submessages and empty repeated fields are not
    // visited.
    r.ListFields(body, &fields);
    for (const FieldDescriptor* f : fields) {
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (!f->is_repeated()) {
            if (!lists_well_typed(r.GetMessage(body, f))) return false;
            continue;
        }
        const int n = r.FieldSize(body, f);
        for (int i = 0; i < n; ++i)
            if (!lists_well_typed(r.GetRepeatedMessage(body, f, i))) return false;
    }
    return true;
}

uint32_t parse_checked_body(const FrameView& view, google::protobuf::Message& body) {
    if (const uint32_t rc = parse_frame_body(view, body)) return rc;
    // The list check runs only on a body that parsed, and reports the same ERR_REPLY_PARSE as a
    // parse failure.
    return lists_well_typed(body) ? 0 : ERR_REPLY_PARSE;
}

uint32_t open_frame(const uint8_t* frame, uint32_t len, int32_t& val, FrameView& view) {
    // Reset first, so every failure before the Header parses leaves val 0.
    val = 0;
    if (const uint32_t rc = decode_frame(frame, len, kGeneralMinFrame, &view)) return rc;
    val = view.header.val;
    return 0;
}

}  // namespace codec_detail

uint32_t decode_header_frame(const uint8_t* frame, uint32_t len, FrameHeader& out) {
    FrameView view;
    const uint32_t rc = decode_frame(frame, len, kGeneralMinFrame, &view);
    out = view.header;  // all 0 unless the Header parsed
    return rc;
}

uint32_t decode_header_reply(const uint8_t* frame, uint32_t len) {
    FrameHeader header;
    const uint32_t rc = decode_header_frame(frame, len, header);
    // The server's val is returned bit for bit: a result code of -1 comes back as 4294967295.
    return rc != 0 ? rc : static_cast<uint32_t>(header.val);
}

uint32_t decode_raw_body_frame(const uint8_t* frame, uint32_t len, int32_t& val, Bytes& out) {
    FrameView view;
    if (const uint32_t rc = codec_detail::open_frame(frame, len, val, view)) return rc;
    // No body means an empty payload, not an error.
    if (!view.has_body()) {
        out.clear();
        return 0;
    }
    // The raw body takes its length from body_size; bytes after it are ignored.
    const size_t size = static_cast<size_t>(view.header.body_size);
    // Checked against the bytes that follow the Header: body_size 10 with 6 bytes after it fails
    // here with out untouched, and a negative body_size cast to size_t becomes huge and fails the
    // same check.
    if (size > view.body_len) return ERR_REPLY_TOO_SHORT;
    out.assign(view.body, view.body + size);
    return 0;
}
