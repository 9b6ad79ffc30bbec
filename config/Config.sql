-- Config.db: the data node's local copy of its configuration.
-- Build a database with scripts/make_config_db.sh (owner-only file mode).
-- Columns read by position (select *) must keep the order declared here.
PRAGMA journal_mode = DELETE;
BEGIN TRANSACTION;

-- Tags of every kind. The tag id is the row key: unique, and look-ups by it are logarithmic.
CREATE TABLE T_Tag (
    fd_tag_id              INTEGER PRIMARY KEY,
    fd_rec_owner_group_id  INTEGER,
    fd_rec_normal_group_id INTEGER,
    fd_tag_name            TEXT,
    fd_archiving           INTEGER,
    fd_comp_dev            REAL,
    fd_comp_max_time       INTEGER,
    fd_comp_type           INTEGER,
    fd_rec_access          INTEGER,
    fd_scan                INTEGER,
    fd_span                REAL,
    fd_min_value           REAL,
    fd_tag_type            INTEGER,
    fd_tag_class           INTEGER,
    fd_delete              INTEGER NOT NULL DEFAULT 0,
    fd_version             INTEGER
);
CREATE INDEX IX_Tag_Name ON T_Tag (fd_tag_name);

CREATE TABLE T_Stats_Tag (
    fd_stats_tag_id           INTEGER PRIMARY KEY,
    fd_stats_type             INTEGER,
    fd_source_tag_name        TEXT,
    fd_sample_start_date      INTEGER,
    fd_sample_mode            INTEGER,
    fd_sample_interval        INTEGER,
    fd_sample_begin_offset    INTEGER,
    fd_sample_end_offset      INTEGER,
    fd_sample_month_begin_day INTEGER,
    fd_sample_month_end_day   INTEGER,
    fd_is_begin_timestamp     INTEGER,
    fd_timestamp_offset       INTEGER,
    fd_scan_period            INTEGER,
    fd_pct_good               REAL,
    fd_filter_expr            TEXT,
    fd_drop_bad_mode          INTEGER,
    fd_count_param1           REAL,
    fd_count_param2           REAL,
    fd_sample_type            INTEGER,
    fd_interp_offset          INTEGER,
    fd_interp_period          INTEGER,
    fd_conversion_type        INTEGER,
    fd_conversion             REAL,
    fd_filter_fail_mode       INTEGER,
    fd_calc_period            INTEGER,
    fd_reset                  INTEGER,
    fd_use_bad_value          INTEGER
);

CREATE TABLE T_Calc_Tag (
    fd_calc_tag_id          INTEGER PRIMARY KEY,
    fd_calc_mode            INTEGER,
    fd_calc_expr            TEXT,
    fd_calc_period          INTEGER,
    fd_calc_history         INTEGER,
    fd_calc_start_date      INTEGER,
    fd_calc_have_end_date   INTEGER,
    fd_calc_end_date        INTEGER,
    fd_calc_source_tag_name TEXT
);

-- Security.
CREATE TABLE T_USER (
    fd_id     INTEGER,
    fd_name   TEXT,
    fd_pwd    TEXT,
    fd_delete INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_User_Name ON T_USER (fd_name);

CREATE TABLE T_USER_GROUP (
    fd_id       INTEGER,
    fd_user_id  INTEGER,
    fd_group_id INTEGER
);
CREATE INDEX IX_UserGroup_User ON T_USER_GROUP (fd_user_id);

-- Groups are maintained by the installer; AUTOINCREMENT also creates sqlite_sequence,
-- which holds the node's read-group id.
CREATE TABLE T_GROUP (
    fd_id   INTEGER PRIMARY KEY AUTOINCREMENT,
    fd_name TEXT
);
CREATE INDEX IX_Group_Name ON T_GROUP (fd_name);

CREATE TABLE T_TRUST (
    fd_id       INTEGER,
    fd_start_ip TEXT,
    fd_end_ip   TEXT,
    fd_name     TEXT,
    fd_user_id  INTEGER
);
CREATE INDEX IX_Trust_Name ON T_TRUST (fd_name);

CREATE TABLE t_resourcegroup (
    fd_id         INTEGER,
    fd_name       TEXT,
    fd_accesstype INTEGER
);
CREATE INDEX IX_ResourceGroup_Name ON t_resourcegroup (fd_name);

CREATE TABLE t_groupresourcegroup (
    fd_id              INTEGER,
    fd_groupid         INTEGER,
    fd_resourcegroupid INTEGER
);

CREATE TABLE t_tagresourcegroup (
    fd_id              INTEGER,
    fd_tagid           INTEGER,
    fd_resourcegroupid INTEGER
);
CREATE INDEX IX_TagResourceGroup_Tag ON t_tagresourcegroup (fd_tagid, fd_resourcegroupid);

CREATE TABLE t_alarm_group (
    fd_id              INTEGER,
    fd_father_group_id INTEGER
);

-- Last applied change version per module type (1 tag update, 2 alarm groups,
-- 3 security, 4 tag-to-resource-group links).
CREATE TABLE t_SysChangeInfo (
    fd_id             INTEGER PRIMARY KEY,
    moduletype        INTEGER NOT NULL UNIQUE,
    fd_name           TEXT,
    lastchangeversion INTEGER NOT NULL DEFAULT 0
);
INSERT INTO t_SysChangeInfo (fd_id, moduletype, fd_name, lastchangeversion) VALUES (1, 1, 'MODULE_TAG_UPDATE', 0);
INSERT INTO t_SysChangeInfo (fd_id, moduletype, fd_name, lastchangeversion) VALUES (2, 2, 'MODULE_AM_GROUP', 0);
INSERT INTO t_SysChangeInfo (fd_id, moduletype, fd_name, lastchangeversion) VALUES (3, 3, 'MODULE_SECURITY', 0);
INSERT INTO t_SysChangeInfo (fd_id, moduletype, fd_name, lastchangeversion) VALUES (4, 4, 'MODULE_TAG_RESOURCEGROUP', 0);

COMMIT;
