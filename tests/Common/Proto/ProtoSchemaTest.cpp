// The schemas are pinned by their serialized descriptors: any change to a name,
// number, label, type or order changes these sizes.
#include "Common/Proto/protoc/proto_comm.pb.h"
#include "Common/Proto/protoc/proto_sync.pb.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace {

// Builds the file's FileDescriptorProto with CopyTo and returns its encoded length, so the size
// covers everything CopyTo records and not only what these tests inspect by name.
size_t serialized_size(const google::protobuf::FileDescriptor* file) {
    google::protobuf::FileDescriptorProto fdp;
    file->CopyTo(&fdp);
    return fdp.ByteSizeLong();
}

// Sums fields over top-level messages only; message_type does not include nested message types,
// and enums add nothing, so the count depends on how the schema nests its messages.
int field_count(const google::protobuf::FileDescriptor* file) {
    int n = 0;
    for (int i = 0; i < file->message_type_count(); ++i) n += file->message_type(i)->field_count();
    return n;
}

TEST(ProtoSchema, CommFileDescriptorIsPinned) {
    // Any generated message's descriptor leads to its file; Header is used here only to reach
    // proto_comm.proto.
    const auto* file = proto::Header::descriptor()->file();
    EXPECT_EQ(file->name(), "proto_comm.proto");
    EXPECT_EQ(file->package(), "proto");
    // proto_comm.proto imports nothing, while proto_sync.proto and proto_tz5.proto each import it.
    EXPECT_EQ(file->dependency_count(), 0);
    EXPECT_EQ(file->message_type_count(), 8);
    EXPECT_EQ(field_count(file), 11);
    EXPECT_EQ(serialized_size(file), 371u);
}

TEST(ProtoSchema, SyncFileDescriptorIsPinned) {
    const auto* file = proto::VecResultItem::descriptor()->file();
    EXPECT_EQ(file->name(), "proto_sync.proto");
    // ASSERT rather than EXPECT so that dependency(0) below is never read when the count is zero.
    ASSERT_EQ(file->dependency_count(), 1);
    EXPECT_EQ(file->dependency(0)->name(), "proto_comm.proto");
    EXPECT_EQ(file->message_type_count(), 28);
    EXPECT_EQ(field_count(file), 172);
    EXPECT_EQ(serialized_size(file), 4343u);
}

TEST(ProtoSchema, DataNodeFieldsInOrder) {
    const auto* d = proto::DataNode::descriptor();
    EXPECT_EQ(d->file()->name(), "proto_tz5.proto");
    const char* names[] = {"id",      "name", "desc",        "machine_name", "bak_machine_name",
                           "address", "port", "bak_address", "bak_port",     "tag_capacity"};
    // ASSERT so the loop never reads field(i) past the end; field(i) follows declaration order, so
    // names[i] must carry number i + 1.
    ASSERT_EQ(d->field_count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(d->field(i)->name(), names[i]);
        EXPECT_EQ(d->field(i)->number(), i + 1);
        EXPECT_EQ(d->field(i)->label(), google::protobuf::FieldDescriptor::LABEL_OPTIONAL);
    }
}

TEST(ProtoSchema, TagIdRangeSpecifyIsUnpacked) {
    proto::TagIDRange range;
    range.add_vec_specify(1);
    range.add_vec_specify(2);
    // Two repeated values give four bytes, one tag byte and one value byte each; a packed encoding
    // would instead write a single tag, a length and then both values together.
    const std::string bytes = range.SerializeAsString();
    EXPECT_EQ(bytes, std::string("\x28\x01\x28\x02", 4));
}

}  // namespace
