# deskhost for a test (DeskhostFixture): real deskhost processes in a
# temporary user environment, for deskhost's suites and the companions' whole
# sessions. Asks the test viewer (deskhost/tests/viewer) whether it serves.
if(EXISTS ${PROJECT_SOURCE_DIR}/deskhost/CMakeLists.txt)
  add_library(cv_deskhost_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/deskhost/deskhost_fixture.cpp)
  cv_export_folder(cv_deskhost_fixture tests/support/deskhost)
  target_link_libraries(cv_deskhost_fixture PUBLIC testsupport platform_core PRIVATE cv_viewer_client deskhost_core)
endif()
