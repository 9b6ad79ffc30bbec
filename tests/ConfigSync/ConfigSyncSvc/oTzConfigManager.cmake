add_library(kernel_test_support STATIC support/KernelFixture.cpp)
target_link_libraries(kernel_test_support PUBLIC store_test_support kernel_standin GTest::gtest)

tz_add_gtest(otz_config_manager_test SOURCES oTzConfigManagerTagsTest.cpp oTzKernelBytesTest.cpp
  LIBS kernel_test_support)
tz_add_gtest(otz_security_manager_test SOURCES oTzSyncSecurityManagerTest.cpp LIBS kernel_test_support)
tz_add_gtest(otz_restore_test SOURCES oTzConfigManagerRestoreTest.cpp LIBS kernel_test_support)

# A process that adds one journalled batch, for the tests that kill it mid-call.
add_executable(otz_add_batch_child support/AddBatchChild.cpp)
target_link_libraries(otz_add_batch_child PRIVATE kernel_test_support)
target_compile_definitions(otz_restore_test PRIVATE OTZ_ADD_BATCH_CHILD="$<TARGET_FILE:otz_add_batch_child>")
add_dependencies(otz_restore_test otz_add_batch_child)
