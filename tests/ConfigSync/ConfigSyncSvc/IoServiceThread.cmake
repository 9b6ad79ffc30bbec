tz_add_gtest(io_service_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/IoServiceThreadTest.cpp LIBS configsync_core)
