tz_add_gtest(cc_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcStartupTest.cpp LIBS configsync_core)
