#include "ConfigSync/ConfigSyncSvc/KernelTags.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

SyncTagCommonRecord sample_common() {
    SyncTagCommonRecord c;
    c.tag_name = "Plant.Unit1.Temp";
    c.archiving = 1;
    c.comp_dev = 0.5f;
    c.comp_max_time = 600;
    c.comp_type = 300;  // keeps its low 8 bits: 44
    c.rec_access = 3;
    c.rec_group_operate = 7;
    c.rec_group_own = 4294967295u;
    c.tag_id = 4294967295u;
    c.tag_type = 2;
    c.scan = 1;
    c.span = 100.0f;
    c.min_value = -40.0f;
    c.tag_class = 2;
    c.is_delete = 7;
    c.version = 99;  // has no place in the structures
    return c;
}

template <class K>
bool bytes_zero(const K& k, size_t from, size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(&k);
    for (size_t i = from; i < from + len; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(KernelTags, CommonFieldsAndBytesAtTheirOffsets) {
    SyncPtTagRecord rec{sample_common()};
    KernelPtTag k;
    std::memset(&k, 0xAB, sizeof k);  // stale bytes must not survive
    EXPECT_EQ(to_kernel_pt_tag(rec, KernelTagMode::Add, &k), 32759u);
    const auto* b = reinterpret_cast<const unsigned char*>(&k);
    EXPECT_STREQ(k.tag_name, "Plant.Unit1.Temp");
    EXPECT_TRUE(bytes_zero(k, 16, 112));
    EXPECT_EQ(b[128], 1);
    EXPECT_TRUE(bytes_zero(k, 129, 3));
    EXPECT_EQ(b[140], 44);
    EXPECT_EQ(b[141], 3);
    EXPECT_TRUE(bytes_zero(k, 142, 2));
    uint32_t id = 0;
    std::memcpy(&id, b + 152, 4);
    EXPECT_EQ(id, 4294967295u);
    EXPECT_EQ(b[169], 1);  // is_delete 7 -> 1
    EXPECT_TRUE(bytes_zero(k, 158, 2));
    EXPECT_TRUE(bytes_zero(k, 170, 2));
    float span = 0;
    std::memcpy(&span, b + 160, 4);
    EXPECT_EQ(span, 100.0f);
}

TEST(KernelTags, TextsAreCutAndTerminated) {
    SyncCaTagRecord rec{sample_common(), {}};
    rec.comm.tag_name = std::string(200, 'n');
    rec.ext.calc_expr = std::string(300, 'e');
    rec.ext.calc_source_tag_name = std::string("ab\0cd", 5);  // an inner zero ends the text
    KernelPtTag pt;
    KernelCaTag ca;
    to_kernel_ca_tag(rec, KernelTagMode::Add, &pt, &ca);
    EXPECT_EQ(std::string(ca.tag_name), std::string(127, 'n'));
    EXPECT_EQ(std::string(pt.tag_name), std::string(127, 'n'));
    EXPECT_EQ(std::string(ca.calc_expr), std::string(255, 'e'));
    EXPECT_EQ(ca.calc_expr[255], '\0');
    EXPECT_STREQ(ca.calc_source_tag_name, "ab");
    EXPECT_TRUE(bytes_zero(ca, 445 + 2, 128 - 2 + 3));

    SyncTrustRecord trust{std::string(80, 't'), "192.168.100.200x", "10.0.0.1", 5, 6};
    KernelTrust kt;
    fill_kernel_trust(trust, &kt);
    EXPECT_EQ(std::string(kt.name), std::string(63, 't'));
    EXPECT_STREQ(kt.start_ip, "192.168.100.200");
    EXPECT_EQ(kt.user_id, 5u);
    EXPECT_EQ(kt.id, 6u);
    SyncResourceGroupRecord rg{9, std::string(40, 'r'), 3};
    KernelResourceGroup krg;
    fill_kernel_resource_group(rg, &krg);
    EXPECT_EQ(std::string(krg.name), std::string(31, 'r'));
    EXPECT_EQ(krg.accesstype, 3u);
    EXPECT_EQ(krg.id, 9u);
}

TEST(KernelTags, MasksPerKindAndMode) {
    KernelPtTag pt;
    KernelAmTag am;
    KernelStTag st;
    KernelCaTag ca;
    KernelSpcTag spc;
    SyncAmTagRecord a{sample_common(), {}};
    SyncStTagRecord s{sample_common(), {}};
    SyncCaTagRecord c{sample_common(), {}};
    SyncSpcTagRecord p{sample_common(), {}};
    struct Case {
        KernelTagMode mode;
        uint64_t pt;
    } cases[] = {{KernelTagMode::Add, 32759}, {KernelTagMode::Modify, 4086}};
    for (const Case& tc : cases) {
        KernelTagMasks m = to_kernel_am_tag(a, tc.mode, &pt, &am);
        EXPECT_EQ(m.pt, tc.pt);
        EXPECT_EQ(m.ext, tc.pt | 0x1FFF0000ULL);
        m = to_kernel_st_tag(s, tc.mode, &pt, &st);
        EXPECT_EQ(m.pt, tc.pt);
        EXPECT_EQ(m.ext, tc.pt | 0x3FFFFFF0000ULL);
        m = to_kernel_ca_tag(c, tc.mode, &pt, &ca);
        EXPECT_EQ(m.pt, tc.pt);
        EXPECT_EQ(m.ext, tc.pt | 0xFF0000ULL);
        m = to_kernel_spc_tag(p, tc.mode, &pt, &spc);
        EXPECT_EQ(m.pt, tc.pt);
        EXPECT_EQ(m.ext, ~0ULL);
    }
    EXPECT_EQ(PT_MASK_RESTORE, 32247u);
}

TEST(KernelTags, PointPartMatchesKindStructureAndRepeatsExactly) {
    SyncAmTagRecord a{sample_common(), {}};
    a.ext.base.test1 = "HI";
    a.ext.action4 = "beep";
    a.ext.auto_ack = 257;
    a.ext.source_tag_id = 4294967295u;
    KernelPtTag pt1, pt2;
    KernelAmTag am1, am2;
    std::memset(&am2, 0x5A, sizeof am2);
    std::memset(&pt2, 0x5A, sizeof pt2);
    to_kernel_am_tag(a, KernelTagMode::Add, &pt1, &am1);
    to_kernel_am_tag(a, KernelTagMode::Add, &pt2, &am2);
    EXPECT_EQ(std::memcmp(&am1, &am2, sizeof am1), 0);
    EXPECT_EQ(std::memcmp(&pt1, &pt2, sizeof pt1), 0);
    EXPECT_EQ(std::memcmp(&pt1, &am1, 170), 0);
    EXPECT_TRUE(bytes_zero(pt1, 170, 2));
    EXPECT_EQ(am1.auto_ack, 1);
    EXPECT_TRUE(bytes_zero(am1, 1194, 2));
    EXPECT_TRUE(bytes_zero(am1, 1205, 3));
}

TEST(KernelTags, RoundTripBackGivesTheRecordWithoutUncarriedFields) {
    SyncSpcTagRecord p{sample_common(), {}};
    p.comm.comp_type = 44;
    p.comm.is_delete = 1;
    p.ext.source_tag_id = 12;
    p.ext.ctrl_chart_type = 3;
    p.ext.rule.ucl_value = 1.5;
    p.ext.rule.rule8 = 1;
    p.ext.rule.rule6n = 4294967295u;
    p.ext.rule.judge_continous = 1;
    p.ext.rule.time = 77;
    p.ext.rule.rule_id = 78;
    KernelSpcTag k;
    fill_kernel_spc_tag(p, &k);
    SyncSpcTagRecord back = from_kernel_spc_tag(k);
    EXPECT_EQ(back.comm.version, 0u);
    EXPECT_EQ(back.comm.tag_name, p.comm.tag_name);
    EXPECT_EQ(back.comm.tag_id, p.comm.tag_id);
    EXPECT_EQ(back.comm.comp_type, 44);
    EXPECT_EQ(back.comm.is_delete, 1u);
    EXPECT_EQ(back.ext.ctrl_chart_type, 3);
    EXPECT_EQ(back.ext.rule.ucl_value, 1.5);
    EXPECT_EQ(back.ext.rule.rule6n, 4294967295u);
    EXPECT_EQ(back.ext.rule.time, 0u);
    EXPECT_EQ(back.ext.rule.rule_id, 0u);

    SyncStTagRecord s{sample_common(), {}};
    s.ext.source_tag_name = "src";
    s.ext.filter_expr = "x>1";
    s.ext.conversion = 2.25;
    s.ext.use_bad_value = 1;
    KernelStTag ks;
    fill_kernel_st_tag(s, &ks);
    SyncStTagRecord sb = from_kernel_st_tag(ks);
    EXPECT_EQ(sb.ext.source_tag_name, "src");
    EXPECT_EQ(sb.ext.filter_expr, "x>1");
    EXPECT_EQ(sb.ext.conversion, 2.25);
    EXPECT_EQ(sb.ext.use_bad_value, 1);

    SyncAmTagRecord a{sample_common(), {}};
    a.ext.base.time = 5;
    a.ext.base.id = 6;
    a.ext.base.test3 = "LO";
    KernelAmTag ka;
    fill_kernel_am_tag(a, &ka);
    SyncAmTagRecord ab = from_kernel_am_tag(ka);
    EXPECT_EQ(ab.ext.base.test3, "LO");
    EXPECT_EQ(ab.ext.base.time, 0u);
    EXPECT_EQ(ab.ext.base.id, 0u);
}

}  // namespace
