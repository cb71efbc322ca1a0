cv_add_test(wire_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_records_test.cpp
  LIBS cv_common)
