tz_add_gtest(sync_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncLogTest.cpp LIBS store_test_support)
