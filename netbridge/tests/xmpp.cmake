# The XMPP login against a real prosody on loopback, and the stanza parsing.
cv_add_test(netbridge_xmpp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xmpp_login_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stanza_test.cpp
  LIBS netbridge_bridge testsupport
  TIMEOUT 300)
add_dependencies(netbridge_xmpp_tests netbridge)

# libFuzzer target for the stanza handlers (clang only; scripts/fuzz.sh).
if(CV_BUILD_FUZZERS)
  add_executable(fuzz_netbridge_stanzas ${CMAKE_CURRENT_LIST_DIR}/fuzz_stanzas.cpp)
  target_compile_options(fuzz_netbridge_stanzas PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_netbridge_stanzas PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_netbridge_stanzas PRIVATE netbridge_xmpp)
  set_target_properties(fuzz_netbridge_stanzas PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()

# netbridge and the test's own watcher use gloox's TLS, which leaks inside GnuTLS.
set_property(TEST netbridge_xmpp_tests netbridge_pipe_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
