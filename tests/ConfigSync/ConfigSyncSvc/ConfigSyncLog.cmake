tz_add_gtest(config_sync_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigSyncLogTest.cpp LIBS configsync_core)
