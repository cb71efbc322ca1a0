# CInput with a recording injector and a real Xvfb; ctrlagent itself with a
# viewer, InputExitEvent and a log pipe of the test's own.
cv_add_test(ctrlagent_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
  LIBS ctrlagent_lib cv_input_test_support testsupport
  TIMEOUT 120)

cv_add_test(ctrlagent_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS ctrlagent_lib cv_input_test_support testsupport
  TIMEOUT 300)
if(TARGET ctrlagent_program_tests AND TARGET ctrlagent)
  add_dependencies(ctrlagent_program_tests ctrlagent)
endif()
# Another local user's loop of connections (deskhost's test tool, run as nobody).
if(TARGET ctrlagent_program_tests)
  add_dependencies(ctrlagent_program_tests link_squatter)
endif()
