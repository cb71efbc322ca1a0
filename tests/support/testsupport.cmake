cv_add_test(testsupport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/support_test.cpp
  LIBS testsupport
  TIMEOUT 60)
