// The structures as the kernel receives them, read back byte by byte at their documented
// offsets: one record of each kind, plus a trust and a resource group.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/KernelFixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Adds one tag of each kind, plus a trust and a resource group through SyncSecurity, then reads
// back the bytes the kernel recorded for each call and checks every field at a fixed offset. at
// copies a value out with memcpy, so a read at any offset needs no alignment. text_at reads a
// fixed-size text field up to its first zero byte, and expect_zero asserts gaps and tail bytes.
// Every tag structure opens with the same 170-byte common block, checked by expect_common. The
// point struct sent with a kind batch is exactly those 170 bytes plus two zero bytes.
template <class T>
T at(const Bytes& b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// strnlen caps the length at size, so a field filled to its last byte yields at most size
// characters, and nothing past the field is read.
std::string text_at(const Bytes& b, size_t off, size_t size) {
    return std::string(reinterpret_cast<const char*>(b.data() + off), strnlen(reinterpret_cast<const char*>(b.data() + off), size));
}

// Checks bytes [off, off+n). b.at throws std::out_of_range for a range past the end, which fails
// the test instead of reading beyond the buffer.
void expect_zero(const Bytes& b, size_t off, size_t n) {
    for (size_t i = off; i < off + n; ++i) EXPECT_EQ(0, b.at(i)) << "byte " << i;
}

// The 170 common bytes, from sample_common(id, tag_class).
void expect_common(const Bytes& b, uint32_t id, uint8_t tag_class) {
    // The fields read here are: the name in 0 to 127, byte 128, a float at 132 and an int at 136,
    // bytes 140 and 141, u32 values at 144 and 148, the tag id at 152, bytes 156 and 157, floats
    // at 160 and 164, tag_class at 168, and a zero at 169. The expected values are the ones
    // sample_common fills in.
    EXPECT_EQ("tag." + std::to_string(id), text_at(b, 0, 128));
    // The zero check starts right after the name text, so any stray byte before offset 128 fails.
    expect_zero(b, 0 + ("tag." + std::to_string(id)).size(), 128 - ("tag." + std::to_string(id)).size());
    EXPECT_EQ(1, b[128]);
    expect_zero(b, 129, 3);
    EXPECT_EQ(0.5f, at<float>(b, 132));
    EXPECT_EQ(600, at<int32_t>(b, 136));
    EXPECT_EQ(2, b[140]);
    EXPECT_EQ(3, b[141]);
    expect_zero(b, 142, 2);
    EXPECT_EQ(12u, at<uint32_t>(b, 144));
    EXPECT_EQ(11u, at<uint32_t>(b, 148));
    EXPECT_EQ(id, at<uint32_t>(b, 152));
    EXPECT_EQ(4, b[156]);
    EXPECT_EQ(1, b[157]);
    expect_zero(b, 158, 2);
    EXPECT_EQ(250.0f, at<float>(b, 160));
    EXPECT_EQ(-10.0f, at<float>(b, 164));
    EXPECT_EQ(tag_class, b[168]);
    EXPECT_EQ(0, b[169]);
}

using KernelBytes = KernelTest;

TEST_F(KernelBytes, PointTag) {
    std::vector<SyncPtTagRecord> done;
    uint32_t last = 0;
    auto r = sample_pt(1);
    // A 200-character name must arrive as 127 characters with a zero at 127, the last byte of the
    // 128-byte field.
    r.comm.tag_name = std::string(200, 'n');
    // comp_type is written as the single byte at 140, so 300 arrives as 300 - 256 = 44.
    r.comm.comp_type = 300;
    ASSERT_EQ(0u, mgr_.Add_Pt_Tags({r, sample_pt(2)}, done, last));
    const auto call = kernel_.calls_of(DnOp::PtAddTags).at(0);
    ASSERT_EQ(2u, call.structs.size());
    const Bytes& a = call.structs[0];
    ASSERT_EQ(172u, a.size());
    EXPECT_EQ(std::string(127, 'n'), text_at(a, 0, 128));
    EXPECT_EQ(0, a[127]);
    EXPECT_EQ(44, a[140]);  // low 8 bits of 300
    // The second struct of the same batch is an unaltered sample with tag_class 0. Its two bytes
    // after the common block are zero, which makes the point struct 172 bytes.
    expect_common(call.structs[1], 2, 0);
    expect_zero(call.structs[1], 170, 2);
}

// The point part sent with a kind's batch is the kind structure's first 170 bytes.
void expect_point_part(const Bytes& pt, const Bytes& kind) {
    ASSERT_EQ(172u, pt.size());
    EXPECT_TRUE(std::equal(pt.begin(), pt.begin() + 170, kind.begin()));
    expect_zero(pt, 170, 2);
}

TEST_F(KernelBytes, StatisticsTag) {
    std::vector<SyncStTagRecord> done;
    uint32_t last = 0;
    ASSERT_EQ(0u, mgr_.Add_St_Tags({sample_st(3)}, done, last));
    const Bytes b = kernel_.calls_of(DnOp::StAddTagV2).at(0).structs.at(0);
    // The struct is 528 bytes: the common block, then kind fields from 170. Zero runs fill gaps,
    // for example 465 to 471 up to the 8-byte boundary at 472 where the first double sits, and 522
    // to 527 close the struct.
    ASSERT_EQ(528u, b.size());
    expect_common(b, 3, 2);
    expect_point_part(kernel_.calls_of(DnOp::PtAddTags).at(0).structs.at(0), b);
    EXPECT_EQ("src.st", text_at(b, 170, 128));
    EXPECT_EQ(1, b[298]);
    EXPECT_EQ(0, b[299]);
    EXPECT_EQ(20260101, at<int32_t>(b, 300));
    EXPECT_EQ(2, b[304]);
    expect_zero(b, 305, 3);
    EXPECT_EQ(60, at<int32_t>(b, 308));
    EXPECT_EQ(5, at<int32_t>(b, 312));
    EXPECT_EQ(6, at<int32_t>(b, 316));
    EXPECT_EQ(1, b[320]);
    EXPECT_EQ(28, b[321]);
    EXPECT_EQ(1, b[322]);
    EXPECT_EQ(7, at<int32_t>(b, 324));
    EXPECT_EQ(8, at<int32_t>(b, 328));
    EXPECT_EQ(0.75f, at<float>(b, 332));
    EXPECT_EQ("x > 1", text_at(b, 336, 128));
    EXPECT_EQ(1, b[464]);
    expect_zero(b, 465, 7);
    EXPECT_EQ(1.5, at<double>(b, 472));
    EXPECT_EQ(2.5, at<double>(b, 480));
    EXPECT_EQ(3, b[488]);
    EXPECT_EQ(9, at<int32_t>(b, 492));
    EXPECT_EQ(10, at<int32_t>(b, 496));
    EXPECT_EQ(1, b[500]);
    EXPECT_EQ(3.25, at<double>(b, 504));
    EXPECT_EQ(2, b[512]);
    EXPECT_EQ(30, at<int32_t>(b, 516));
    EXPECT_EQ(1, b[520]);
    EXPECT_EQ(1, b[521]);
    expect_zero(b, 522, 6);
}

TEST_F(KernelBytes, CalculationTag) {
    std::vector<SyncCaTagRecord> done;
    uint32_t last = 0;
    auto r = sample_ca(4);
    // A 300-character expression fills the 256-byte field from 176 to 431 with 255 characters and
    // a zero at 431.
    r.ext.calc_expr = std::string(300, 'e');
    ASSERT_EQ(0u, mgr_.Add_Ca_Tags({r}, done, last));
    const Bytes b = kernel_.calls_of(DnOp::CaAddTag).at(0).structs.at(0);
    ASSERT_EQ(576u, b.size());
    expect_common(b, 4, 3);
    expect_point_part(kernel_.calls_of(DnOp::PtAddTags).at(0).structs.at(0), b);
    EXPECT_EQ(1, b[170]);
    EXPECT_EQ(0, b[171]);
    EXPECT_EQ(15, at<int32_t>(b, 172));
    EXPECT_EQ(std::string(255, 'e'), text_at(b, 176, 256));
    EXPECT_EQ(0, b[431]);
    EXPECT_EQ(1, b[432]);
    EXPECT_EQ(100, at<int32_t>(b, 436));
    EXPECT_EQ(200, at<int32_t>(b, 440));
    EXPECT_EQ(1, b[444]);
    // The source name starts at 445, straight after the single byte at 444, and the bytes 573 to
    // 575 close the struct at 576.
    EXPECT_EQ("src.ca", text_at(b, 445, 128));
    expect_zero(b, 573, 3);
}

TEST_F(KernelBytes, AlarmTag) {
    std::vector<SyncAmTagRecord> done;
    uint32_t last = 0;
    ASSERT_EQ(0u, mgr_.Add_Am_Tags({sample_am(5)}, done, last));
    const Bytes b = kernel_.calls_of(DnOp::AmAddTag).at(0).structs.at(0);
    ASSERT_EQ(1216u, b.size());
    expect_common(b, 5, 1);
    expect_point_part(kernel_.calls_of(DnOp::PtAddTags).at(0).structs.at(0), b);
    // Eight 128-byte texts run back to back from 170 to 1193. The two zero bytes after them bring
    // the u32 at 1196 to a 4-byte boundary.
    const char* texts[] = {"HI", "LO", "HIHI", "LOLO", "a1", "a2", "a3", "a4"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(texts[i], text_at(b, 170 + 128 * i, 128));
    expect_zero(b, 1194, 2);
    EXPECT_EQ(77u, at<uint32_t>(b, 1196));
    EXPECT_EQ(5u, at<uint32_t>(b, 1200));
    EXPECT_EQ(1, b[1204]);
    expect_zero(b, 1205, 3);
    EXPECT_EQ(3, at<int32_t>(b, 1208));
    EXPECT_EQ(0.25f, at<float>(b, 1212));
}

TEST_F(KernelBytes, SpcTag) {
    std::vector<SyncSpcTagRecord> done;
    uint32_t last = 0;
    ASSERT_EQ(0u, mgr_.Add_Spc_Am_Tags({sample_spc(6)}, done, last));
    const Bytes b = kernel_.calls_of(DnOp::SpcAddTag).at(0).structs.at(0);
    ASSERT_EQ(304u, b.size());
    expect_common(b, 6, 4);
    expect_point_part(kernel_.calls_of(DnOp::PtAddTags).at(0).structs.at(0), b);
    expect_zero(b, 170, 2);
    EXPECT_EQ(78u, at<uint32_t>(b, 172));
    EXPECT_EQ(6u, at<uint32_t>(b, 176));
    EXPECT_EQ(2, b[180]);
    EXPECT_EQ(1, b[181]);
    EXPECT_EQ(5, at<int32_t>(b, 184));
    EXPECT_EQ(10, at<int32_t>(b, 188));
    EXPECT_EQ(1, b[192]);
    // Six u32 values at 196, 200, and so on up to 216 hold 1 to 6 in order. The zero bytes at 220
    // to 223 come before the double at 224.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(i + 1, at<uint32_t>(b, 196 + 4 * i));
    expect_zero(b, 220, 4);
    EXPECT_EQ(9.5, at<double>(b, 224));
    EXPECT_EQ(5.5, at<double>(b, 232));
    EXPECT_EQ(1.5, at<double>(b, 240));
    EXPECT_EQ(1, b[248]);
    EXPECT_EQ(8, b[255]);
    EXPECT_EQ(11u, at<uint32_t>(b, 256));
    EXPECT_EQ(18u, at<uint32_t>(b, 284));
    EXPECT_EQ(25u, at<uint32_t>(b, 288));
    EXPECT_EQ(26u, at<uint32_t>(b, 292));
    EXPECT_EQ(1, b[296]);
    expect_zero(b, 297, 7);
}

TEST_F(KernelBytes, TrustAndResourceGroup) {
    ScData sets;
    // The trust record holds name, start, end, user id and record id. Its 20-character start text
    // overflows the 16-byte field.
    sets.vecTrust.push_back(SyncTrustRecord{"plant", "192.168.100.100.1234", "10.0.0.9", 3, 8});
    sets.vecResourceGroup.push_back(SyncResourceGroupRecord{9, std::string(40, 'r'), 2});
    ASSERT_EQ(0u, mgr_.SyncSecurity(sets));
    const Bytes t = kernel_.calls_of(DnOp::ScAddTrust).at(0).structs.at(0);
    ASSERT_EQ(104u, t.size());
    // The record id, 8, leads the kernel struct, and the user id, 3, closes it at offset 100.
    EXPECT_EQ(8u, at<uint32_t>(t, 0));
    EXPECT_EQ("plant", text_at(t, 4, 64));
    EXPECT_EQ("192.168.100.100", text_at(t, 68, 16));  // the first 15 of 20
    EXPECT_EQ(0, t[83]);
    EXPECT_EQ("10.0.0.9", text_at(t, 84, 16));
    EXPECT_EQ(3u, at<uint32_t>(t, 100));
    const Bytes g = kernel_.calls_of(DnOp::ScAddResourceGroup).at(0).structs.at(0);
    ASSERT_EQ(40u, g.size());
    // The 40-character name is cut to 31 characters plus a zero in a 32-byte field. Access type
    // and then id follow, the reverse of the record's order of id, name, access.
    EXPECT_EQ(std::string(31, 'r'), text_at(g, 0, 32));
    EXPECT_EQ(0, g[31]);
    EXPECT_EQ(2u, at<uint32_t>(g, 32));
    EXPECT_EQ(9u, at<uint32_t>(g, 36));
}

}  // namespace
