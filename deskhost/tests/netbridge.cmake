# deskhost's netbridge link end to end: the real deskhost, the account from
# its hive, and the stand-in netbridge (built in deskhost/server/tests).
cv_add_test(deskhost_netbridge_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbridge_test.cpp
  LIBS cv_deskhost_fixture deskhost_core
  TIMEOUT 180)
add_dependencies(deskhost_netbridge_tests deskhost netbridge_standin)
