/*
 * Exercises the cfg_db functions for users, groups, trusts, resource groups, tag links, alarm
 * groups, module versions and transactions against the database the StoreTest fixture opens. Each
 * test checks results both through the store's own query functions and through raw SQL run with
 * exec, query_int and query_text. Log capture lets tests check what the store logs, such as masked
 * passwords and batch progress lines. Several tests make a statement fail partway, using SQLite
 * triggers or a second connection, then check that the table still holds the rows it had before
 * the call. Ids up to 4294967295 go in through int32 arguments and must come back unchanged as
 * unsigned values.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigSync/ConfigSyncSvc/cfg_db.h"
#include "support/LogCapture.h"
#include "support/StoreFixture.h"

namespace {

constexpr uint32_t kMaxU32 = 4294967295u;
constexpr int32_t kMaxAsInt = -1;  // 4294967295 as the int32 arguments carry it

class CfgDbSecurity : public StoreTest {
protected:
    // The argument is pasted after "from" unchanged, so callers may pass a table followed by a
    // where clause, as in count("T_USER_GROUP where fd_user_id = 2").
    int64_t count(const std::string& table) { return query_int("select count(*) from " + table); }
};

// Writes one record to each table, with quoted texts and ids at the top of the int32 and uint32
// ranges, and reads it back with the matching query_all function. It then empties every table with
// its delete_all function.
TEST_F(CfgDbSecurity, EveryTableRoundTripsWithQuotesAndFullRangeIds) {
    // Users: texts with quotes, the password stored exactly as delivered.
    ASSERT_EQ(cfg_db_create_usr(2147483647, "O'Brien", "pa'ss''word"), 0u);
    ASSERT_EQ(cfg_db_create_usr(2, "plain", ""), 0u);
    // This row is inserted with raw SQL under id 0; the query below returns three records, so the
    // loader skips it.
    exec("INSERT INTO T_USER(fd_id, fd_name, fd_pwd) VALUES(0, 'hidden', 'x')");  // never loaded
    // The vector is pre-filled with id 77 so the result shows that the loader appends after
    // existing entries instead of clearing the vector.
    std::vector<SyncUserRecord> users{{"already there", "p", 77}};
    ASSERT_EQ(cfg_db_query_all_users(&users), 0u);
    ASSERT_EQ(users.size(), 3u);  // appended, not replaced
    EXPECT_EQ(users[0].id, 77u);
    EXPECT_EQ(users[1].id, 2147483647u);
    EXPECT_EQ(users[1].name, "O'Brien");
    EXPECT_EQ(users[1].pwd, "pa'ss''word");
    EXPECT_EQ(users[2].pwd, "");
    // A newly created user starts with its delete flag at 0.
    EXPECT_EQ(query_int("select fd_delete from T_USER where fd_id = 2"), 0);

    // Both int32 arguments are -1, which must read back as the unsigned 4294967295 in user_id and
    // group_id.
    ASSERT_EQ(cfg_db_add_usr_to_group(5, kMaxAsInt, kMaxAsInt), 0u);
    std::vector<SyncUserHostGroupRecord> memberships;
    ASSERT_EQ(cfg_db_query_all_userhostgroup(&memberships), 0u);
    ASSERT_EQ(memberships.size(), 1u);
    EXPECT_EQ(memberships[0].id, 5u);
    EXPECT_EQ(memberships[0].user_id, kMaxU32);
    EXPECT_EQ(memberships[0].group_id, kMaxU32);

    // By the checks below, the initializer order is name, start_ip, end_ip, user_id, id; each IP
    // text holds a quote.
    const SyncTrustRecord trust{"it's trusted", "10.0.0.1'", "10.0.0.'9", kMaxU32, 3};
    ASSERT_EQ(cfg_db_add_trust(&trust), 0u);
    std::vector<SyncTrustRecord> trusts;
    ASSERT_EQ(cfg_db_query_all_trusts(&trusts), 0u);
    ASSERT_EQ(trusts.size(), 1u);
    EXPECT_EQ(trusts[0].id, 3u);
    EXPECT_EQ(trusts[0].start_ip, trust.start_ip);
    EXPECT_EQ(trusts[0].end_ip, trust.end_ip);
    EXPECT_EQ(trusts[0].name, trust.name);
    EXPECT_EQ(trusts[0].user_id, kMaxU32);

    ASSERT_EQ(cfg_db_add_resource_group(4, "rg 'one'", kMaxAsInt), 0u);
    std::vector<SyncResourceGroupRecord> groups;
    ASSERT_EQ(cfg_db_query_all_resourcegroup(&groups), 0u);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, 4u);
    EXPECT_EQ(groups[0].name, "rg 'one'");
    EXPECT_EQ(groups[0].accesstype, kMaxU32);

    // The arguments are id, resource group and group, so the -1 lands in resourcegroupid and 9 in
    // groupid.
    ASSERT_EQ(cfg_db_add_resourcegroup_to_group(6, kMaxAsInt, 9), 0u);
    std::vector<SyncGroupResourceGroupRecord> group_links;
    ASSERT_EQ(cfg_db_query_all_groupresourcegroup(&group_links), 0u);
    ASSERT_EQ(group_links.size(), 1u);
    EXPECT_EQ(group_links[0].id, 6u);
    EXPECT_EQ(group_links[0].groupid, 9u);
    EXPECT_EQ(group_links[0].resourcegroupid, kMaxU32);

    // The arguments are id, resource group and tag, so the full-range value is the tag id here.
    // The bulk call's record is {id, tagid, resourcegroupid}.
    ASSERT_EQ(cfg_db_add_resourcegroup_to_tag(7, 8, kMaxAsInt), 0u);
    ASSERT_EQ(cfg_db_add_resourcegroups_to_tag({{8, kMaxU32, kMaxU32}}), 0u);
    std::vector<SyncTagResourceGroupRecord> tag_links;
    ASSERT_EQ(cfg_db_query_all_tagresourcegroup(&tag_links), 0u);
    ASSERT_EQ(tag_links.size(), 2u);
    EXPECT_EQ(tag_links[0].id, 7u);
    EXPECT_EQ(tag_links[0].tagid, kMaxU32);
    EXPECT_EQ(tag_links[0].resourcegroupid, 8u);
    EXPECT_EQ(tag_links[1].resourcegroupid, kMaxU32);

    // Pairs are {id, father}. The id 4294967295 lands in fd_id as -1, which the raw query below
    // looks up.
    ASSERT_EQ(cfg_db_update_am_group({{1, 0}, {kMaxU32, 1}}), 0u);
    EXPECT_EQ(count("t_alarm_group"), 2);
    EXPECT_EQ(query_int("select fd_father_group_id from t_alarm_group where fd_id = -1"), 1);

    // The rewrites' deletes empty each table.
    EXPECT_EQ(cfg_db_delete_all_usrs(), 0u);
    EXPECT_EQ(cfg_db_delete_all_usergroup(), 0u);
    EXPECT_EQ(cfg_db_delete_all_trusts(), 0u);
    EXPECT_EQ(cfg_db_delete_all_resourcegroup(), 0u);
    EXPECT_EQ(cfg_db_delete_all_groupresourcegroup(), 0u);
    EXPECT_EQ(cfg_db_delete_all_tagresourcegroup(), 0u);
    // The six counts sum to 0 only if every table was emptied.
    EXPECT_EQ(count("T_USER") + count("T_USER_GROUP") + count("T_TRUST") + count("t_resourcegroup") +
                  count("t_groupresourcegroup") + count("t_tagresourcegroup"),
              0);
}

// Creates a user, changes the password, then scans every captured line. No line may hold "Secr3t",
// which also covers the new password N3wSecr3t because it contains that text.
TEST_F(CfgDbSecurity, PasswordsNeverReachTheLog) {
    ASSERT_EQ(cfg_db_create_usr(3, "alice", "Secr3t'pw"), 0u);
    ASSERT_EQ(cfg_db_modify_usr_pwd("alice", "Secr3t'pw", "N3wSecr3t"), 0u);
    // The new password is stored exactly as given.
    EXPECT_EQ(query_text("select fd_pwd from T_USER where fd_id = 3"), "N3wSecr3t");
    for (const CapturedLine& l : captured_log()) {
        EXPECT_EQ(l.text.find("Secr3t"), std::string::npos) << l.text;
    }
    // There is one masked line each for the create and for the password change, and the name
    // appears quoted in both.
    EXPECT_EQ(captured_lines_with("******").size(), 2u);
    EXPECT_EQ(captured_lines_with("'alice'").size(), 2u);
}

// Each add looks up its key first. A repeated trust, a resource group with a taken name but
// another id, and a tag link repeating a tag and resource group under another id are all refused.
// A null trust is a bad argument.
TEST_F(CfgDbSecurity, LookupFirstInsertsRefuseAPresentKey) {
    const SyncTrustRecord trust{"t1", "1.1.1.1", "1.1.1.2", 1, 1};
    ASSERT_EQ(cfg_db_add_trust(&trust), 0u);
    EXPECT_EQ(cfg_db_add_trust(&trust), ERR_CFG_DB_TRUST_EXISTS);
    EXPECT_EQ(cfg_db_add_trust(nullptr), ERR_CFG_DB_BAD_ARGUMENT);
    ASSERT_EQ(cfg_db_add_resource_group(1, "rg", 0), 0u);
    EXPECT_EQ(cfg_db_add_resource_group(2, "rg", 0), ERR_CFG_DB_EXISTS);
    ASSERT_EQ(cfg_db_add_resourcegroup_to_tag(1, 2, 3), 0u);
    EXPECT_EQ(cfg_db_add_resourcegroup_to_tag(9, 2, 3), ERR_CFG_DB_EXISTS);
    // One row per table survives: 1 + 1 + 1 = 3.
    EXPECT_EQ(count("T_TRUST") + count("t_resourcegroup") + count("t_tagresourcegroup"), 3);
}

TEST_F(CfgDbSecurity, BulkTagLinksCommitEveryThousandAndReportFailures) {
    std::vector<SyncTagResourceGroupRecord> links;
    // Builds 2500 links with ids and tag ids 1 to 2500, all in resource group 1.
    for (uint32_t i = 1; i <= 2500; ++i) links.push_back({i, i, 1});
    EXPECT_EQ(cfg_db_add_resourcegroups_to_tag(links), 0u);
    EXPECT_EQ(count("t_tagresourcegroup"), 2500);
    const auto progress = captured_lines_with("items to t_tagresourcegroup");
    // Progress is logged after each 1000 rows and once at the end with the elapsed cost, giving
    // lines at 1000, 2000 and 2500.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].text, "Insert 1000 items to t_tagresourcegroup");
    EXPECT_EQ(progress[1].text, "Insert 2000 items to t_tagresourcegroup");
    EXPECT_EQ(progress[2].text.rfind("Insert 2500 items to t_tagresourcegroup cost: ", 0), 0u);

    clear_captured_log();
    // An empty batch succeeds and still logs its closing line, with a count of 0.
    EXPECT_EQ(cfg_db_add_resourcegroups_to_tag({}), 0u);
    ASSERT_EQ(captured_lines_with("Insert 0 items to t_tagresourcegroup cost: ").size(), 1u);

    // A refused link is logged and skipped; the others are stored; the result says so.
    exec("delete from t_tagresourcegroup");
    // With this index the second link {2, 5, 1} repeats tag 5 with resource group 1 and is
    // refused, while the first and third links are stored.
    exec("CREATE UNIQUE INDEX UX_link ON t_tagresourcegroup(fd_tagid, fd_resourcegroupid)");
    clear_captured_log();
    // The returned code is the SQLite constraint code offset by ERR_CFG_DB_SQLITE_BASE, while the
    // logged line carries ERR_CFG_DB_EXISTS, as checked below.
    EXPECT_EQ(cfg_db_add_resourcegroups_to_tag({{1, 5, 1}, {2, 5, 1}, {3, 6, 1}}),
              ERR_CFG_DB_SQLITE_BASE + SQLITE_CONSTRAINT);
    EXPECT_EQ(count("t_tagresourcegroup"), 2);
    const auto refused = captured_lines_with("Failed to insert TAGRESOURCEGROUP");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, static_cast<int32_t>(ERR_CFG_DB_EXISTS));
}

// Replaces three tag links with 2500 new ones. When a row fails, the table must afterwards hold
// exactly the old rows, whichever way SQLite refused it.
TEST_F(CfgDbSecurity, ATagLinkRefillLandsWholeOrLeavesTheOldRows) {
    const std::vector<SyncTagResourceGroupRecord> old_links{{1, 5, 10}, {2, 5, 11}, {3, 6, 12}};
    std::vector<SyncTagResourceGroupRecord> new_links;
    // New ids run from 11 to 2510, so none collides with the old ids 1 to 3, and the trigger's
    // fd_id 1700 is reached after more than a thousand rows.
    for (uint32_t i = 1; i <= 2500; ++i) new_links.push_back({i + 10, i % 7, i + 100});
    const std::string old_rows = "1:5:10,2:5:11,3:6:12";
    // Renders the table as id:tag:resourcegroup triples ordered by id, for comparison with
    // old_rows.
    const auto rows = [&] {
        return query_text("select group_concat(fd_id || ':' || fd_tagid || ':' || fd_resourcegroupid) from "
                          "(select * from t_tagresourcegroup order by fd_id)");
    };
    // A row refused past a commit boundary, by a statement abort or by one that undoes
    // the open transaction as a full disk or an I/O error does.
    const struct {
        const char* what;
        const char* setup;
        const char* teardown;
    } stops[] = {
        {"row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON t_tagresourcegroup WHEN NEW.fd_id = 1700 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "DROP TRIGGER refuse"},
        {"row undoes the transaction",
         "CREATE TRIGGER refuse BEFORE INSERT ON t_tagresourcegroup WHEN NEW.fd_id = 1700 "
         "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END",
         "DROP TRIGGER refuse"},
    };
    // Each pass reseeds the old links, installs the refusing trigger, runs the replace, drops the
    // trigger and compares. RAISE(ABORT) fails only the statement, while RAISE(ROLLBACK) undoes
    // the open transaction.
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        exec("delete from t_tagresourcegroup");
        ASSERT_EQ(cfg_db_add_resourcegroups_to_tag(old_links), 0u);
        exec(stop.setup);
        EXPECT_NE(cfg_db_replace_tag_links(new_links), 0u);
        exec(stop.teardown);
        EXPECT_EQ(rows(), old_rows);
    }
    // Without a trigger the replace succeeds with 2500 rows, and none of the old ids below 11
    // remain.
    ASSERT_EQ(cfg_db_replace_tag_links(new_links), 0u);
    EXPECT_EQ(count("t_tagresourcegroup"), 2500);
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup where fd_id < 11"), 0);
    // An empty replace deletes every link.
    ASSERT_EQ(cfg_db_replace_tag_links({}), 0u);
    EXPECT_EQ(count("t_tagresourcegroup"), 0);
}

// A second connection holding BEGIN IMMEDIATE keeps the write lock. The replace therefore gets
// SQLITE_BUSY, returned offset by ERR_CFG_DB_SQLITE_BASE, and the single old link must remain.
TEST_F(CfgDbSecurity, ATagLinkRefillMeetingAWriteLockLeavesTheOldRows) {
    ASSERT_EQ(cfg_db_add_resourcegroups_to_tag({{1, 5, 10}}), 0u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(cfg_db_replace_tag_links({{2, 6, 11}}), ERR_CFG_DB_SQLITE_BASE + SQLITE_BUSY);
    // Releases the lock before the checks read the table.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(query_int("select fd_id from t_tagresourcegroup"), 1);
    EXPECT_EQ(count("t_tagresourcegroup"), 1);
}

// Forgetting tags 5 and 7 removes links 1, 2 and 4 and keeps link 3 of tag 6. It also resets
// module type 4's version to 0 and leaves module type 1 at 44.
TEST_F(CfgDbSecurity, ForgottenTagLinksGoWithTheTagLinkVersionOnly) {
    ASSERT_EQ(cfg_db_add_resourcegroups_to_tag({{1, 5, 10}, {2, 5, 11}, {3, 6, 10}, {4, 7, 10}}), 0u);
    ASSERT_EQ(cfg_db_modify_version_by_moduletype(4, 33), 0u);
    ASSERT_EQ(cfg_db_modify_version_by_moduletype(1, 44), 0u);
    EXPECT_EQ(cfg_db_forget_tag_links({5, 7}), 0u);
    // group_concat of the single remaining id reads back as the integer 3.
    EXPECT_EQ(query_int("select group_concat(fd_id) from t_tagresourcegroup"), 3);
    uint32_t v = 99;
    EXPECT_EQ(cfg_db_get_version_by_moduletype(4, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(cfg_db_get_version_by_moduletype(1, &v), 0u);
    EXPECT_EQ(v, 44u);

    // Both or neither: a failing version write keeps the links.
    ASSERT_EQ(cfg_db_modify_version_by_moduletype(4, 33), 0u);
    // Every update of t_SysChangeInfo now fails with an integer overflow, so forgetting tag 6
    // fails and its link stays.
    exec("CREATE TRIGGER poison_version BEFORE UPDATE ON t_SysChangeInfo BEGIN SELECT abs(-9223372036854775807 - 1); END");
    EXPECT_NE(cfg_db_forget_tag_links({6}), 0u);
    EXPECT_EQ(query_int("select count(*) from t_tagresourcegroup"), 1);
}

TEST_F(CfgDbSecurity, TagLinksOfSomeGroupsAreReadInOneWalkAndAppended) {
    ASSERT_EQ(cfg_db_add_resourcegroups_to_tag({{1, 10, 5}, {2, 11, 7}, {3, 10, 6}, {4, 12, 5}, {5, 4, kMaxU32}}),
              0u);
    std::vector<SyncTagResourceGroupRecord> links = {{99, 99, 99}};
    // Groups 4294967295 and 5 match links 5, 1 and 4, and group 8 matches none. The results are
    // appended after the pre-filled {99, 99, 99}.
    ASSERT_EQ(cfg_db_query_tag_links_of_groups({kMaxU32, 5, 8}, &links), 0u);  // in any order
    std::vector<uint32_t> ids;
    for (const auto& l : links) ids.push_back(l.id);
    // Only the appended ids are sorted, leaving the pre-filled 99 first.
    std::sort(ids.begin() + 1, ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{99, 1, 4, 5}));
    EXPECT_EQ(links[1].tagid, 10u);
    EXPECT_EQ(links[1].resourcegroupid, 5u);

    links.clear();
    EXPECT_EQ(cfg_db_query_tag_links_of_groups({}, &links), 0u);
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(cfg_db_query_tag_links_of_groups({5}, nullptr), ERR_CFG_DB_BAD_ARGUMENT);
}

// update_am_group replaces the whole t_alarm_group table: three rows give way to one, a failing
// insert keeps the previous tree, and an empty list clears it.
TEST_F(CfgDbSecurity, AlarmGroupTreeIsReplacedWholeOrNotAtAll) {
    ASSERT_EQ(cfg_db_update_am_group({{1, 0}, {2, 1}, {3, 1}}), 0u);
    ASSERT_EQ(cfg_db_update_am_group({{4, 0}}), 0u);
    EXPECT_EQ(count("t_alarm_group"), 1);
    // abs of the smallest int64 overflows, raising a plain SQLITE_ERROR when row 66 is inserted,
    // after row 5 was written.
    exec("CREATE TRIGGER poison BEFORE INSERT ON t_alarm_group WHEN NEW.fd_id = 66 "
         "BEGIN SELECT abs(-9223372036854775807 - 1); END");
    EXPECT_EQ(cfg_db_update_am_group({{5, 0}, {66, 5}}), ERR_CFG_DB_SQLITE_BASE + SQLITE_ERROR);
    EXPECT_EQ(query_int("select fd_id from t_alarm_group"), 4);  // the old tree stays
    ASSERT_EQ(cfg_db_update_am_group({}), 0u);
    EXPECT_EQ(count("t_alarm_group"), 0);
}

TEST_F(CfgDbSecurity, ModuleVersions) {
    for (int32_t module = 1; module <= 4; ++module) {
        uint32_t version = 9;
        EXPECT_EQ(cfg_db_get_version_by_moduletype(module, &version), 0u);
        EXPECT_EQ(version, 0u);
    }
    // The full uint32 version reads back unsigned, while the column holds it as -1.
    EXPECT_EQ(cfg_db_modify_version_by_moduletype(3, kMaxU32), 0u);
    uint32_t version = 0;
    EXPECT_EQ(cfg_db_get_version_by_moduletype(3, &version), 0u);
    EXPECT_EQ(version, kMaxU32);
    EXPECT_EQ(query_int("select lastchangeversion from t_SysChangeInfo where moduletype = 3"), -1);

    // An absent module type is not found on read. A write to it succeeds without adding a row, so
    // the count stays at 4.
    EXPECT_EQ(cfg_db_get_version_by_moduletype(7, &version), ERR_CFG_DB_NOT_FOUND);
    EXPECT_EQ(cfg_db_modify_version_by_moduletype(7, 5), 0u);
    EXPECT_EQ(count("t_SysChangeInfo"), 4);
    EXPECT_EQ(cfg_db_get_version_by_moduletype(1, nullptr), ERR_CFG_DB_BAD_ARGUMENT);
}

// The read group id lives in sqlite_sequence under READ_GROUP_ID. The first call inserts the row,
// the second updates it, and 4294967295 is stored unsigned rather than as -1.
TEST_F(CfgDbSecurity, ReadGroupIdIsInsertedThenUpdatedAsUnsigned) {
    EXPECT_EQ(cfg_db_update_readgroupid(kMaxU32), 0u);
    EXPECT_EQ(query_int("select seq from sqlite_sequence where name = 'READ_GROUP_ID'"), 4294967295LL);
    EXPECT_EQ(cfg_db_update_readgroupid(5), 0u);
    EXPECT_EQ(query_int("select seq from sqlite_sequence where name = 'READ_GROUP_ID'"), 5);
    EXPECT_EQ(count("sqlite_sequence where name = 'READ_GROUP_ID'"), 1);
}

TEST_F(CfgDbSecurity, UserFunctionsTheServiceDoesNotCall) {
    ASSERT_EQ(cfg_db_create_usr(1, "admin", "a"), 0u);
    ASSERT_EQ(cfg_db_create_usr(2, "bob's", "b"), 0u);
    // The doubled quotes make the group's name ops 'team'.
    exec("INSERT INTO T_GROUP(fd_id, fd_name) VALUES(10, 'ops ''team''')");
    // The arguments are membership id, user id and group id, so bob (2) and admin (1) both join
    // group 10.
    ASSERT_EQ(cfg_db_add_usr_to_group(1, 2, 10), 0u);
    ASSERT_EQ(cfg_db_add_usr_to_group(2, 1, 10), 0u);

    EXPECT_EQ(cfg_db_modify_usr_pwd("bob's", "wrong", "c"), ERR_CFG_DB_PASSWORD_MISMATCH);
    EXPECT_EQ(cfg_db_modify_usr_pwd("nobody", "b", "c"), ERR_CFG_DB_NOT_FOUND);
    EXPECT_EQ(cfg_db_modify_usr_pwd(nullptr, "b", "c"), ERR_CFG_DB_BAD_ARGUMENT);

    int32_t id = 0;
    EXPECT_EQ(cfg_db_query_usr_id_by_name("bob's", &id), 0u);
    EXPECT_EQ(id, 2);
    std::string name = "untouched";
    // Id 0 succeeds without touching the output, a negative id is a bad argument, and an unknown
    // positive id is not found.
    EXPECT_EQ(cfg_db_query_usr_name_by_id(0, &name), 0u);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(cfg_db_query_usr_name_by_id(-1, &name), ERR_CFG_DB_BAD_ARGUMENT);
    EXPECT_EQ(cfg_db_query_usr_name_by_id(3, &name), ERR_CFG_DB_NOT_FOUND);
    EXPECT_EQ(cfg_db_query_usr_name_by_id(2, &name), 0u);
    EXPECT_EQ(name, "bob's");

    // Admin's membership cannot be removed, and an unknown group is reported as not found;
    // removing bob deletes his membership row.
    EXPECT_EQ(cfg_db_erase_usr_from_group("ops 'team'", "admin"), ERR_CFG_DB_BUILTIN_USER_GROUP);
    EXPECT_EQ(cfg_db_erase_usr_from_group("no group", "bob's"), ERR_CFG_DB_GROUP_NOT_FOUND);
    EXPECT_EQ(cfg_db_erase_usr_from_group("ops 'team'", "bob's"), 0u);
    EXPECT_EQ(count("T_USER_GROUP where fd_user_id = 2"), 0);

    // Re-adds bob so the delete below has a membership to remove.
    ASSERT_EQ(cfg_db_add_usr_to_group(3, 2, 10), 0u);
    EXPECT_EQ(cfg_db_delete_usr("admin"), ERR_CFG_DB_BUILTIN_USER);
    // Deleting sets fd_delete to 1 instead of removing the user row, and drops the user's
    // memberships, leaving only admin's.
    EXPECT_EQ(cfg_db_delete_usr("bob's"), 0u);
    EXPECT_EQ(query_int("select fd_delete from T_USER where fd_id = 2"), 1);
    EXPECT_EQ(count("T_USER_GROUP where fd_user_id = 2"), 0);
    EXPECT_EQ(count("T_USER_GROUP"), 1);
}

// These calls return raw SQLite codes, not offset by ERR_CFG_DB_SQLITE_BASE. A rollback undoes the
// cfg_db writes made in between, and a commit keeps them.
TEST_F(CfgDbSecurity, SchedulerTransactionsReturnSqliteCodes) {
    EXPECT_EQ(cfg_db_commit_transaction(), SQLITE_ERROR);  // none open
    EXPECT_EQ(cfg_db_rollback_transaction(), SQLITE_ERROR);
    ASSERT_EQ(cfg_db_begin_transaction(), SQLITE_OK);
    EXPECT_EQ(cfg_db_begin_transaction(), SQLITE_ERROR);  // already open
    ASSERT_EQ(cfg_db_delete_all_usrs(), 0u);
    ASSERT_EQ(cfg_db_create_usr(5, "u", "p"), 0u);
    EXPECT_EQ(cfg_db_rollback_transaction(), SQLITE_OK);
    EXPECT_EQ(count("T_USER"), 0);
    ASSERT_EQ(cfg_db_begin_transaction(), SQLITE_OK);
    ASSERT_EQ(cfg_db_create_usr(5, "u", "p"), 0u);
    EXPECT_EQ(cfg_db_commit_transaction(), SQLITE_OK);
    EXPECT_EQ(count("T_USER"), 1);
}

}  // namespace
