cv_add_test(deskhost_server_object_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_manager_test.cpp
  LIBS deskhost_core cv_deskhost_fixture
  TIMEOUT 120)
