cv_add_test(settings_hive_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_hive_test.cpp
  LIBS platform_core testsupport
  TIMEOUT 240)
