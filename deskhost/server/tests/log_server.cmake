# Several client processes log at once against a running log server.
add_executable(log_server_client ${CMAKE_CURRENT_LIST_DIR}/log_client.cpp)
target_link_libraries(log_server_client PRIVATE cv_common)
set_target_properties(log_server_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

cv_add_test(log_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_server_test.cpp
  LIBS deskhost_core testsupport
  TIMEOUT 120)
add_dependencies(log_server_test log_server_client)
