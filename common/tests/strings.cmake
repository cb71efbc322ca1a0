cv_add_test(strings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
  LIBS cv_common testsupport
  TIMEOUT 60)
