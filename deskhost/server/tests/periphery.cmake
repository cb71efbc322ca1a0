# Plug-in notification, mute state, firewall entries and the diagnostic dump.
foreach(kind marker silent)
  add_library(cv_test_plugin_${kind} MODULE ${CMAKE_CURRENT_LIST_DIR}/test_plugin.cpp)
  set_target_properties(cv_test_plugin_${kind} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins)
endforeach()
target_compile_definitions(cv_test_plugin_marker PRIVATE CV_PLUGIN_EXPORTS=1 CV_PLUGIN_LABEL="marker")
target_compile_definitions(cv_test_plugin_silent PRIVATE CV_PLUGIN_EXPORTS=0 CV_PLUGIN_LABEL="silent")

cv_add_test(plugin_notify_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_notify_test.cpp
  LIBS deskhost_core testsupport
  TIMEOUT 60)
add_dependencies(plugin_notify_tests cv_test_plugin_marker cv_test_plugin_silent)
target_compile_definitions(plugin_notify_tests PRIVATE
  CV_MARKER_PLUGIN="$<TARGET_FILE:cv_test_plugin_marker>"
  CV_SILENT_PLUGIN="$<TARGET_FILE:cv_test_plugin_silent>")

cv_add_test(system_mute_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_mute_test.cpp
  LIBS deskhost_core testsupport
  TIMEOUT 120)

cv_add_test(firewall_entries_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/firewall_entries_test.cpp
  LIBS deskhost_core testsupport
  TIMEOUT 60)

cv_add_test(diagnostic_dump_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostic_dump_test.cpp
  LIBS deskhost_core testsupport platform_systemd
  TIMEOUT 120)
