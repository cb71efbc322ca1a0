# The media session client and its calls on the real session layer.
cv_add_test(netbridge_call_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_session_client_test.cpp
  LIBS netbridge_cvr testsupport
  TIMEOUT 60)
