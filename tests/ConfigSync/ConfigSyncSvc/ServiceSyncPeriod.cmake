# The service binary with odd sync periods, against the test centre and the stand-in kernel.
tz_add_gtest(service_sync_period_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceSyncPeriodTest.cpp
  LIBS SQLite::SQLite3)
target_compile_definitions(service_sync_period_test PRIVATE
  TZ_SERVICE_BINARY="$<TARGET_FILE:tzConfigSyncSvc>"
  TZ_CC_PEER_BINARY="$<TARGET_FILE:tzCcPeer>"
  TZ_KERNEL_BINARY="$<TARGET_FILE:tzKernelStandIn>"
  TZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(service_sync_period_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(service_sync_period_test tzConfigSyncSvc tzCcPeer tzKernelStandIn)
