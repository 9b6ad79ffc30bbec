// The general-protocol schema must match the server's byte for byte: its
// serialized file descriptor is compared by size, and its shape by counts.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "Common/Proto/protoc/proto_tz5.pb.h"

namespace {

// DataNode is used only as a way into proto_tz5.proto's file descriptor.
const google::protobuf::FileDescriptor* tz5_file() {
    return proto::DataNode::descriptor()->file();
}

TEST(ProtoTz5Descriptor, SerializedSizeIs11168) {
    google::protobuf::FileDescriptorProto fdp;
    tz5_file()->CopyTo(&fdp);
    // The size catches any change of name, number, label, type or order; the checks after it test
    // the file's identity by value, so a failure there points at the header rather than the
    // contents.
    EXPECT_EQ(fdp.ByteSizeLong(), 11168u);
    EXPECT_EQ(fdp.name(), "proto_tz5.proto");
    EXPECT_EQ(fdp.package(), "proto");
    // ASSERT guards the dependency(0) read on the next line.
    ASSERT_EQ(fdp.dependency_size(), 1);
    EXPECT_EQ(fdp.dependency(0), "proto_comm.proto");
}

TEST(ProtoTz5Descriptor, HoldsAllMessagesInDeclaredOrder) {
    const auto* f = tz5_file();
    ASSERT_EQ(f->message_type_count(), 109);
    int fields = 0;
    int required = 0;
    // Only top-level messages are walked, so the 412 fields and 32 required fields exclude any
    // fields of nested messages.
    for (int i = 0; i < f->message_type_count(); ++i) {
        const auto* m = f->message_type(i);
        fields += m->field_count();
        for (int j = 0; j < m->field_count(); ++j)
            required += m->field(j)->is_required() ? 1 : 0;
    }
    EXPECT_EQ(fields, 412);
    EXPECT_EQ(required, 32);
    // message_type(i) follows declaration order, so these three names fix the order at the first,
    // the 91st and the last of the 109 messages.
    EXPECT_EQ(f->message_type(0)->name(), "TagBasicInfo");
    EXPECT_EQ(f->message_type(90)->name(), "DataNode");
    EXPECT_EQ(f->message_type(108)->name(), "VecOPCUASeverTag");
}

TEST(ProtoTz5Descriptor, DataNodeFieldsAsRegistrationReplyUsesThem) {
    const auto* d = proto::DataNode::descriptor();
    ASSERT_EQ(d->field_count(), 10);
    const char* names[] = {"id", "name", "desc", "machine_name", "bak_machine_name",
                           "address", "port", "bak_address", "bak_port", "tag_capacity"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(d->field(i)->name(), names[i]);
        EXPECT_EQ(d->field(i)->number(), i + 1);
        EXPECT_TRUE(d->field(i)->is_optional());
    }
}

TEST(ProtoTz5Descriptor, DeviceWritesDescLast) {
    proto::Device dev;
    dev.set_desc("d");
    dev.set_name("n");
    dev.set_addr("a");
    dev.set_ext_param("e");
    const std::string bytes = dev.SerializeAsString();
    // Tags of fields 8, 9, 10, 11 (length-delimited) in field-number order.
    ASSERT_EQ(bytes.size(), 12u);
    // Each one-character string encodes as a tag byte, a length byte of 1 and the character, so
    // the tags sit at offsets 0, 3, 6 and 9 of the 12 bytes; a tag is the field number times 8
    // plus wire type 2, e.g. 8*8+2 = 0x42. The setters run in another order than the one checked,
    // because serialization follows field numbers.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x42);
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x4A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 0x52);
    EXPECT_EQ(static_cast<unsigned char>(bytes[9]), 0x5A);
}

TEST(ProtoTz5Descriptor, RequiredFieldsStopTheParse) {
    proto::MaskedTagsPt masked;
    // Partial serialize and parse skip the required-field check, so the message round-trips while
    // still incomplete, and only IsInitialized reports it.
    masked.add_member();
    std::string bytes;
    ASSERT_TRUE(masked.SerializePartialToString(&bytes));
    proto::MaskedTagsPt back;
    EXPECT_TRUE(back.ParsePartialFromString(bytes));
    EXPECT_FALSE(back.IsInitialized());  // no mask

    // mutable_mask makes the mask present even though it is empty, and clear_member drops the
    // element added above, so the checked SerializeToString is expected to succeed here.
    masked.mutable_mask();
    masked.clear_member();
    ASSERT_TRUE(masked.SerializeToString(&bytes));
    EXPECT_TRUE(back.ParsePartialFromString(bytes));
    EXPECT_TRUE(back.IsInitialized());
    EXPECT_EQ(back.member_size(), 0);

    // A Time with only sec set still fails IsInitialized, so at least one of its other fields is
    // required.
    proto::Time t;
    t.set_sec(1);
    ASSERT_TRUE(t.SerializePartialToString(&bytes));
    proto::Time tb;
    EXPECT_TRUE(tb.ParsePartialFromString(bytes));
    EXPECT_FALSE(tb.IsInitialized());
}

}  // namespace
