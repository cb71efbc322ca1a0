# The window's address watcher against real address changes, in a network
# namespace of the test's own (root; it skips otherwise).
cv_add_test(deskhost_ui_address_watcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_watcher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS deskhost_ui testsupport
  TIMEOUT 120)
set_property(TEST deskhost_ui_address_watcher_test APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
