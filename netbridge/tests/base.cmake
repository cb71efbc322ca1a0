# The layer under netbridge: queues, threads and their checks, signals, logging, INI reading.
cv_add_test(netbridge_base_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sigslot_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/thread_checks_test.cpp
  LIBS netbridge_base testsupport
  TIMEOUT 60)
