# The security and tag-link passes on the tag links of resource groups of unknown kernel
# state, against the in-process test peer, a real store and the scheduler tests' fake kernel.
tz_add_gtest(group_tag_links_pass_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/GroupTagLinksPassTest.cpp
             LIBS store_test_support cc_peer)
