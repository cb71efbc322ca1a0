# ControlThread, the keyboard layout map and Ctrl+Alt+Del: the handling of
# each message, then vidpump itself driven by a fake deskhost under Xvfb.
cv_add_test(vidpump_control_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_thread_test.cpp
  LIBS vidpump_lib cv_input_test_support testsupport
  TIMEOUT 120)

cv_add_test(vidpump_control_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_e2e_test.cpp
  LIBS vidpump_lib cv_fake_links cv_input_test_support testsupport
  TIMEOUT 240)
if(TARGET vidpump_control_e2e_tests AND TARGET vidpump)
  add_dependencies(vidpump_control_e2e_tests vidpump)
endif()
