tz_add_gtest(set_known_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetKnownTest.cpp LIBS kernel_test_support)
