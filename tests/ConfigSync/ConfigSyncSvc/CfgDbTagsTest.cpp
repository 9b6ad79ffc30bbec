/*
 * Checks how the cfg_db tag functions store each kind of tag. Every tag gets a T_Tag row, and
 * stats and calc tags also get an own row in T_Stats_Tag or T_Calc_Tag. Helpers build records
 * whose fields carry quotes and sit at range edges. expect_common_row compares every T_Tag column
 * through raw SQL, treating unsigned values as int32 and rounding reals as seven_digits does.
 * Failures are provoked with triggers from poison, so tests can assert that a batch lands whole or
 * leaves no row, and log capture shows the logged statements and errors.
 */
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/CfgDbStatement.h"
#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

namespace {

constexpr uint32_t kMaxU32 = 4294967295u;
// This is the result of a plain SQLite error, such as the poison triggers raise.
constexpr uint32_t kDbError = ERR_CFG_DB_SQLITE_BASE + SQLITE_ERROR;

// What the "%e" form of the value reads back as: the stored value of the original writer.
double seven_digits(double v) {
    char buf[64];
    // "%e" prints six digits after the point, seven significant digits in all: 1234.5678f prints
    // 1.234568e+03, which reads back as 1234.568.
    std::snprintf(buf, sizeof buf, "%e", v);
    return std::strtod(buf, nullptr);
}

SyncTagCommonRecord common(uint32_t id, const std::string& name) {
    SyncTagCommonRecord c;
    c.tag_id = id;
    c.tag_name = name;
    // 4294967295 and 2147483648 exceed int32, so the int32 columns hold them as -1 and
    // -2147483648.
    c.rec_group_own = kMaxU32;
    c.rec_group_operate = 2147483648u;
    c.archiving = 255;
    c.comp_dev = 0.1f;
    c.comp_max_time = -7;
    c.comp_type = 3;
    c.rec_access = 200;
    c.scan = 1;
    c.span = 1234.5678f;
    // The most negative float; its seven-digit rounding is checked on read.
    c.min_value = -FLT_MAX;
    c.tag_type = 4;
    c.tag_class = 2;
    c.is_delete = 0;
    c.version = kMaxU32;
    return c;
}

SyncStTagRecord st_tag(uint32_t id, const std::string& name) {
    SyncStTagRecord r{common(id, name), {}};
    SyncStTagExtRecord& e = r.ext;
    e.source_tag_name = "src 'a'";
    e.stats_type = 9;
    e.sample_start_date = 1700000000;
    e.sample_mode = 2;
    e.sample_interval = 60;
    e.sample_begin_offset = -5;
    e.sample_end_offset = 5;
    // 250 is no calendar day, yet the column keeps it as given.
    e.sample_month_begin_day = 250;
    e.sample_month_end_day = 31;
    e.begin_timestamp = 1;
    e.timestamp_offset = 3;
    e.scan_period = 1000;
    e.pct_good = 1e-45f;  // the smallest float
    e.filter_expr = "x > 'y' and it''s";
    e.drop_bad_mode = 1;
    e.count_param1 = 1e-300;
    // Negative zero reads back from the column as 0.0.
    e.count_param2 = -0.0;
    e.sample_type = 4;
    e.interp_offset = 7;
    e.interp_period = 8;
    e.conversion_type = 1;
    e.conversion = 123456789.123;
    e.filter_fail_mode = 2;
    e.calc_period = 30;
    e.reset = 1;
    e.use_bad_value = 1;
    return r;
}

SyncCaTagRecord ca_tag(uint32_t id, const std::string& name) {
    SyncCaTagRecord r{common(id, name), {}};
    r.ext.calc_mode = 1;
    r.ext.calc_period = 10;
    r.ext.calc_expr = "'a' + '" + std::string(5000, 'b') + "'";  // several thousand characters, whole
    r.ext.calc_history = 1;
    r.ext.calc_start_date = 11;
    r.ext.have_end_time = 1;
    r.ext.calc_end_date = 12;
    r.ext.calc_source_tag_name = "o'clock";
    return r;
}

class CfgDbTags : public StoreTest {
protected:
    std::string tag_col(const char* col, uint32_t id) {
        // The id is cast to int32 to match the signed column, so 2147483648 is looked up as
        // -2147483648.
        return std::string("select ") + col + " from T_Tag where fd_tag_id = " + std::to_string(static_cast<int32_t>(id));
    }
    // Compares each T_Tag column of one record, uint32 fields as int32 and reals after
    // seven_digits. It then reads the version through cfg_db_query_tag_version to check that it
    // comes back unsigned.
    void expect_common_row(const SyncTagCommonRecord& c) {
        const auto q = [&](const char* col) { return tag_col(col, c.tag_id); };
        EXPECT_EQ(query_int(q("fd_tag_id")), static_cast<int32_t>(c.tag_id));
        EXPECT_EQ(query_int(q("fd_rec_owner_group_id")), static_cast<int32_t>(c.rec_group_own));
        EXPECT_EQ(query_int(q("fd_rec_normal_group_id")), static_cast<int32_t>(c.rec_group_operate));
        EXPECT_EQ(query_text(q("fd_tag_name")), c.tag_name);
        EXPECT_EQ(query_int(q("fd_archiving")), c.archiving);
        EXPECT_EQ(query_real(q("fd_comp_dev")), seven_digits(c.comp_dev));
        EXPECT_EQ(query_int(q("fd_comp_max_time")), c.comp_max_time);
        EXPECT_EQ(query_int(q("fd_comp_type")), c.comp_type);
        EXPECT_EQ(query_int(q("fd_rec_access")), c.rec_access);
        EXPECT_EQ(query_int(q("fd_scan")), c.scan);
        EXPECT_EQ(query_real(q("fd_span")), seven_digits(c.span));
        EXPECT_EQ(query_real(q("fd_min_value")), seven_digits(c.min_value));
        EXPECT_EQ(query_int(q("fd_tag_type")), c.tag_type);
        EXPECT_EQ(query_int(q("fd_tag_class")), c.tag_class);
        EXPECT_EQ(query_int(q("fd_delete")), static_cast<int32_t>(c.is_delete));
        EXPECT_EQ(query_int(q("fd_version")), static_cast<int32_t>(c.version));
        uint32_t version = 0;
        EXPECT_EQ(cfg_db_query_tag_version(static_cast<int32_t>(c.tag_id), &version), 0u);
        EXPECT_EQ(version, c.version);
    }
    int64_t count(const std::string& table) { return query_int("select count(*) from " + table); }
    // A row meeting `condition` fails with a plain SQLite error (an integer overflow) when
    // it runs, after the statement was prepared and earlier rows were written.
    void poison(const std::string& table, const std::string& condition, const char* event = "INSERT") {
        // Naming the trigger after event and table lets an INSERT poison and an UPDATE poison
        // coexist on one table. abs of the smallest int64 overflows.
        exec(std::string("CREATE TRIGGER poison_") + event + table + " BEFORE " + event + " ON " + table +
             " WHEN " + condition + " BEGIN SELECT abs(-9223372036854775807 - 1); END");
    }
};

// cfg_db_real must equal the "%e" round trip for each case, keep the sign of -0.0 and leave
// infinity infinite.
TEST(CfgDbReal, SevenSignificantDigitsAsTheEFormHolds) {
    const double cases[] = {0.1f, 1234.5678f, -FLT_MAX, FLT_MIN, 1e-45f, 0.0, -0.0, 1e-300, 123456789.123,
                            9.9999995, 1.0 / 3.0, -2.5e17};
    for (const double v : cases) {
        EXPECT_EQ(cfg_db_real(v), seven_digits(v)) << v;
        EXPECT_EQ(std::signbit(cfg_db_real(v)), std::signbit(v)) << v;
    }
    EXPECT_EQ(cfg_db_real(1234.5678f), 1234.568);
    EXPECT_TRUE(std::isinf(cfg_db_real(INFINITY)));
}

// Switches LC_NUMERIC to the first installed locale with a decimal comma, skipping if none exists.
// The locale returns to C before the check, which uses the literal 0.1 because snprintf and strtod
// follow LC_NUMERIC.
TEST(CfgDbReal, IndependentOfTheNumericLocale) {
    const char* found = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
    if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    const double v = cfg_db_real(0.1f);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(v, 0.1);
}

// Adds one batch of each of the five kinds, then checks every T_Tag column, every own column of
// the stats and calc rows, and the logged statements.
TEST_F(CfgDbTags, EveryKindRoundTripsThroughItsTables) {
    const std::string quoted = "Unit 'A' ''quoted'' tag";
    // The first id is 4294967295, held as -1; its name mixes single and doubled quotes.
    std::vector<SyncPtTagRecord> pt{{common(kMaxU32, quoted)}, {common(1, "p'1")}};
    std::vector<SyncAmTagRecord> am{{common(2, "am 'x'"), {}}};
    std::vector<SyncSpcTagRecord> spc{{common(3, "spc 'y'"), {}}};
    std::vector<SyncStTagRecord> st{st_tag(4, "st 'z'")};
    // T_Calc_Tag holds 2147483648 as -2147483648, the id queried below.
    std::vector<SyncCaTagRecord> ca{ca_tag(2147483648u, "ca 'w'")};
    ASSERT_EQ(cfg_db_add_pt_tags(pt), 0u);
    ASSERT_EQ(cfg_db_add_am_tags(am), 0u);
    ASSERT_EQ(cfg_db_add_spc_tags(spc), 0u);
    ASSERT_EQ(cfg_db_add_st_tags(st), 0u);
    ASSERT_EQ(cfg_db_add_ca_tags(ca), 0u);
    EXPECT_EQ(pt[0].comm.tag_name, quoted);  // the caller's records stay as they were

    for (const auto& r : pt) expect_common_row(r.comm);
    expect_common_row(am[0].comm);
    expect_common_row(spc[0].comm);
    expect_common_row(st[0].comm);
    expect_common_row(ca[0].comm);
    // Two pt tags plus one of each other kind make 6 rows.
    EXPECT_EQ(count("T_Tag"), 6);

    const SyncStTagExtRecord& e = st[0].ext;
    const auto s = [](const char* col) { return std::string("select ") + col + " from T_Stats_Tag where fd_stats_tag_id = 4"; };
    EXPECT_EQ(query_int(s("fd_stats_type")), e.stats_type);
    EXPECT_EQ(query_text(s("fd_source_tag_name")), e.source_tag_name);
    EXPECT_EQ(query_int(s("fd_sample_start_date")), e.sample_start_date);
    EXPECT_EQ(query_int(s("fd_sample_mode")), e.sample_mode);
    EXPECT_EQ(query_int(s("fd_sample_interval")), e.sample_interval);
    EXPECT_EQ(query_int(s("fd_sample_begin_offset")), e.sample_begin_offset);
    EXPECT_EQ(query_int(s("fd_sample_end_offset")), e.sample_end_offset);
    EXPECT_EQ(query_int(s("fd_sample_month_begin_day")), 250);
    EXPECT_EQ(query_int(s("fd_sample_month_end_day")), 31);
    EXPECT_EQ(query_int(s("fd_is_begin_timestamp")), 1);
    EXPECT_EQ(query_int(s("fd_timestamp_offset")), e.timestamp_offset);
    EXPECT_EQ(query_int(s("fd_scan_period")), e.scan_period);
    EXPECT_EQ(query_real(s("fd_pct_good")), seven_digits(e.pct_good));
    EXPECT_EQ(query_text(s("fd_filter_expr")), e.filter_expr);
    EXPECT_EQ(query_int(s("fd_drop_bad_mode")), e.drop_bad_mode);
    EXPECT_EQ(query_real(s("fd_count_param1")), seven_digits(e.count_param1));
    EXPECT_EQ(query_real(s("fd_count_param2")), 0.0);
    EXPECT_EQ(query_int(s("fd_sample_type")), e.sample_type);
    EXPECT_EQ(query_int(s("fd_interp_offset")), e.interp_offset);
    EXPECT_EQ(query_int(s("fd_interp_period")), e.interp_period);
    EXPECT_EQ(query_int(s("fd_conversion_type")), e.conversion_type);
    // 123456789.123 rounded to seven significant digits is 123456800.
    EXPECT_EQ(query_real(s("fd_conversion")), 123456800.0);
    EXPECT_EQ(query_int(s("fd_filter_fail_mode")), e.filter_fail_mode);
    EXPECT_EQ(query_int(s("fd_calc_period")), e.calc_period);
    EXPECT_EQ(query_int(s("fd_reset")), 1);
    EXPECT_EQ(query_int(s("fd_use_bad_value")), 1);

    const auto c = [](const char* col) {
        return std::string("select ") + col + " from T_Calc_Tag where fd_calc_tag_id = -2147483648";
    };
    EXPECT_EQ(query_int(c("fd_calc_mode")), 1);
    EXPECT_EQ(query_text(c("fd_calc_expr")), ca[0].ext.calc_expr);
    EXPECT_EQ(query_int(c("fd_calc_period")), 10);
    EXPECT_EQ(query_int(c("fd_calc_history")), 1);
    EXPECT_EQ(query_int(c("fd_calc_start_date")), 11);
    EXPECT_EQ(query_int(c("fd_calc_have_end_date")), 1);
    EXPECT_EQ(query_int(c("fd_calc_end_date")), 12);
    EXPECT_EQ(query_text(c("fd_calc_source_tag_name")), "o'clock");

    // Each changing statement is logged at level 1 with its values.
    const auto lines = captured_lines_with("INSERT INTO T_Tag");
    // One INSERT is logged per T_Tag row. The name appears with each quote doubled, and the id
    // 4294967295 appears as -1.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].function, "cfg_db_add_pt_tags");
    EXPECT_NE(lines[0].text.find("'Unit ''A'' ''''quoted'''' tag'"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("-1,"), std::string::npos);
}

// A tag whose id is already in T_Tag counts as added, and its row keeps its old values; the other
// records of the batch are still stored.
TEST_F(CfgDbTags, PresentIdsCountAsDoneAndKeepTheirRow) {
    ASSERT_EQ(cfg_db_add_pt_tags({{common(10, "old")}}), 0u);
    const std::vector<SyncPtTagRecord> pt{{common(10, "new")}, {common(11, "p")}};
    EXPECT_EQ(cfg_db_add_pt_tags(pt), 0u);
    EXPECT_EQ(cfg_db_add_am_tags({{common(10, "new"), {}}, {common(12, "a"), {}}}), 0u);
    EXPECT_EQ(cfg_db_add_spc_tags({{common(10, "new"), {}}, {common(13, "s"), {}}}), 0u);
    EXPECT_EQ(cfg_db_add_ca_tags({ca_tag(10, "new"), ca_tag(14, "c")}), 0u);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 10"), "old");
    // Ids 10 to 14 make five rows, and tag 10 is still named old.
    EXPECT_EQ(count("T_Tag"), 5);
    // Ca tag 10 found its T_Tag row present and still got a T_Calc_Tag row, so tags 10 and 14 each
    // have one.
    EXPECT_EQ(count("T_Calc_Tag"), 2);

    // A ca tag whose own row is present too, as a replay of a batch stored whole finds it:
    // done, its row kept, and the rest of the batch stored.
    EXPECT_EQ(cfg_db_add_ca_tags({ca_tag(15, "c2"), ca_tag(14, "changed")}), 0u);
    EXPECT_EQ(count("T_Calc_Tag where fd_calc_tag_id = 15"), 1);
    EXPECT_EQ(count("T_Tag where fd_tag_id = 15"), 1);
    // Tag 14 keeps its first name.
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 14"), "c");
    EXPECT_EQ(count("T_Calc_Tag"), 3);
}

TEST_F(CfgDbTags, StatsReplayAfterACutBetweenTheStagesFinishesTheSecond) {
    // The T_Tag row reached the database, its T_Stats_Tag row did not.
    ASSERT_EQ(cfg_db_add_pt_tags({{common(20, "st 'z'")}}), 0u);
    // Tag 20 gets its stats row next to the T_Tag row left by the first stage, and tag 21 is
    // stored whole, giving two rows in each table.
    EXPECT_EQ(cfg_db_add_st_tags({st_tag(20, "st 'z'"), st_tag(21, "st2")}), 0u);
    EXPECT_EQ(count("T_Stats_Tag"), 2);
    EXPECT_EQ(count("T_Tag"), 2);
}

// Tag names, the filter expression, the user name and the password keep only the bytes before the
// first zero byte. "ab\0cd" is stored as "ab" (hex 6162) and "xab\0cd" as "xab" (hex 786162).
TEST_F(CfgDbTags, TextsEndAtTheirFirstZeroByteAsTheKernelHasThem) {
    const std::string cut("ab\0cd", 5);
    SyncStTagRecord st = st_tag(1, cut);
    st.ext.filter_expr = cut;
    ASSERT_EQ(cfg_db_add_st_tags({st}), 0u);
    ASSERT_EQ(cfg_db_add_pt_tags({{common(2, cut)}}), 0u);
    SyncPtTagRecord changed{common(2, "x" + cut)};
    ASSERT_EQ(cfg_db_modify_pt_tag({changed}), 0u);
    ASSERT_EQ(cfg_db_create_usr(5, cut, cut), 0u);
    EXPECT_EQ(query_text("select hex(fd_tag_name) from T_Tag where fd_tag_id = 1"), "6162");
    EXPECT_EQ(query_text("select hex(fd_filter_expr) from T_Stats_Tag"), "6162");
    EXPECT_EQ(query_text("select hex(fd_tag_name) from T_Tag where fd_tag_id = 2"), "786162");
    EXPECT_EQ(query_text("select hex(fd_name) || '/' || hex(fd_pwd) from T_USER"), "6162/6162");
}

// A tag flagged deleted gets its T_Tag row with fd_delete 1 but no T_Stats_Tag or T_Calc_Tag row.
TEST_F(CfgDbTags, DeletedStatsAndCalcTagsGetNoOwnRow) {
    SyncStTagRecord st = st_tag(30, "gone");
    st.comm.is_delete = 1;
    SyncCaTagRecord ca = ca_tag(31, "gone too");
    ca.comm.is_delete = 1;
    EXPECT_EQ(cfg_db_add_st_tags({st}), 0u);
    EXPECT_EQ(cfg_db_add_ca_tags({ca}), 0u);
    EXPECT_EQ(query_int("select fd_delete from T_Tag where fd_tag_id = 30"), 1);
    EXPECT_EQ(count("T_Stats_Tag") + count("T_Calc_Tag"), 0);
}

// Every add and modify accepts an empty batch and returns 0 without writing a row.
TEST_F(CfgDbTags, EmptyBatchesChangeNothing) {
    EXPECT_EQ(cfg_db_add_pt_tags({}), 0u);
    EXPECT_EQ(cfg_db_add_am_tags({}), 0u);
    EXPECT_EQ(cfg_db_add_spc_tags({}), 0u);
    EXPECT_EQ(cfg_db_add_st_tags({}), 0u);
    EXPECT_EQ(cfg_db_add_ca_tags({}), 0u);
    EXPECT_EQ(cfg_db_modify_pt_tag({}), 0u);
    EXPECT_EQ(cfg_db_modify_st_tag({}), 0u);
    EXPECT_EQ(count("T_Tag"), 0);
}

// The trigger fails the row named poison after earlier rows of the same batch were written. A
// count of 0 after each kind shows that those rows were undone.
TEST_F(CfgDbTags, ABatchFailingAtARowLeavesNothingOfIt) {
    poison("T_Tag", "NEW.fd_tag_name = 'poison'");
    struct Case {
        const char* kind;
        uint32_t (*run)();
    } cases[] = {
        {"pt", [] { return cfg_db_add_pt_tags({{common(1, "a")}, {common(2, "poison")}, {common(3, "c")}}); }},
        {"am", [] { return cfg_db_add_am_tags({{common(1, "a"), {}}, {common(2, "poison"), {}}}); }},
        {"spc", [] { return cfg_db_add_spc_tags({{common(1, "a"), {}}, {common(2, "poison"), {}}}); }},
        {"st", [] { return cfg_db_add_st_tags({st_tag(1, "a"), st_tag(2, "poison")}); }},
        {"ca", [] { return cfg_db_add_ca_tags({ca_tag(1, "a"), ca_tag(2, "poison")}); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), kDbError) << c.kind;
        EXPECT_EQ(count("T_Tag") + count("T_Stats_Tag") + count("T_Calc_Tag"), 0) << c.kind;
    }
    // The failure is logged at level 4 with SQLite's message.
    const auto errors = captured_lines_with("integer overflow");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().level, 4);
    EXPECT_EQ(errors.back().code, static_cast<int32_t>(kDbError));

    // A failing own row undoes the T_Tag rows of the batch too: no id of it looks stored.
    poison("T_Stats_Tag", "NEW.fd_filter_expr = 'poison'");
    SyncStTagRecord bad = st_tag(41, "b");
    bad.ext.filter_expr = "poison";
    EXPECT_EQ(cfg_db_add_st_tags({st_tag(40, "a"), bad}), kDbError);
    EXPECT_EQ(count("T_Tag"), 0);
    EXPECT_EQ(count("T_Stats_Tag"), 0);
}

// The trigger inserts a child row pointing at a missing parent. The deferred foreign key check
// fails only at COMMIT, which returns the constraint code offset by ERR_CFG_DB_SQLITE_BASE and
// leaves no T_Tag row.
TEST_F(CfgDbTags, AFailedCommitIsRolledBackAndReported) {
    // A deferred foreign key makes COMMIT itself fail.
    exec("PRAGMA foreign_keys = ON");
    exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    exec("CREATE TABLE child(pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    exec("CREATE TRIGGER dangling AFTER INSERT ON T_Tag WHEN NEW.fd_tag_name = 'dangling' "
         "BEGIN INSERT INTO child VALUES(99); END");
    EXPECT_EQ(cfg_db_add_am_tags({{common(1, "a"), {}}, {common(2, "dangling"), {}}}),
              ERR_CFG_DB_SQLITE_BASE + SQLITE_CONSTRAINT);
    EXPECT_EQ(count("T_Tag"), 0);
    // No transaction was left open: the next batch and a scheduler transaction work.
    EXPECT_EQ(cfg_db_add_am_tags({{common(3, "c"), {}}}), 0u);
    EXPECT_EQ(cfg_db_begin_transaction(), SQLITE_OK);
    EXPECT_EQ(cfg_db_commit_transaction(), SQLITE_OK);
    EXPECT_EQ(count("T_Tag"), 1);
}

// Modify rewrites the T_Tag and own rows of present tags, drops the own row of a tag flagged
// deleted, and ignores an id with no row.
TEST_F(CfgDbTags, ModifyRewritesRowsAndDropsOwnRowsOfDeletedTags) {
    ASSERT_EQ(cfg_db_add_st_tags({st_tag(1, "s1"), st_tag(2, "s2")}), 0u);
    ASSERT_EQ(cfg_db_add_ca_tags({ca_tag(3, "c3")}), 0u);
    ASSERT_EQ(cfg_db_add_pt_tags({{common(4, "p4")}}), 0u);

    SyncStTagRecord s1 = st_tag(1, "s1 'renamed'");
    s1.ext.filter_expr = "new 'filter'";
    s1.comm.version = 7;
    SyncStTagRecord s2 = st_tag(2, "s2");
    s2.comm.is_delete = 1;
    SyncStTagRecord missing = st_tag(99, "nowhere");  // no row: nothing happens
    EXPECT_EQ(cfg_db_modify_st_tag({s1, s2, missing}), 0u);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 1"), "s1 'renamed'");
    EXPECT_EQ(query_text("select fd_filter_expr from T_Stats_Tag where fd_stats_tag_id = 1"), "new 'filter'");
    EXPECT_EQ(query_int("select fd_delete from T_Tag where fd_tag_id = 2"), 1);
    // Tag 2 keeps its T_Tag row, flagged deleted, and loses its stats row.
    EXPECT_EQ(count("T_Stats_Tag where fd_stats_tag_id = 2"), 0);
    EXPECT_EQ(count("T_Tag"), 4);

    SyncCaTagRecord c3 = ca_tag(3, "c3");
    c3.comm.is_delete = 1;
    EXPECT_EQ(cfg_db_modify_ca_tag({c3}), 0u);
    EXPECT_EQ(count("T_Calc_Tag"), 0);

    SyncPtTagRecord p4{common(4, "p4")};
    p4.comm.version = kMaxU32;
    p4.comm.span = 0.5f;
    EXPECT_EQ(cfg_db_modify_pt_tag({p4}), 0u);
    // The am and spc modifies rewrite the same T_Tag row of tag 4, so the last name wins.
    EXPECT_EQ(cfg_db_modify_am_tag({{common(4, "am now"), {}}}), 0u);
    EXPECT_EQ(cfg_db_modify_spc_tag({{common(4, "spc now"), {}}}), 0u);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 4"), "spc now");
    uint32_t version = 0;
    EXPECT_EQ(cfg_db_query_tag_version(4, &version), 0u);
    EXPECT_EQ(version, kMaxU32);

    // A failing row undoes the whole call.
    poison("T_Tag", "NEW.fd_tag_name = 'poison'", "UPDATE");
    // Tag 1 is rewritten first, then tag 4's update fails, so tag 1 keeps its earlier name.
    EXPECT_EQ(cfg_db_modify_pt_tag({{common(1, "first")}, {common(4, "poison")}}), kDbError);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 1"), "s1 'renamed'");
}

// Restore writes whatever rows a tag lacks and rewrites the rows it has.
TEST_F(CfgDbTags, ATagBackInTheKernelGetsWholeRowsWhereTheyAreMissing) {
    // 1 and 3 were deleted (own rows gone), 2 is live, 5 and 6 have no row at all.
    ASSERT_EQ(cfg_db_add_st_tags({st_tag(1, "s1"), st_tag(2, "s2")}), 0u);
    ASSERT_EQ(cfg_db_add_ca_tags({ca_tag(3, "c3")}), 0u);
    SyncStTagRecord gone = st_tag(1, "s1");
    gone.comm.is_delete = 1;
    SyncCaTagRecord gone_ca = ca_tag(3, "c3");
    gone_ca.comm.is_delete = 1;
    ASSERT_EQ(cfg_db_modify_st_tag({gone}), 0u);
    ASSERT_EQ(cfg_db_modify_ca_tag({gone_ca}), 0u);

    SyncStTagRecord back = st_tag(1, "s1 back");
    back.comm.version = 9;
    back.ext.filter_expr = "back 'again'";
    SyncStTagRecord live = st_tag(2, "s2 changed");
    SyncStTagRecord fresh = st_tag(5, "s5");
    // Tag 1 regains its stats row, tag 2 is rewritten and tag 5 is stored whole.
    EXPECT_EQ(cfg_db_restore_st_tags({back, live, fresh}), 0u);
    for (const auto* r : {&back, &live, &fresh}) {
        expect_common_row(r->comm);
        EXPECT_EQ(count("T_Stats_Tag where fd_stats_tag_id = " + std::to_string(r->comm.tag_id)), 1);
    }
    EXPECT_EQ(query_text("select fd_filter_expr from T_Stats_Tag where fd_stats_tag_id = 1"), "back 'again'");

    SyncCaTagRecord back_ca = ca_tag(3, "c3 back");
    back_ca.ext.calc_expr = "x + 1";
    SyncPtTagRecord pt{common(6, "p6")};
    EXPECT_EQ(cfg_db_restore_ca_tags({back_ca}), 0u);
    EXPECT_EQ(cfg_db_restore_pt_tags({pt}), 0u);
    expect_common_row(back_ca.comm);
    expect_common_row(pt.comm);
    EXPECT_EQ(query_text("select fd_calc_expr from T_Calc_Tag where fd_calc_tag_id = 3"), "x + 1");

    // A deletion still drops the own row, and a failing row undoes the whole call.
    EXPECT_EQ(cfg_db_restore_st_tags({gone}), 0u);
    EXPECT_EQ(count("T_Stats_Tag where fd_stats_tag_id = 1"), 0);
    poison("T_Stats_Tag", "NEW.fd_stats_tag_id = 7");
    // Tag 7's stats row fails, which also undoes tag 1's restored stats row and tag 7's T_Tag row.
    EXPECT_EQ(cfg_db_restore_st_tags({back, st_tag(7, "s7")}), kDbError);
    EXPECT_EQ(count("T_Stats_Tag where fd_stats_tag_id = 1"), 0);
    EXPECT_EQ(count("T_Tag where fd_tag_id = 7"), 0);
}

// An absent tag's version is not found, and an empty T_Tag gives a highest id of 0 without error.
TEST_F(CfgDbTags, VersionAndHighestIdLookups) {
    uint32_t version = 5;
    EXPECT_EQ(cfg_db_query_tag_version(1, &version), ERR_CFG_DB_NOT_FOUND);
    uint32_t max_id = 9;
    EXPECT_EQ(cfg_db_query_max_tagID(&max_id), 0u);
    EXPECT_EQ(max_id, 0u);

    struct Case {
        std::vector<uint32_t> ids;
        uint32_t max;
    } cases[] = {
        {{1, 7}, 7},
        {{5, 2147483647u}, 2147483647u},
        {{5, 2147483647u, 2147483648u}, 2147483648u},
        {{5, 3000000000u, 2147483648u}, 3000000000u},
        {{kMaxU32, 3000000000u, 1}, kMaxU32},
    };
    // The highest id is compared as unsigned even though ids above 2147483647 are stored negative.
    // With 5, 2147483647 and 2147483648 the answer is 2147483648, held as -2147483648. 4294967295,
    // held as -1, beats 3000000000.
    for (const Case& c : cases) {
        exec("delete from T_Tag");
        std::vector<SyncPtTagRecord> tags;
        for (uint32_t id : c.ids) tags.push_back({common(id, "t")});
        ASSERT_EQ(cfg_db_add_pt_tags(tags), 0u);
        EXPECT_EQ(cfg_db_query_max_tagID(&max_id), 0u);
        EXPECT_EQ(max_id, c.max);
    }
}

// Covers the name existence check, a masked update, deletion by id and a version set through an
// int32.
TEST_F(CfgDbTags, FunctionsTheServiceDoesNotCall) {
    ASSERT_EQ(cfg_db_add_pt_tags({{common(1, "it's")}, {common(2, "other")}}), 0u);
    bool exists = false;
    EXPECT_EQ(cfg_db_exist_tag_name("it's", &exists), 0u);
    EXPECT_TRUE(exists);
    EXPECT_EQ(cfg_db_exist_tag_name("nope", &exists), 0u);
    EXPECT_FALSE(exists);

    SyncTagCommonRecord change = common(1, "renamed 'x'");
    change.span = 2.5f;
    change.scan = 0;
    change.archiving = 9;  // not in the mask: stays
    // Only name, span and scan are written; a mask of 0, as below, still returns 0.
    EXPECT_EQ(cfg_db_modify_tag_by_id(change, CFG_DB_TAG_NAME | CFG_DB_TAG_SPAN | CFG_DB_TAG_SCAN), 0u);
    EXPECT_EQ(query_text("select fd_tag_name from T_Tag where fd_tag_id = 1"), "renamed 'x'");
    EXPECT_EQ(query_real("select fd_span from T_Tag where fd_tag_id = 1"), 2.5);
    EXPECT_EQ(query_int("select fd_scan from T_Tag where fd_tag_id = 1"), 0);
    EXPECT_EQ(query_int("select fd_archiving from T_Tag where fd_tag_id = 1"), 255);
    EXPECT_EQ(cfg_db_modify_tag_by_id(change, 0), 0u);

    // After cfg_db_del_tag the name no longer counts as existing.
    EXPECT_EQ(cfg_db_del_tag(1), 0u);
    EXPECT_EQ(cfg_db_exist_tag_name("renamed 'x'", &exists), 0u);
    EXPECT_FALSE(exists);
    // The int32 -1 reads back as version 4294967295.
    EXPECT_EQ(cfg_db_modify_tag_version_by_id(2, -1), 0u);
    uint32_t version = 0;
    EXPECT_EQ(cfg_db_query_tag_version(2, &version), 0u);
    EXPECT_EQ(version, kMaxU32);
}

}  // namespace
