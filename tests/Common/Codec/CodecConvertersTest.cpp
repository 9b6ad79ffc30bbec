// Converters of the regular families and the irregular ones: round trips,
// what to_message marks present, what from_message copies, narrowing.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Common/Codec/Converters.h"
#include "RecordSamples.h"

namespace {

// Every singular field of the message is present after to_message.
void expect_all_present(const google::protobuf::Message& msg) {
    // Walks the descriptor's declared fields by reflection and checks presence on each singular
    // one; repeated fields are skipped because HasField does not answer for them, and a failure
    // names the field as Message.field.
    const auto* d = msg.GetDescriptor();
    const auto* refl = msg.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const auto* f = d->field(i);
        if (f->is_repeated()) continue;
        EXPECT_TRUE(refl->HasField(msg, f)) << d->name() << "." << f->name();
    }
}

// Serializes and parses into a fresh message, so the caller sees only what survives the wire
// encoding; EXPECT rather than ASSERT lets a failed step still return whatever was parsed.
template <class M>
M through_wire(const M& msg) {
    std::string bytes;
    EXPECT_TRUE(msg.SerializeToString(&bytes));
    M parsed;
    EXPECT_TRUE(parsed.ParseFromString(bytes));
    return parsed;
}

// Runs the record through to_message, the wire and from_message for seeds 0, 1 and 2, then repeats
// with a default-constructed record to check that defaults are written as present values and read
// back exactly.
template <class R, class M>
void expect_round_trip(const char* name) {
    SCOPED_TRACE(name);
    for (int seed = 0; seed < 3; ++seed) {
        R in;
        samples::fill_sample(in, seed);
        M msg;
        to_message(in, msg);
        const M parsed = through_wire(msg);
        R out;
        // The target starts from a different seed, so any field that from_message fails to
        // overwrite keeps a stale value and breaks the equality below.
        samples::fill_sample(out, seed + 1);  // leftovers must not survive
        from_message(parsed, out);
        EXPECT_TRUE(in == out) << "seed " << seed << ": " << msg.ShortDebugString();
    }
    const R def;
    M msg;
    to_message(def, msg);
    expect_all_present(msg);  // defaults travel as present values
    R out;
    // Seed 4 differs from every earlier seed, so reading the default message must actively reset
    // each field rather than leave it alone.
    samples::fill_sample(out, 4);
    from_message(through_wire(msg), out);
    EXPECT_TRUE(out == def) << msg.ShortDebugString();
}

// Records.def expands TZ_REC once per record with its family name; the All, Present and Extern
// families get the round trip, while Props and Custom expand to nothing here.
TEST(CodecConverters, EveryRegularRecordSurvivesTheRoundTrip) {
#define TZ_REC(R, M, family, ...) TZ_TRIP_##family(R, M)
#define TZ_TRIP_All(R, M) expect_round_trip<R, proto::M>(#R);
#define TZ_TRIP_Present TZ_TRIP_All
#define TZ_TRIP_Props(R, M)
#define TZ_TRIP_Custom(R, M)
#define TZ_TRIP_Extern TZ_TRIP_All
#include "Common/Codec/Records.def"
#undef TZ_REC
}

// An empty message: the all-fields family takes its zeros (also where the
// record's default differs), the present-only family keeps the defaults.
template <class R, class M, bool kAll>
void expect_empty_message_result(const char* name) {
    // The record is first filled with seed 2 and then read from an empty message; the result must
    // equal a default record, so every field has to be reset.
    SCOPED_TRACE(name);
    R out;
    samples::fill_sample(out, 2);
    from_message(M{}, out);
    R expected;
    // CollectorInfo defaults its type to -1 (asserted at the end of the next test), but an empty
    // message gives 0, so only for this record the expected value is adjusted.
    if constexpr (std::is_same_v<R, CollectorInfo>) expected.type = 0;
    EXPECT_TRUE(out == expected);
}

TEST(CodecConverters, EmptyMessageGivesZerosOrDefaultsByFamily) {
#define TZ_REC(R, M, family, ...) TZ_EMPTY_##family(R, M)
#define TZ_EMPTY_All(R, M) expect_empty_message_result<R, proto::M, true>(#R);
#define TZ_EMPTY_Present(R, M) expect_empty_message_result<R, proto::M, false>(#R);
#define TZ_EMPTY_Props(R, M)
#define TZ_EMPTY_Custom(R, M)
#define TZ_EMPTY_Extern TZ_EMPTY_All
#include "Common/Codec/Records.def"
#undef TZ_REC

    // Reading an empty Collector writes 0 over the record's default of -1, which shows the field
    // is taken even when it is absent.
    CollectorInfo c;
    from_message(proto::Collector{}, c);
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(CollectorInfo{}.type, -1);
}

// Two reads into the same record: the first leaves prop_mask at 0 because it is absent, and the
// second, with prop_mask set to -9, overwrites it.
TEST(CodecConverters, PresentFamilyTakesOnlyPresentFields) {
    TagQueryAllTagsPropInInfo all;
    proto::TagQueryAllTagsPropIn msg;
    msg.set_tag_class_mask(3);
    from_message(msg, all);
    EXPECT_EQ(all.tag_class_mask, 3);
    EXPECT_EQ(all.prop_mask, 0);
    msg.set_prop_mask(-9);
    from_message(msg, all);
    EXPECT_EQ(all.prop_mask, -9);

    // An absent nested message: all-fields converts an empty one, present-only skips.
    proto::ExSecItem ex;
    // The nested item is absent, yet the record's item is reset to a default SecItemInfo, which
    // clears the leftover name_own.
    ex.set_type(2);
    ExSecItemInfo exr;
    exr.item.name_own = "left over";
    from_message(ex, exr);
    EXPECT_EQ(exr.type, 2);
    EXPECT_TRUE(exr.item == SecItemInfo{});

    // Only error is set; the absent info message still yields a default TagBasicInfoRecord.
    proto::TagBasicInfoWithError with_error;
    with_error.set_error(7);
    TagBasicInfoWithErrorInfo wer;
    from_message(with_error, wer);
    EXPECT_EQ(wer.error, 7);
    EXPECT_TRUE(wer.info == TagBasicInfoRecord{});

    // The ds part is absent and is cleared, while the member list takes its single element from
    // the message.
    proto::DigitalSetFull full;
    full.add_member()->set_value(4);
    DigitalSetFullInfo fr;
    fr.ds.name = "left over";
    from_message(full, fr);
    EXPECT_TRUE(fr.ds.name.empty());
    ASSERT_EQ(fr.member.size(), 1u);
    EXPECT_EQ(fr.member[0].value, 4);
}

// An empty vector is still sent as a present wrapper message with zero members, so the receiver
// can tell an empty list apart from a missing field.
TEST(CodecConverters, ListFieldsArePresentEvenWhenEmpty) {
    proto::TagQueryTagsBasicInfoByNameIn by_name;
    to_message(TagQueryTagsBasicInfoByNameInInfo{}, by_name);
    EXPECT_TRUE(by_name.has_vec_name());
    EXPECT_EQ(by_name.vec_name().member_size(), 0);

    proto::TagQueryTagsCommonPropIn common;
    to_message(TagQueryTagsCommonPropInInfo{}, common);
    EXPECT_TRUE(common.has_vec_id());
    EXPECT_TRUE(common.has_tag_class_mask());
    EXPECT_TRUE(common.has_prop_mask());

    proto::TagQueryCondition cond;
    to_message(TagQueryConditionInfo{}, cond);
    EXPECT_TRUE(cond.has_vec_filter_item());
    EXPECT_TRUE(cond.has_mask());
    EXPECT_TRUE(cond.has_start_tagid());
}

// The record's list is resized from 5 to the message's 2, and each kept element is rebuilt, so the
// stale name at index 1 is cleared while its id becomes 2.
TEST(CodecConverters, ListsFollowTheMessageLength) {
    proto::DigitalSetFull full;
    for (int i = 0; i < 2; ++i) full.add_member()->set_id(static_cast<uint32_t>(i + 1));
    DigitalSetFullInfo rec;
    rec.member.resize(5);
    rec.member[1].name = "stale";
    from_message(full, rec);
    ASSERT_EQ(rec.member.size(), 2u);
    EXPECT_EQ(rec.member[1].id, 2u);
    EXPECT_TRUE(rec.member[1].name.empty());
}

// One narrowing case: the int32 written to the wire and the value expected in the record, held as
// int64 so that signed and unsigned record fields compare alike.
struct NarrowCase {
    const char* what;
    int32_t wire;
    int64_t expected;
};

TEST(CodecConverters, NarrowFieldsTakeTheLowBitsAndWidenBySign) {
    // The port keeps the low 16 bits as unsigned: -1 becomes 0xFFFF = 65535, and 70000 - 65536 =
    // 4464.
    const NarrowCase device_port[] = {{"port 65535", 65535, 65535}, {"port -1", -1, 65535},
                                      {"port 70000", 70000, 4464}};
    for (const auto& c : device_port) {
        proto::Device msg;
        msg.set_port(c.wire);
        DeviceInfo rec;
        from_message(msg, rec);
        EXPECT_EQ(rec.port, c.expected) << c.what;
    }
    proto::DataNode node;
    node.set_port(70000);
    node.set_bak_port(-1);
    DataNodeInfo node_rec;
    from_message(node, node_rec);
    EXPECT_EQ(node_rec.port, 4464);
    EXPECT_EQ(node_rec.bak_port, 65535);

    // Security keeps the low 8 bits as signed: 200 is 0xC8, which reads as -56, while -128 already
    // fits and is unchanged.
    const NarrowCase signed_cases[] = {{"security 200", 200, -56}, {"security -128", -128, -128}};
    for (const auto& c : signed_cases) {
        proto::SecItem msg;
        msg.set_security(c.wire);
        SecItemInfo rec;
        from_message(msg, rec);
        EXPECT_EQ(rec.security, c.expected) << c.what;
    }
    proto::Time t;
    t.set_sec(1);
    // msec keeps 16 signed bits: 40000 - 65536 = -25536.
    t.set_msec(40000);
    TimeInfo tr;
    from_message(t, tr);
    EXPECT_EQ(tr.msec, -25536);

    proto::CommTagProp prop;
    // Both fields keep the low 8 bits as unsigned: 0x1FF gives 0xFF, and -1 gives 0xFF = 255.
    prop.set_param1(0x1FF);
    prop.set_rec_access(-1);
    CommTagPropInfo pr;
    from_message(prop, pr);
    EXPECT_EQ(pr.param1, 0xFF);
    EXPECT_EQ(pr.rec_access, 0xFF);

    // Towards the wire: unsigned fields zero-extend, signed ones sign-extend.
    DeviceInfo dev;
    // Port 65535 must arrive as 65535 and not as -1, and try_time -2 must stay -2.
    dev.port = 65535;
    dev.try_time = -2;
    proto::Device dm;
    to_message(dev, dm);
    EXPECT_EQ(dm.port(), 65535);
    EXPECT_EQ(dm.try_time(), -2);
    SecItemInfo item;
    item.security = -128;
    proto::SecItem im;
    to_message(item, im);
    EXPECT_EQ(im.security(), -128);
}

// A negative int32 is written as a varint sign-extended to 64 bits, which takes ten bytes. A
// second message holding only parent_id is used for the size check, so no other field is counted;
// the converted message is then checked to read -1 back.
TEST(CodecConverters, NegativeInt32TakesTenBytesAndReadsBack) {
    SecResourceGroupInfo rg;
    rg.parent_id = -1;
    proto::SecResourceGroup msg;
    to_message(rg, msg);
    proto::SecResourceGroup only;
    only.set_parent_id(-1);
    EXPECT_EQ(only.ByteSizeLong(), 11u);  // tag byte + ten-byte varint
    SecResourceGroupInfo back;
    from_message(through_wire(msg), back);
    EXPECT_EQ(back.parent_id, -1);
}

// Plain values travel in one-field wrapper messages; the all-ones uint32 must survive intact.
TEST(CodecConverters, PlainValues) {
    proto::SingleUint32 u;
    to_message(uint32_t{0xFFFFFFFF}, u);
    uint32_t uv = 0;
    from_message(through_wire(u), uv);
    EXPECT_EQ(uv, 0xFFFFFFFFu);

    proto::SingleInt32 i;
    to_message(int32_t{-5}, i);
    int32_t iv = 0;
    from_message(through_wire(i), iv);
    EXPECT_EQ(iv, -5);

    proto::SingleString s;
    // An empty string is still marked present: one tag byte for the length-delimited field 1, then
    // a zero length byte.
    to_message(std::string(), s);
    EXPECT_TRUE(s.has_value());
    EXPECT_EQ(s.ByteSizeLong(), 2u);  // 0A 00
    std::string sv = "stale";
    from_message(s, sv);
    EXPECT_TRUE(sv.empty());
}

// ---- the rename request ----

TEST(CodecConverters, TagUpdateTagNamesKeepsNtagnumAndListLengths) {
    // ntagnum is sent as given (5) even though each list holds 3 names, so it is not derived from
    // the list lengths.
    TagUpdateTagNamesInInfo rec;
    rec.ntagnum = 5;
    rec.vec_oldtagnames = {"a", "b", "c"};
    rec.vec_newtagnames = {"x", "y", "z"};
    proto::TagUpdateTagNamesIn msg;
    to_message(rec, msg);
    EXPECT_EQ(msg.ntagnum(), 5);
    ASSERT_EQ(msg.vec_oldtagnames().member_size(), 3);
    ASSERT_EQ(msg.vec_newtagnames().member_size(), 3);
    EXPECT_EQ(msg.vec_newtagnames().member(2).value(), "z");

    TagUpdateTagNamesInInfo back;
    from_message(through_wire(msg), back);
    EXPECT_TRUE(back == rec);
}

// Each list is written over its own length, 3 and 1, with no padding or truncation to match the
// other list or ntagnum.
TEST(CodecConverters, TagUpdateTagNamesWalksEachListOverItsOwnLength) {
    TagUpdateTagNamesInInfo rec;
    rec.ntagnum = 3;
    rec.vec_oldtagnames = {"a", "b", "c"};
    rec.vec_newtagnames = {"x"};
    proto::TagUpdateTagNamesIn msg;
    to_message(rec, msg);
    EXPECT_EQ(msg.vec_oldtagnames().member_size(), 3);
    EXPECT_EQ(msg.vec_newtagnames().member_size(), 1);

    // A cleared list is still sent as a present wrapper with no members.
    rec.vec_oldtagnames.clear();
    rec.vec_newtagnames = {"x", "y"};
    to_message(rec, msg);
    EXPECT_TRUE(msg.has_vec_oldtagnames());
    EXPECT_EQ(msg.vec_oldtagnames().member_size(), 0);
    EXPECT_EQ(msg.vec_newtagnames().member_size(), 2);
}

// Only vec_newtagnames is set. The absent ntagnum reads as 0, the absent old-names list keeps the
// record's contents, and the present list replaces the old one entirely.
TEST(CodecConverters, TagUpdateTagNamesKeepsAListWhoseFieldIsAbsent) {
    TagUpdateTagNamesInInfo rec;
    rec.ntagnum = 9;
    rec.vec_oldtagnames = {"kept"};
    rec.vec_newtagnames = {"replaced", "too"};
    proto::TagUpdateTagNamesIn msg;
    msg.mutable_vec_newtagnames()->add_member()->set_value("new");
    from_message(msg, rec);
    EXPECT_EQ(rec.ntagnum, 0);
    EXPECT_EQ(rec.vec_oldtagnames, std::vector<std::string>{"kept"});
    EXPECT_EQ(rec.vec_newtagnames, std::vector<std::string>{"new"});
}

// ---- the two queries with a user name beside ----

TEST(CodecConverters, TagNumQueryAccessCarriesUserAndFilters) {
    // The user name and the filter list go side by side in one message; the target list starts
    // with 5 elements to show that it is resized to 2.
    std::vector<FilterItemInfo> filters(2);
    samples::fill_sample(filters, 1);
    proto::TagNumQueryAccess msg;
    to_message(std::string("operator"), filters, msg);
    EXPECT_EQ(msg.username(), "operator");
    EXPECT_EQ(msg.vec_filter_item().member_size(), 2);

    std::string user;
    std::vector<FilterItemInfo> back(5);
    from_message(through_wire(msg), user, back);
    EXPECT_EQ(user, "operator");
    EXPECT_EQ(back, filters);

    // An empty name and an empty filter list are both still marked present.
    to_message(std::string(), {}, msg);
    EXPECT_TRUE(msg.has_username());
    EXPECT_TRUE(msg.has_vec_filter_item());

    // With both fields absent, the name is cleared and the list is emptied rather than kept.
    proto::TagNumQueryAccess bare;  // neither field: an empty name, no filters
    user = "stale";
    from_message(bare, user, back);
    EXPECT_TRUE(user.empty());
    EXPECT_TRUE(back.empty());
}

TEST(CodecConverters, TagQueryTagsCondAccessInCarriesUserAndCondition) {
    // The user name and the condition share one message; every singular field must be present
    // after encoding.
    TagQueryTagsCondInInfo cond;
    samples::fill_sample(cond, 2);
    proto::TagQueryTagsCondAccessIn msg;
    to_message(std::string("eve"), cond, msg);
    expect_all_present(msg);

    TagQueryTagsCondInInfo back;
    std::string user;
    from_message(through_wire(msg), back, user);
    EXPECT_EQ(user, "eve");
    EXPECT_TRUE(back == cond);

    // Only the user name is set, so the absent condition resets the record to its defaults.
    proto::TagQueryTagsCondAccessIn only_user;
    only_user.set_username("u");
    from_message(only_user, back, user);
    EXPECT_EQ(user, "u");
    EXPECT_TRUE(back == TagQueryTagsCondInInfo{});
}

}  // namespace
