# Test fixture: real deskhost processes in a temporary user environment.
add_library(cv_deskhost_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/fixture/deskhost_process.cpp)
target_include_directories(cv_deskhost_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cv_deskhost_fixture PUBLIC testsupport cv_viewer_client platform_core)

# The control port end to end. Accepted sessions listen on the companions'
# fixed loopback ports for a moment.
cv_add_test(deskhost_control_port_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_port_test.cpp
  LIBS cv_deskhost_fixture
  TIMEOUT 240)
add_dependencies(deskhost_control_port_tests deskhost testviewer)
set_tests_properties(deskhost_control_port_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

cv_add_test(deskhost_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS cv_deskhost_fixture
  TIMEOUT 240)
add_dependencies(deskhost_startup_tests deskhost)
