# A small program that the child-process and named-event tests start: it sits
# beside the test binary, where ChildProcess looks by default.
add_executable(platform_test_child ${CMAKE_CURRENT_LIST_DIR}/core_test_child.cpp)
target_link_libraries(platform_test_child PRIVATE platform_core platform_systemd)
set_target_properties(platform_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

cv_add_test(platform_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_socket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_socket_owner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_message_pipe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_named_event_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_child_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_readiness_test.cpp
  LIBS platform_core testsupport
  TIMEOUT 120)
add_dependencies(platform_core_tests platform_test_child)
