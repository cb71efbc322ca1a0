# One precompiled GoogleTest header for every test target.
macro(_cv_test_pch)
  if(NOT TARGET cv_test_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/cv_test_pch.cpp "")
    add_library(cv_test_pch OBJECT ${CMAKE_BINARY_DIR}/cv_test_pch.cpp)
    target_link_libraries(cv_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(cv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    # A precompiled header serves only code built with the same settings: the
    # window's libraries ask for -fPIC and the threaded ones for -pthread
    # (whose _REENTRANT must match), so every test takes both.
    target_compile_options(cv_test_pch PRIVATE -fPIC -pthread)
  endif()
endmacro()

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
  cv_see_own_folders(${name})
  if(CV_PCH)
    _cv_test_pch()
    target_precompile_headers(${name} REUSE_FROM cv_test_pch)
    target_compile_options(${name} PRIVATE -fPIC -pthread)
  endif()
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

# cv_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir> MAX_LEN <bytes>)
# A libFuzzer target (clang only) in <build>/fuzz. scripts/fuzz.sh builds the
# "fuzzers" target and runs every target listed in <build>/fuzz/targets.txt
# ("name seed-corpus max-len" lines) from its seed corpus in the tree. The
# libraries it links must be built with -fsanitize=fuzzer-no-link for coverage.
if(CV_BUILD_FUZZERS)
  add_custom_target(fuzzers)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
  # The fuzz targets' one shared helper, a header of the tests' support that
  # needs none of the rest.
  add_library(cv_fuzz_check INTERFACE)
  cv_export_folder(cv_fuzz_check tests/support FILES fuzz_check.h)
endif()
function(cv_add_fuzzer name)
  if(NOT CV_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} cv_fuzz_check)
  cv_see_own_folders(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  file(RELATIVE_PATH corpus ${PROJECT_SOURCE_DIR} ${F_CORPUS})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${corpus} ${F_MAX_LEN}\n")
endfunction()
