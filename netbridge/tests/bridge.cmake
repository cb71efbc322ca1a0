# netbridge's pipe client and STATUS records against a fake pipe server, and
# the real program started as deskhost starts it.
cv_add_test(netbridge_pipe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_client_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS netbridge_bridge testsupport
  TIMEOUT 120)
add_dependencies(netbridge_pipe_tests netbridge)

# The Proxy's local links against deskhost's ports played by the test.
cv_add_test(netbridge_proxy_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_test.cpp
  LIBS netbridge_bridge testsupport
  TIMEOUT 120)

# The Proxy against the real deskhost, vidpump and audpump. deskhost's
# sessions listen on the companions' loopback ports, hence the lock.
if(TARGET vidpump AND TARGET audpump)
  cv_add_test(netbridge_proxy_deskhost_tests ISOLATE net
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_deskhost_test.cpp
    LIBS netbridge_bridge cv_deskhost_fixture cv_viewer_client cv_h264_decode cv_screen_paint testsupport
    TIMEOUT 300)
  add_dependencies(netbridge_proxy_deskhost_tests deskhost vidpump audpump)
  set_tests_properties(netbridge_proxy_deskhost_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")
endif()
