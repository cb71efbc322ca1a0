# The call client and the session driver in-process on a real prosody, with
# the test viewer as the peer. The sound channel binds the fixed RTP ports.
cv_add_test(netbridge_call_client_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_client_test.cpp
  LIBS netbridge_bridge cv_netbridge_peer cv_deskhost_fixture testsupport
  TIMEOUT 180)
set_property(TEST netbridge_call_client_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
set_tests_properties(netbridge_call_client_tests PROPERTIES RESOURCE_LOCK "port2000;port3000")
