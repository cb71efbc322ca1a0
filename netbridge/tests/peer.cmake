# The test viewer for netbridge's end-to-end suites: a remote viewer's side
# (login, one session per kind as the initiator, its channels, RTP and the
# records it reads), as a library.
add_library(cv_netbridge_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/peer/viewer_peer.cpp)
cv_export_folder(cv_netbridge_peer netbridge/tests/peer)
target_link_libraries(cv_netbridge_peer PUBLIC netbridge_p2p cv_common
                      PRIVATE netbridge_cvr cv_h264_decode cv_viewer_client audpump_test_tools testsupport)

# The viewer against our own session layer as the answerer, on a real prosody.
cv_add_test(netbridge_peer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer/viewer_peer_test.cpp
  LIBS cv_netbridge_peer cv_viewer_client audpump_lib audpump_test_tools testsupport
  TIMEOUT 120)
set_property(TEST netbridge_peer_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
