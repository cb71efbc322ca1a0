# A session that gets as far as its companions listens on their fixed
# loopback ports for a moment.
cv_add_test(deskhost_server_object_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_manager_test.cpp
  LIBS deskhost_core cv_deskhost_fixture cv_viewer_client
  TIMEOUT 120)
set_tests_properties(deskhost_server_object_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

cv_add_test(deskhost_net_adapter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_adapter_test.cpp
  LIBS deskhost_core testsupport
  TIMEOUT 60)

# The core's small parts, without a server.
cv_add_test(deskhost_server_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guess_limiter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/printable_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/repeated_records_test.cpp ${CMAKE_CURRENT_LIST_DIR}/connection_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pending_requests_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_log_test.cpp
  LIBS deskhost_core
  TIMEOUT 30)
