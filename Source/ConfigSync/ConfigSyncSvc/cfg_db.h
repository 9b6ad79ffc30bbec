// The local configuration store: Config.db on one process-wide connection.
// Every function returns 0 or a code below; values are bound as statement parameters, so
// texts are stored as given up to their first zero byte and can never change a statement.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CcClient/SyncRecords.h"

struct sqlite3;

enum : uint32_t {
    ERR_CFG_DB_NO_MEMORY = 110241,           // memory or an output buffer too short
    ERR_CFG_DB_SQLITE_BASE = 110800,         // + SQLite's primary result code
    ERR_CFG_DB_BAD_ARGUMENT = 115101,
    ERR_CFG_DB_PASSWORD_MISMATCH = 115104,
    ERR_CFG_DB_TRUST_EXISTS = 115108,
    ERR_CFG_DB_NOT_FOUND = 115112,
    ERR_CFG_DB_GROUP_NOT_FOUND = 115113,
    ERR_CFG_DB_BUILTIN_USER = 115116,
    ERR_CFG_DB_BUILTIN_USER_GROUP = 115118,
    ERR_CFG_DB_EXISTS = 119760,
};

// Null while Config.db is not open.
extern sqlite3* g_cfg_db;
// Serialises the statements of one store function against every other.
extern std::mutex g_cfg_db_mutex;

// ---- Connection ----
// Opens config/Config.db under the install root; never creates it. A database that SQLite
// can open only for reading, a file that is no database, and a database whose directory
// takes no rollback journal (a write cannot be committed) are closed again and count as
// not open. Each failure is logged at level 4 unless `log_failures` is false (a caller
// that retries logs itself).
uint32_t cfg_db_init(bool log_failures = true);
// Opens the database at `path` (cfg_db_init's work once the path is known).
uint32_t cfg_db_open(const char* path, bool log_failures = true);
// True while a writable connection is open.
bool cfg_db_is_open();
// Closes the connection; 0 when none is open. A failed close keeps the handle.
uint32_t cfg_db_release();

// Transactions around the scheduler's table rewrites; SQLite's own codes (21 when closed).
int cfg_db_begin_transaction();
int cfg_db_commit_transaction();
int cfg_db_rollback_transaction();

// ---- Escaping, for texts that a caller splices into SQL of its own ----
std::string cfg_db_escape_sql_text(std::string_view text);  // doubles single quotes
uint32_t cfg_db_escape_tag_name(SyncPtTagRecord& rec);
uint32_t cfg_db_escape_tag_name(SyncAmTagRecord& rec);
uint32_t cfg_db_escape_tag_name(SyncSpcTagRecord& rec);
uint32_t cfg_db_escape_st_tag_texts(SyncStTagRecord& rec);
uint32_t cfg_db_escape_ca_tag_texts(SyncCaTagRecord& rec);

// ---- Tag tables ----
// Batch inserts, one immediate transaction each (st and ca: T_Tag rows, then their own
// table); a failure stores nothing of the batch. A tag id already in T_Tag (or in the own
// table) counts as done and keeps its row.
uint32_t cfg_db_add_pt_tags(std::vector<SyncPtTagRecord> tags);
uint32_t cfg_db_add_am_tags(std::vector<SyncAmTagRecord> tags);
uint32_t cfg_db_add_spc_tags(std::vector<SyncSpcTagRecord> tags);
uint32_t cfg_db_add_st_tags(std::vector<SyncStTagRecord> tags);
uint32_t cfg_db_add_ca_tags(std::vector<SyncCaTagRecord> tags);

// Rewrites the rows of changed tags, one immediate transaction per call. A deleted st or
// ca tag (is_delete 1) loses its own row; an id without a row changes nothing.
uint32_t cfg_db_modify_pt_tag(const std::vector<SyncPtTagRecord>& tags);
uint32_t cfg_db_modify_am_tag(const std::vector<SyncAmTagRecord>& tags);
uint32_t cfg_db_modify_spc_tag(const std::vector<SyncSpcTagRecord>& tags);
uint32_t cfg_db_modify_st_tag(const std::vector<SyncStTagRecord>& tags);
uint32_t cfg_db_modify_ca_tag(const std::vector<SyncCaTagRecord>& tags);

// The same, and what is missing is inserted whole: the T_Tag row, and the own row of a
// live st or ca tag. The changed-tag pass stores with these, since the kernel holds every
// tag it took (a tag brought back, or one whose row write was cut short).
uint32_t cfg_db_restore_pt_tags(const std::vector<SyncPtTagRecord>& tags);
uint32_t cfg_db_restore_am_tags(const std::vector<SyncAmTagRecord>& tags);
uint32_t cfg_db_restore_spc_tags(const std::vector<SyncSpcTagRecord>& tags);
uint32_t cfg_db_restore_st_tags(const std::vector<SyncStTagRecord>& tags);
uint32_t cfg_db_restore_ca_tags(const std::vector<SyncCaTagRecord>& tags);

// 0 with the version, ERR_CFG_DB_NOT_FOUND without a row.
uint32_t cfg_db_query_tag_version(int32_t tag_id, uint32_t* version);
// Whether T_Tag holds the tag and not as deleted (false without a row).
uint32_t cfg_db_query_tag_live(int32_t tag_id, bool* live);
// The highest tag id as an unsigned 32-bit value; 0 when T_Tag is empty.
uint32_t cfg_db_query_max_tagID(uint32_t* max_id);

// Bits of cfg_db_modify_tag_by_id's mask: the columns it sets.
enum : int32_t {
    CFG_DB_TAG_NAME = 0x1,
    CFG_DB_TAG_ARCHIVING = 0x10,
    CFG_DB_TAG_COMP_DEV = 0x20,
    CFG_DB_TAG_COMP_MAX_TIME = 0x40,
    CFG_DB_TAG_COMP_TYPE = 0x80,
    CFG_DB_TAG_REC_ACCESS = 0x100,
    CFG_DB_TAG_SCAN = 0x200,
    CFG_DB_TAG_SPAN = 0x400,
    CFG_DB_TAG_MIN_VALUE = 0x800,
    CFG_DB_TAG_TAG_TYPE = 0x1000,
};
uint32_t cfg_db_modify_tag_by_id(const SyncTagCommonRecord& tag, int32_t mask);
uint32_t cfg_db_exist_tag_name(std::string_view tag_name, bool* exists);  // among live tags
uint32_t cfg_db_del_tag(int32_t tag_id);                                   // marks it deleted
uint32_t cfg_db_modify_tag_version_by_id(int32_t tag_id, int32_t version);

// ---- Security tables ----
uint32_t cfg_db_create_usr(int32_t id, std::string_view name, std::string_view pwd);
uint32_t cfg_db_add_usr_to_group(int32_t id, int32_t user_id, int32_t group_id);
uint32_t cfg_db_delete_all_usrs();
uint32_t cfg_db_delete_all_usergroup();
// ERR_CFG_DB_TRUST_EXISTS when a trust of that name is stored.
uint32_t cfg_db_add_trust(const SyncTrustRecord* trust);
uint32_t cfg_db_delete_all_trusts();
// ERR_CFG_DB_EXISTS when a resource group of that name is stored.
uint32_t cfg_db_add_resource_group(int32_t id, std::string_view name, int32_t accesstype);
uint32_t cfg_db_delete_all_resourcegroup();
uint32_t cfg_db_add_resourcegroup_to_group(int32_t id, int32_t resourcegroup_id, int32_t group_id);
uint32_t cfg_db_delete_all_groupresourcegroup();
// Bulk insert committed every 1000 links; a failed link is logged and skipped. Returns the
// first failure's code (a failed begin ends the insert), else 0.
uint32_t cfg_db_add_resourcegroups_to_tag(std::vector<SyncTagResourceGroupRecord> links);
uint32_t cfg_db_delete_all_tagresourcegroup();
// The table emptied and refilled with the links in one immediate transaction: a failed
// row, begin or commit rolls it all back, leaving the old rows, and returns its code.
uint32_t cfg_db_replace_tag_links(const std::vector<SyncTagResourceGroupRecord>& links);
// Drops the stored links of these tags and stores version 0 for the tag links, in one
// transaction, so that the next tag-link pass sends them again.
uint32_t cfg_db_forget_tag_links(const std::vector<uint32_t>& tag_ids);
// ERR_CFG_DB_EXISTS when that link is stored.
uint32_t cfg_db_add_resourcegroup_to_tag(int32_t id, int32_t resourcegroup_id, int32_t tag_id);

// Whole-table reads (rows with fd_id > 0), appended to the list.
uint32_t cfg_db_query_all_users(std::vector<SyncUserRecord>* users);
uint32_t cfg_db_query_all_userhostgroup(std::vector<SyncUserHostGroupRecord>* links);
uint32_t cfg_db_query_all_trusts(std::vector<SyncTrustRecord>* trusts);
uint32_t cfg_db_query_all_resourcegroup(std::vector<SyncResourceGroupRecord>* groups);
uint32_t cfg_db_query_all_groupresourcegroup(std::vector<SyncGroupResourceGroupRecord>* links);
uint32_t cfg_db_query_all_tagresourcegroup(std::vector<SyncTagResourceGroupRecord>* links);
// The stored tag links under these resource groups, appended to the list (unchanged on
// failure); one read of the table.
uint32_t cfg_db_query_tag_links_of_groups(const std::vector<uint32_t>& resourcegroup_ids,
                                          std::vector<SyncTagResourceGroupRecord>* links);

// User functions the service does not call. Names and passwords are required (null:
// ERR_CFG_DB_BAD_ARGUMENT); an unknown user is ERR_CFG_DB_NOT_FOUND.
uint32_t cfg_db_modify_usr_pwd(const char* name, const char* old_pwd, const char* new_pwd);
uint32_t cfg_db_delete_usr(const char* name);  // user 1 cannot be deleted
uint32_t cfg_db_query_usr_id_by_name(const char* name, int32_t* id);
uint32_t cfg_db_erase_usr_from_group(const char* group_name, const char* user_name);
// Id 0 returns 0 and leaves *name as it was.
uint32_t cfg_db_query_usr_name_by_id(int32_t id, std::string* name);

// ---- Alarm groups, versions, read group ----
// Replaces t_alarm_group by the list in one transaction (a failure leaves it as it was).
uint32_t cfg_db_update_am_group(const std::vector<SyncAmGroupRecord>& groups);
// Every stored alarm group, appended to the list (unchanged on failure).
uint32_t cfg_db_query_all_am_groups(std::vector<SyncAmGroupRecord>* groups);
uint32_t cfg_db_get_version_by_moduletype(int32_t module_type, uint32_t* version);
uint32_t cfg_db_modify_version_by_moduletype(int32_t module_type, uint32_t version);
uint32_t cfg_db_update_readgroupid(uint32_t read_group_id);
