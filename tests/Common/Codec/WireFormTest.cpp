// The direct encoders against the message path: for every record with a wire form the
// frame written straight from the record must be, byte for byte, the frame that
// to_message and protobuf's serialization give. Built twice: with the OS code-page
// layer (texts cross as they are) and with FakeLangConv (texts change or fail).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Codec/Converters.h"
#include "Common/Codec/WireForm.h"
#include "RecordSamples.h"

// The suite's name tells the two builds apart.
#ifndef TZ_WIRE_SUITE
#define TZ_WIRE_SUITE WireForm
#endif

namespace {

constexpr FrameHeader kHeader{0, 150, 7, 0};

template <class M, class R>
Bytes via_message(const R& rec) {
    M msg;
    to_message(rec, msg);
    Bytes f;
    EXPECT_TRUE(encode_frame(kHeader, &msg, f));
    return f;
}

template <class R>
Bytes direct(const R& rec) {
    Bytes f;
    EXPECT_TRUE(encode_wire_body_frame(kHeader, rec, f));
    return f;
}

template <class VecM, class R>
Bytes list_via_message(const std::vector<R>& in) {
    VecM msg;
    for (const R& e : in) to_message(e, *msg.add_member());
    Bytes f;
    EXPECT_TRUE(encode_frame(kHeader, &msg, f));
    return f;
}

template <class VecM, class R>
Bytes list_direct(const std::vector<R>& in) {
    Bytes f;
    EXPECT_TRUE(encode_wire_list_frame(kHeader, WireFields<VecM>::member, in, f));
    return f;
}

// Seeds 0, 1, 2 give every integer its type's maximum, minimum and a small value.
constexpr int kSeeds = 3;

TEST(TZ_WIRE_SUITE, EveryRecordGivesItsMessageBytes) {
#define TZ_WIRE_CHECK(R, M)                                                        \
    EXPECT_EQ(via_message<proto::M>(R{}), direct(R{})) << #R " default";           \
    for (int seed = 0; seed < kSeeds; ++seed) {                                    \
        R rec;                                                                     \
        samples::fill_sample(rec, seed);                                           \
        EXPECT_EQ(via_message<proto::M>(rec), direct(rec)) << #R " seed " << seed; \
    }
#define TZ_REC(R, M, family, ...) TZ_WIRE_CHECK_##family(R, M)
#define TZ_WIRE_CHECK_All TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Present TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Extern TZ_WIRE_CHECK
#define TZ_WIRE_CHECK_Props(R, M)
#define TZ_WIRE_CHECK_Custom(R, M)
#include "Common/Codec/Records.def"
#undef TZ_REC
}

// The masks pick the properties; comm and ext travel even when their mask is 0.
TEST(TZ_WIRE_SUITE, MaskedTagsGiveTheirMessageBytesUnderEveryMask) {
    const MaskInfo masks[] = {{0, 0},
                              {-1, -1},
                              {1, 0},
                              {0, int64_t{1} << 5},
                              {0x5555555555555555, 0x2AAAAAAAAAAAAAAA}};
#define TZ_WIRE_CHECK_MASKED(K)                                                           \
    for (const MaskInfo& mask : masks) {                                                  \
        for (int seed = 0; seed < kSeeds; ++seed) {                                       \
            MaskedTags##K##Info tags;                                                     \
            samples::fill_sample(tags, seed);                                             \
            tags.mask = mask;                                                             \
            EXPECT_EQ(via_message<proto::MaskedTags##K>(tags), direct(tags)) << #K;       \
            MaskedTagOne##K##Info one;                                                    \
            samples::fill_sample(one, seed);                                              \
            one.mask = mask;                                                              \
            EXPECT_EQ(via_message<proto::MaskedTagOne##K>(one), direct(one)) << #K;       \
            const std::vector<MaskedTagOne##K##Info> list{one, one};                      \
            EXPECT_EQ(list_via_message<proto::VecMaskedTagOne##K>(list),                  \
                      list_direct<proto::VecMaskedTagOne##K>(list)) << #K;                \
        }                                                                                 \
    }
    TZ_WIRE_CHECK_MASKED(Pt)
    TZ_WIRE_CHECK_MASKED(Am)
    TZ_WIRE_CHECK_MASKED(St)
    TZ_WIRE_CHECK_MASKED(Ca)
    TZ_WIRE_CHECK_MASKED(Spc)
    TZ_WIRE_CHECK_MASKED(Cloud)
    TZ_WIRE_CHECK_MASKED(BigData)
#undef TZ_WIRE_CHECK_MASKED
}

TEST(TZ_WIRE_SUITE, ListsGiveTheirMessageBytes) {
    std::vector<CollectorInfo> collectors(3);
    for (int i = 0; i < 3; ++i) samples::fill_sample(collectors[static_cast<size_t>(i)], i);
    EXPECT_EQ(list_via_message<proto::VecCollector>(collectors),
              list_direct<proto::VecCollector>(collectors));
    const std::vector<uint32_t> ids = {0, 1, 0x80, 0xFFFFFFFF};
    EXPECT_EQ(list_via_message<proto::VecUint32>(ids), list_direct<proto::VecUint32>(ids));
    const std::vector<int32_t> values = {0, -1, INT32_MIN, INT32_MAX};
    EXPECT_EQ(list_via_message<proto::VecInt32>(values), list_direct<proto::VecInt32>(values));
    const std::vector<std::string> names = {"", "a", "plant.unit1"};
    EXPECT_EQ(list_via_message<proto::VecString>(names), list_direct<proto::VecString>(names));
    // No members: the frame is header-only.
    const std::vector<CollectorInfo> none;
    const Bytes empty = list_direct<proto::VecCollector>(none);
    EXPECT_EQ(list_via_message<proto::VecCollector>(none), empty);
    Bytes header_only;
    encode_header_frame(kHeader, header_only);
    EXPECT_EQ(header_only, empty);
}

// Texts that the conversion may cut, keep or change, and one long enough for the
// heap path of the conversion.
TEST(TZ_WIRE_SUITE, TextsCrossAsTheirConversionGives) {
    const std::string texts[] = {std::string(),
                                 std::string("ab\0cd", 5),
                                 std::string("\xFF\0cd", 4),
                                 "\xC3",
                                 "no!",
                                 "Stra\xC3\x9F" "e",
                                 std::string(3000, 'x')};
    for (const std::string& text : texts) {
        SecGroupInfo group;
        group.name = text;
        group.desc = text + "d";
        EXPECT_EQ(via_message<proto::SecGroup>(group), direct(group));

        MaskedTagOnePtInfo one;
        one.mask = {-1, -1};
        one.nodename = text;
        one.tag.comm.tag_name = text;
        one.tag.comm.imv_param = text;  // unconverted
        one.tag.ext.device_name = text;
        EXPECT_EQ(via_message<proto::MaskedTagOnePt>(one), direct(one));

        const std::vector<std::string> list = {text, text};
        EXPECT_EQ(list_via_message<proto::VecString>(list), list_direct<proto::VecString>(list));
    }
}

}  // namespace
