# Two of our clients on one prosody open a session over real libnice
# transports and move 4 MiB through a pseudo-TCP channel (built once the
# pseudo-TCP channel is in the tree).
if(EXISTS ${PROJECT_SOURCE_DIR}/netbridge/p2p/pseudo_tcp_channel.h)
  cv_add_test(netbridge_session_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_e2e_test.cpp
    LIBS netbridge_p2p testsupport
    TIMEOUT 120)
  set_property(TEST netbridge_session_e2e_tests APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
endif()
