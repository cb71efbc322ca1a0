# netbridge's pipe client and STATUS records against a fake pipe server, and
# the real program started as deskhost starts it.
cv_add_test(netbridge_pipe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_client_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS netbridge_bridge testsupport
  TIMEOUT 120)
add_dependencies(netbridge_pipe_tests netbridge)
