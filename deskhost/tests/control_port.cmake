# The control port end to end. Accepted sessions listen on the companions'
# fixed loopback ports for a moment.
cv_add_test(deskhost_control_port_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_port_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client deskhost_core
  TIMEOUT 240)
add_dependencies(deskhost_control_port_tests deskhost testviewer)
set_tests_properties(deskhost_control_port_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

cv_add_test(deskhost_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client
  TIMEOUT 240)
add_dependencies(deskhost_startup_tests deskhost)
