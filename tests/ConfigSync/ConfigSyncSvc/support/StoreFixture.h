// A fresh Config.db built from config/Config.sql in a private temporary directory, opened
// through the store; plus direct SQL helpers to look at what the store wrote.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

// A new private directory (mkdtemp); removed with its content by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);
// Builds a database at `path` from the schema file.
void build_config_db(const std::string& path);

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Statements on the store's own connection.
    void exec(const std::string& sql);
    int64_t query_int(const std::string& sql);
    double query_real(const std::string& sql);
    std::string query_text(const std::string& sql);

    std::string dir_;
    std::string db_path_;
};
