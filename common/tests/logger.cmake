cv_add_test(logger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp
  LIBS cv_common testsupport
  TIMEOUT 120)
