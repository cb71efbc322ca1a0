# The session layer: its stanzas and its states, over an in-memory transport.
cv_add_test(netbridge_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_stanza_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS netbridge_p2p
  TIMEOUT 60)
