tz_add_gtest(control_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlThreadTest.cpp LIBS configsync_core)
