# The XMPP login against a real prosody on loopback, and the stanza parsing.
cv_add_test(netbridge_xmpp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xmpp_login_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stanza_test.cpp
  LIBS netbridge_bridge testsupport
  TIMEOUT 300)
add_dependencies(netbridge_xmpp_tests netbridge)

# The stanza handlers (presence, jingleinfo) on any bytes of the stream.
cv_add_fuzzer(fuzz_netbridge_stanzas SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stanzas.cpp
              LIBS netbridge_xmpp CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/stanzas MAX_LEN 8192)

# netbridge and the test's own watcher use gloox's TLS, which leaks inside GnuTLS.
set_property(TEST netbridge_xmpp_tests netbridge_pipe_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
