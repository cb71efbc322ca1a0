# netbridge's link, driven in-process against a stand-in netbridge that
# plays scripted STATUS records (also used by deskhost's process tests).
add_executable(netbridge_standin ${PROJECT_SOURCE_DIR}/deskhost/tests/standins/netbridge_standin.cpp)
target_link_libraries(netbridge_standin PRIVATE cv_common platform_core testsupport)
set_target_properties(netbridge_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

cv_add_test(deskhost_netbridge_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbridge_manager_test.cpp
  LIBS deskhost_core cv_deskhost_fixture
  TIMEOUT 180)
add_dependencies(deskhost_netbridge_manager_tests netbridge_standin deskhost)
