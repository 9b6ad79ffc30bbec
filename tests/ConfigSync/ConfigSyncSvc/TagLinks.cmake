# The tag-link pair diff and the bounded hold of links whose tag has not arrived.
tz_add_gtest(tag_links_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagLinksTest.cpp LIBS store_test_support)
