# The store and journal tests share a log-capturing stand-in for the log call and a
# fixture that builds Config.db from config/Config.sql.
add_library(store_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/LogCapture.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/support/StoreFixture.cpp)
target_link_libraries(store_test_support PUBLIC configsync_core SQLite::SQLite3 GTest::gtest)
target_include_directories(store_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(store_test_support PRIVATE TZ_CONFIG_SQL="${CMAKE_SOURCE_DIR}/config/Config.sql")

tz_add_gtest(cfg_db_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CfgDbCoreTest.cpp LIBS store_test_support)
tz_add_gtest(cfg_db_tags_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CfgDbTagsTest.cpp LIBS store_test_support)
tz_add_gtest(cfg_db_security_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CfgDbSecurityTest.cpp LIBS store_test_support)
