# Kernel refusals of tag changes and new tags, counted key by key and given up past a bound.
tz_add_gtest(refusal_holds_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefusalHoldsTest.cpp LIBS configsync_core)
