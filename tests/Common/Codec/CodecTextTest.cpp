// Which texts the converters pass through the codec charset, and how. The
// recording code-page layer of FakeLangConv.cpp stands in for the OS one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Common/Codec/CodecCharset.h"
#include "Common/Codec/Converters.h"
#include "FakeLangConv.h"

namespace {

// Texts that cross unconverted, by direction, as Message.field.
const std::set<std::string> kRawTowardsWire = {
    "CCClientInfo.client_ip", "CCClientInfo.mac",     "OPCUAServer.ext_param",
    "SecUser.pwd",            "SecTrust.ip_start",    "SecTrust.ip_end",
    "SecACRule.ip_start",     "SecACRule.ip_end",     "CommTagProp.imv_param",
    "CommTagProp.str_param1", "CommTagProp.str_param2", "AmTagExtProp.test1",
    "AmTagExtProp.test2",     "AmTagExtProp.test3",   "AmTagExtProp.test4",
    "AmTagExtProp.action1",   "AmTagExtProp.action2", "AmTagExtProp.action3",
    "AmTagExtProp.action4",   "BigDataTagProp.factory", "BigDataTagProp.area",
    "BigDataTagProp.equipment", "BigDataTagProp.send_mode"};
// This set lacks five keys of kRawTowardsWire: CommTagProp.imv_param, str_param1 and str_param2,
// and BigDataTagProp.factory and area. These texts stay raw only on the way to the wire and are
// converted when read back.
const std::set<std::string> kRawFromWire = {
    "CCClientInfo.client_ip", "CCClientInfo.mac",   "OPCUAServer.ext_param",
    "SecUser.pwd",            "SecTrust.ip_start",  "SecTrust.ip_end",
    "SecACRule.ip_start",     "SecACRule.ip_end",   "AmTagExtProp.test1",
    "AmTagExtProp.test2",     "AmTagExtProp.test3", "AmTagExtProp.test4",
    "AmTagExtProp.action1",   "AmTagExtProp.action2", "AmTagExtProp.action3",
    "AmTagExtProp.action4",   "BigDataTagProp.equipment", "BigDataTagProp.send_mode"};

// Props records encode through to_message_masked with mask -1, so every field is sent. All other
// families use plain to_message.
template <bool kMasked, class R, class M>
void convert_out(const R& r, M& m) {
    if constexpr (kMasked) {
        to_message_masked(-1, r, m);
    } else {
        to_message(r, m);
    }
}

template <bool kMasked, class R, class M, class Field>
void expect_text_field(Field field, const char* lower_name) {
    // The table names fields in lowercase. An ASSERT failure here returns from this helper only,
    // so the remaining fields of the test still run.
    const auto* fd = M::descriptor()->FindFieldByLowercaseName(lower_name);
    ASSERT_NE(fd, nullptr) << lower_name;
    // The key has the form "Message.field", which is the form used in both raw sets.
    const std::string key = M::descriptor()->name() + "." + fd->name();
    SCOPED_TRACE(key);

    R rec;
    // Through the fake layer, conversion towards the wire turns "abc" into "ABC" and conversion
    // back turns "ABC" into "abc". A field that keeps its case was passed raw.
    field(rec) = "abc";
    M msg;
    convert_out<kMasked>(rec, msg);
    EXPECT_EQ(msg.GetReflection()->GetString(msg, fd), kRawTowardsWire.count(key) ? "abc" : "ABC");

    M in;
    // Reflection sets the wire text, so one helper serves every message type.
    in.GetReflection()->SetString(&in, fd, "ABC");
    R out;
    from_message(in, out);
    EXPECT_EQ(field(out), kRawFromWire.count(key) ? "ABC" : "abc");
}

TEST(CodecText, EachTextFieldIsConvertedOrRawAsItsMessageRuleSays) {
// Text, Raw and RawOut fields run the same check, and the two sets decide the expected case.
// Numeric, nested-record, list and None kinds expand to nothing.
#define TZ_TEXT_Text(R, M, masked, n, mf)                                         \
    expect_text_field<masked, R, M>([](R& r) -> std::string& { return r.n; }, #mf);
#define TZ_TEXT_Raw TZ_TEXT_Text
#define TZ_TEXT_RawOut TZ_TEXT_Text
#define TZ_TEXT_Num(R, M, masked, n, mf)
#define TZ_TEXT_Rec TZ_TEXT_Num
#define TZ_TEXT_Recs TZ_TEXT_Num
#define TZ_TEXT_RecList TZ_TEXT_Num
#define TZ_TEXT_Texts TZ_TEXT_Num
#define TZ_TEXT_U32s TZ_TEXT_Num
#define TZ_TEXT_None TZ_TEXT_Num
// The variants with a default value or a presence bit reduce to the plain field form, because only
// the kind matters here.
#define TZ_F(T, n, mf, kind) TZ_TEXT_##kind(Rec_, Msg_, kMasked_, n, mf)
#define TZ_FD(T, n, mf, kind, value) TZ_F(T, n, mf, kind)
#define TZ_P(T, n, mf, kind, bit) TZ_F(T, n, mf, kind)
#define TZ_PD(T, n, mf, kind, bit, value) TZ_F(T, n, mf, kind)
// Each record expands into its own block with local aliases Rec_, Msg_ and kMasked_, which the
// field macros inside __VA_ARGS__ refer to. [[maybe_unused]] silences records that have no text
// field.
#define TZ_TEXT_REC(R, M, masked, ...)      \
    {                                       \
        using Rec_ [[maybe_unused]] = R;    \
        using Msg_ [[maybe_unused]] = proto::M; \
        [[maybe_unused]] constexpr bool kMasked_ = masked;\
        __VA_ARGS__                         \
    }
#define TZ_REC(R, M, family, ...) TZ_TEXT_REC_##family(R, M, __VA_ARGS__)
// All, Present and Extern rows encode unmasked and Props rows encode masked. Custom rows are left
// out of this table walk.
#define TZ_TEXT_REC_All(R, M, ...) TZ_TEXT_REC(R, M, false, __VA_ARGS__)
#define TZ_TEXT_REC_Present TZ_TEXT_REC_All
#define TZ_TEXT_REC_Props(R, M, ...) TZ_TEXT_REC(R, M, true, __VA_ARGS__)
#define TZ_TEXT_REC_Custom(R, M, ...)
#define TZ_TEXT_REC_Extern TZ_TEXT_REC_All
#include "Common/Codec/Records.def"
#undef TZ_REC
}

// Texts in lists and in the hand-shaped messages are converted member by member in both
// directions: "cd" goes out as "CD" and comes back as "cd".
TEST(CodecText, ListsAndSideTextsAreConverted) {
    TagQueryTagsBasicInfoByNameInInfo by_name;
    by_name.vec_name = {"ab", "cd"};
    proto::TagQueryTagsBasicInfoByNameIn bm;
    to_message(by_name, bm);
    EXPECT_EQ(bm.vec_name().member(1).value(), "CD");
    from_message(bm, by_name);
    EXPECT_EQ(by_name.vec_name[1], "cd");

    TagUpdateTagNamesInInfo rename;
    rename.vec_oldtagnames = {"old"};
    rename.vec_newtagnames = {"new"};
    proto::TagUpdateTagNamesIn rm;
    to_message(rename, rm);
    EXPECT_EQ(rm.vec_oldtagnames().member(0).value(), "OLD");
    EXPECT_EQ(rm.vec_newtagnames().member(0).value(), "NEW");

    proto::TagNumQueryAccess access;
    // The access message carries the user name with an empty filter list, and only the name is
    // checked.
    to_message(std::string("user"), {}, access);
    EXPECT_EQ(access.username(), "USER");
    std::string user;
    std::vector<FilterItemInfo> filters;
    from_message(access, user, filters);
    EXPECT_EQ(user, "user");

    proto::SingleString s;
    to_message(std::string("x"), s);
    EXPECT_EQ(s.value(), "X");
}

TEST(CodecText, NodeNameCrossesUnconverted) {
    MaskedTagOneAmInfo rec;
    rec.nodename = "node";
    rec.mask.first = 1;
    rec.tag.comm.tag_name = "tag";
    proto::MaskedTagOneAm msg;
    // nodename crosses raw in both directions, while the nested tag_name in the same message is
    // converted.
    to_message(rec, msg);
    EXPECT_EQ(msg.nodename(), "node");
    EXPECT_EQ(msg.tag().comm().tag_name(), "TAG");
    msg.set_nodename("NODE");
    from_message(msg, rec);
    EXPECT_EQ(rec.nodename, "NODE");
    EXPECT_EQ(rec.tag.comm.tag_name, "tag");
}

TEST(CodecText, EmptyTextNeedsNoCallAndStaysPresent) {
    // Clearing the counters leaves only this encode counted. The default SecGroupInfo has empty
    // name and desc, which need no conversion call but must still be set in the message.
    fake_lang::stats() = {};
    SecGroupInfo group;
    proto::SecGroup msg;
    to_message(group, msg);
    EXPECT_EQ(fake_lang::stats().calls, 0);
    EXPECT_TRUE(msg.has_name());
    EXPECT_TRUE(msg.has_desc());
}

TEST(CodecText, AFailedConversionKeepsTheText) {
    SecGroupInfo group;
    // The fake fails on any '!'. The codec then keeps the text as given, both when encoding and
    // when decoding.
    group.name = "no!";
    proto::SecGroup msg;
    to_message(group, msg);
    EXPECT_EQ(msg.name(), "no!");
    msg.set_desc("BAD!");
    from_message(msg, group);
    EXPECT_EQ(group.desc, "BAD!");
}

TEST(CodecText, TheCodecCharsetReachesTheOsLayer) {
    // The charset is process-wide and must still be 0 from the earlier tests. It is handed to the
    // OS layer unchanged in both directions.
    EXPECT_EQ(g_nCodecCharset.load(), 0);
    SecGroupInfo group;
    group.name = "n";
    proto::SecGroup msg;
    to_message(group, msg);
    EXPECT_EQ(fake_lang::stats().last_charset, 0);
    set_codec_charset(7);
    to_message(group, msg);
    EXPECT_EQ(fake_lang::stats().last_charset, 7);
    from_message(msg, group);
    EXPECT_EQ(fake_lang::stats().last_charset, 7);
    // Setting it back to 0 keeps later tests, which expect the initial charset, unaffected.
    set_codec_charset(0);
}

}  // namespace
