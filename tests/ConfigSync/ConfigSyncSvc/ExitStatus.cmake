tz_add_gtest(exit_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExitStatusTest.cpp LIBS configsync_core)
