# The service binary against the config-centre test peer: registration and its write-back.
tz_add_gtest(service_registration_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceRegistrationTest.cpp
  LIBS cc_peer tz_proccomm tinyxml_lib)
target_compile_definitions(service_registration_test PRIVATE
  TZ_SERVICE_BINARY="$<TARGET_FILE:tzConfigSyncSvc>"
  TZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(service_registration_test tzConfigSyncSvc)
