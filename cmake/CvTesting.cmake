# cv_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#             [ISOLATE net|pid...])
# One GoogleTest executable is one CTest test; tests inside a binary share
# their fixtures (an Xvfb, a sound server) instead of starting them per case.
# ISOLATE runs it in namespaces of its own (tests/support/isolated_run.sh):
# net for a test that binds the system's fixed ports, pid for one that must
# not see other processes of its uid.
function(cv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ISOLATE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests name only the fixture options they change (designated initializers).
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_ISOLATE)
    string(REPLACE ";" "," _kinds "${T_ISOLATE}")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/isolated_run.sh ${_kinds} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "CV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;CV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Each area of a folder keeps its test targets in its own tests/<area>.cmake,
# so several people can add tests to one folder without touching one file.
macro(cv_include_test_parts dir)
  if(CV_BUILD_TESTS)
    file(GLOB _cv_parts CONFIGURE_DEPENDS ${dir}/*.cmake)
    foreach(_p ${_cv_parts})
      include(${_p})
    endforeach()
  endif()
endmacro()
