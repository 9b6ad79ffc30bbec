tz_add_gtest(set_pending_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetPendingTest.cpp LIBS store_test_support)
