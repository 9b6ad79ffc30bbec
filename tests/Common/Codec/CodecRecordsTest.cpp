// Records: defaults, reset, copy, field widths.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <type_traits>

#include "Common/Codec/Records.h"
#include "Common/Proto/protoc/proto_tz5.pb.h"
#include "RecordSamples.h"

namespace {

// Only a few records start away from zero. Archiving starts true in CommTagPropInfo and in every
// record that embeds it, CollectorInfo::type starts at -1, and SpcTagExtPropInfo::ctrl_chart_type
// starts at 13, which is also checked through SpcTagInfo and MaskedTagOneSpcInfo. The zero checks
// beside them pin the neighbouring fields, so an initializer moved onto the wrong member shows up.
TEST(CodecRecords, DefaultsAreZeroExceptThree) {
    const CommTagPropInfo comm;
    EXPECT_TRUE(comm.archiving);
    EXPECT_EQ(comm.tag_id, 0u);
    EXPECT_TRUE(comm.tag_name.empty());
    EXPECT_EQ(comm.reserved26, 0);
    EXPECT_TRUE(PtTagInfo{}.comm.archiving);
    EXPECT_TRUE(CommTagPropWithErrorInfo{}.prop.archiving);
    EXPECT_EQ(CommTagPropWithErrorInfo{}.error, 0);

    EXPECT_EQ(CollectorInfo{}.type, -1);
    EXPECT_EQ(SpcTagExtPropInfo{}.ctrl_chart_type, 13);
    EXPECT_EQ(SpcTagExtPropInfo{}.trigger_mode, 0);
    EXPECT_EQ(SpcTagInfo{}.ext.ctrl_chart_type, 13);
    EXPECT_EQ(MaskedTagOneSpcInfo{}.tag.ext.ctrl_chart_type, 13);

    EXPECT_EQ(TagBasicInfoWithErrorInfo{}.error, 0);
    EXPECT_EQ(CloudTagPropInfo{}.sync, 0u);
    EXPECT_EQ(BigDataTagPropInfo{}.sync, 0u);
    EXPECT_FALSE(StTagExtPropInfo{}.reset_flag);
}

// reset() after every field was moved away from its default gives a default
// record again, for every record of the table.
template <class R>
void expect_reset_restores_default(const char* name) {
    // The same template runs once per row of the table, so the trace names the record type in any
    // failure.
    SCOPED_TRACE(name);
    R r;
    samples::fill_sample(r, 1);
    // If the sample happened to equal the default record, a reset() that did nothing would still
    // pass, so the test first proves that the sample differs from the default.
    EXPECT_FALSE(r == R{}) << "sample equals the default record";
    r.reset();
    EXPECT_TRUE(r == R{});
}

TEST(CodecRecords, ResetRestoresDefaultsOfEveryRecord) {
// Each row of Records.def expands through its family name to the same check. A row added in any of
// the five families is covered without editing this test.
#define TZ_REC(R, M, family, ...) TZ_RESET_CHECK_##family(R)
#define TZ_RESET_CHECK_All(R) expect_reset_restores_default<R>(#R);
#define TZ_RESET_CHECK_Present TZ_RESET_CHECK_All
#define TZ_RESET_CHECK_Props TZ_RESET_CHECK_All
#define TZ_RESET_CHECK_Custom TZ_RESET_CHECK_All
#define TZ_RESET_CHECK_Extern TZ_RESET_CHECK_All
#include "Common/Codec/Records.def"
#undef TZ_REC
}

// Sample values alone cannot show that reset() brings back -1, 13 and true rather than zero. A
// reset that merely zeroed the record would fail here.
TEST(CodecRecords, ResetAfterChangeGivesNonZeroDefaults) {
    CollectorInfo c;
    c.type = 4;
    c.reset();
    EXPECT_EQ(c.type, -1);
    SpcTagInfo spc;
    spc.ext.ctrl_chart_type = 2;
    spc.comm.archiving = false;
    spc.reset();
    EXPECT_EQ(spc.ext.ctrl_chart_type, 13);
    EXPECT_TRUE(spc.comm.archiving);
    CloudTagPropInfo cloud;
    cloud.sync = 7;
    cloud.reset();
    EXPECT_EQ(cloud.sync, 0u);
}

TEST(CodecRecords, CopyIsDeepAndSelfAssignmentKeepsTheRecord) {
    CollectorInfo c;
    c.ry_status_tag_id = 55;
    c.name = "collector";
    // Copy construction and copy assignment must both carry the value over.
    const CollectorInfo constructed(c);
    CollectorInfo assigned;
    assigned = c;
    EXPECT_EQ(constructed.ry_status_tag_id, 55u);
    EXPECT_EQ(assigned.ry_status_tag_id, 55u);
    // Changing the source's name after the copy must not reach the copy, so each record owns its
    // own string.
    c.name[0] = 'X';
    EXPECT_EQ(assigned.name, "collector");

    MaskedTagsStInfo tags;
    samples::fill_sample(tags, 3);
    const MaskedTagsStInfo before = tags;
    MaskedTagsStInfo& alias = tags;
    // Assigning through a reference to the same object is self-assignment, and the record must
    // still compare equal to the copy taken before.
    tags = alias;
    EXPECT_TRUE(tags == before);
}

// The static_asserts fail at compile time, and SUCCEED only makes the test show as a pass in the
// run. The widths matter because the int32 samples are number * 3 % 120 + 1, which gives 1 to 120
// for field numbers of 1 and up. For example, field 45 gives 135 % 120 + 1 = 16, which fits even
// the int8_t security field.
TEST(CodecRecords, NarrowFieldsHaveTheirWidths) {
    static_assert(std::is_same_v<decltype(DeviceInfo::port), uint16_t>);
    static_assert(std::is_same_v<decltype(DeviceInfo::try_time), int16_t>);
    static_assert(std::is_same_v<decltype(TimeInfo::msec), int16_t>);
    static_assert(std::is_same_v<decltype(SecItemInfo::security), int8_t>);
    static_assert(std::is_same_v<decltype(CCClientInfoRecord::client_port), uint16_t>);
    static_assert(std::is_same_v<decltype(CommTagPropInfo::rec_access), uint8_t>);
    static_assert(std::is_same_v<decltype(CommTagPropInfo::tag_access), uint8_t>);
    static_assert(std::is_same_v<decltype(CommTagPropInfo::param5), uint8_t>);
    static_assert(std::is_same_v<decltype(PtTagExtPropInfo::instrument_address_type), uint8_t>);
    static_assert(std::is_same_v<decltype(StTagExtPropInfo::sample_month_end_day), uint8_t>);
    static_assert(std::is_same_v<decltype(CommTagPropInfo::archiving), bool>);
    static_assert(std::is_same_v<decltype(BigDataTagPropInfo::coefficient), float>);
    static_assert(std::is_same_v<decltype(StTagExtPropInfo::conversion), double>);
    static_assert(std::is_same_v<decltype(CCClientInfoRecord::socket), int64_t>);
    SUCCEED();
}

// Every message of the schema has a record, is a list of one, or is one of
// the few that the protocol carries without a record.
TEST(CodecRecords, EveryMessageHasItsRecord) {
    // Collects the message name M of every row of Records.def.
    std::set<std::string> with_record;
#define TZ_REC(R, M, family, ...) with_record.insert(#M);
#include "Common/Codec/Records.def"
#undef TZ_REC
    // Messages that the protocol carries without any record are skipped entirely.
    const std::set<std::string> without = {"CtStatusInfo", "CtStatusInfoWithError",
                                           "VecCtStatusInfoWithError", "TagNumQueryAccess",
                                           "TagQueryTagsCondAccessIn"};
    // Walks every top-level message of the .proto file that declares DataNode.
    const auto* file = proto::DataNode::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) {
        const auto* m = file->message_type(i);
        if (without.count(m->name()) != 0) continue;
        // A list message is one whose name has the prefix "Vec" (rfind at position 0 tests the
        // prefix) and whose only field is repeated. Its member must have a record of its own,
        // unless the member is declared in another file.
        if (m->name().rfind("Vec", 0) == 0 && m->field_count() == 1 && m->field(0)->is_repeated()) {
            const auto* member = m->field(0)->message_type();
            EXPECT_TRUE(with_record.count(member->name()) != 0 || member->file() != file)
                << m->name() << " lists a message without a record";
            continue;
        }
        // Every other message must have its own row in the table.
        EXPECT_TRUE(with_record.count(m->name()) != 0) << m->name() << " has no record";
    }
}

}  // namespace
