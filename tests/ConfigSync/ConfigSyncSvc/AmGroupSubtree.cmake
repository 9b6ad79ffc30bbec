# The alarm groups given again after the kernel removed a group.
tz_add_gtest(am_group_subtree_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AmGroupSubtreeTest.cpp LIBS configsync_core)
