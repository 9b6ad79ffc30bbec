add_library(store_test_support STATIC support/LogCapture.cpp support/StoreFixture.cpp)
target_link_libraries(store_test_support PUBLIC configsync_core SQLite::SQLite3 GTest::gtest)
target_include_directories(store_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(store_test_support PRIVATE TZ_CONFIG_SQL="${CMAKE_SOURCE_DIR}/config/Config.sql")

tz_add_gtest(cfg_db_tags_test SOURCES CfgDbTagsTest.cpp LIBS store_test_support)
tz_add_gtest(cfg_db_security_test SOURCES CfgDbSecurityTest.cpp LIBS store_test_support)
tz_add_gtest(cfg_db_core_test SOURCES CfgDbCoreTest.cpp LIBS store_test_support)
tz_add_gtest(sync_log_test SOURCES SyncLogTest.cpp LIBS store_test_support)
