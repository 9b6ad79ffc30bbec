# Runs the built service binary: command line, single instance, the three ways to stop.
tz_add_gtest(service_binary_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceBinaryTest.cpp LIBS tz_proccomm)
target_compile_definitions(service_binary_test PRIVATE
  TZ_SERVICE_BINARY="$<TARGET_FILE:tzConfigSyncSvc>"
  TZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(service_binary_test tzConfigSyncSvc)
