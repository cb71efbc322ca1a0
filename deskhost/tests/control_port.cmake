# The control port end to end. Accepted sessions listen on the companions'
# fixed loopback ports for a moment. About four minutes on two busy cores
# with the sanitizers, two of them the floods.
cv_add_test(deskhost_control_port_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_port_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client deskhost_core
  TIMEOUT 480)
# Guessing by another local user (run as nobody), or from a LAN host's
# many addresses (in its network namespace).
add_executable(guess_flood ${CMAKE_CURRENT_LIST_DIR}/standins/guess_flood.cpp)
target_link_libraries(guess_flood PRIVATE cv_common)
set_target_properties(guess_flood PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(deskhost_control_port_tests deskhost ctrlagent testviewer guess_flood link_squatter)
set_tests_properties(deskhost_control_port_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

cv_add_test(deskhost_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client
  TIMEOUT 240)
add_dependencies(deskhost_startup_tests deskhost)
