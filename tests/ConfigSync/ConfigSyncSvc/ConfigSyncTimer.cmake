# The scheduler's passes against the in-process test peer, a real store and journal,
# and a kernel of the test's own (or the service's over the stand-in kernel).
tz_add_gtest(config_sync_timer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigSyncTimerTest.cpp
             LIBS store_test_support cc_peer kernel_standin)
