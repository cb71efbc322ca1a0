# deskhost with its window ended in every way at every point of a viewer's
# session (the real vidpump streams; sessions listen on the companions'
# loopback ports 16784/16785, hence the lock).
cv_add_test(deskhost_ending_e2e_test ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ending_e2e_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client platform_x11
  TIMEOUT 300)
add_dependencies(deskhost_ending_e2e_test deskhost audpump_standin ctrlagent_standin)
if(TARGET vidpump)
  add_dependencies(deskhost_ending_e2e_test vidpump)
endif()
set_tests_properties(deskhost_ending_e2e_test PROPERTIES RESOURCE_LOCK "port16784;port16785")
# deskhost's exit code is the check, so a leak report in it would fail it.
set_property(TEST deskhost_ending_e2e_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/qt_dbus_lsan.supp")
