# bootwatch's tests. The service tests run the real bootwatch against a stub
# server program that records how it was started, in a process namespace of
# their own: bootwatch's check for a running server must not find another
# deskhost of the test's uid that runs on the machine.
add_executable(bootwatch_stub_server ${CMAKE_CURRENT_LIST_DIR}/stub_server.cpp)
set_target_properties(bootwatch_stub_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_executable(bootwatch_send_control ${CMAKE_CURRENT_LIST_DIR}/send_control.cpp)
target_link_libraries(bootwatch_send_control PRIVATE platform_core)
set_target_properties(bootwatch_send_control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_executable(bootwatch_flood_controls ${CMAKE_CURRENT_LIST_DIR}/flood_controls.cpp)
target_link_libraries(bootwatch_flood_controls PRIVATE platform_core)
set_target_properties(bootwatch_flood_controls PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

cv_add_test(bootwatch_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sessions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/refusal_log_test.cpp
  LIBS bootwatch_lib testsupport)

add_library(bootwatch_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/service_fixture.cpp)
cv_export_folder(bootwatch_fixture bootwatch/tests FILES service_fixture.h)
target_link_libraries(bootwatch_fixture PUBLIC platform_core testsupport GTest::gtest)
cv_add_test(bootwatch_service_test ISOLATE pid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logind_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shutdown_test.cpp
  LIBS bootwatch_fixture cv_desktop_standins)
add_dependencies(bootwatch_service_test bootwatch bootwatch_stub_server bootwatch_send_control
                 bootwatch_flood_controls deskhost)
