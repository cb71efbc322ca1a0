# The thread annotations are checked where clang builds netbridge: each case
# builds thread_safety_check.cpp with one lock left out and passes only on
# the analysis' error for it (a build without -Wthread-safety, or with it as
# a mere warning, fails these); "locked" is the same code with every lock
# taken, which builds and runs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(netbridge_thread_safety_check ${CMAKE_CURRENT_LIST_DIR}/thread_safety_check.cpp)
  target_link_libraries(netbridge_thread_safety_check PRIVATE netbridge_base)
  add_test(NAME netbridge_thread_safety_locked COMMAND netbridge_thread_safety_check)

  set(_nb_ts_cases
    "UNLOCKED_WRITE|error: writing variable 'value_' requires holding mutex 'lock_' exclusively"
    "UNLOCKED_READ|error: reading variable 'count_' requires holding mutex 'section_'"
    "REQUIRES_UNHELD|error: calling function 'Bump' requires holding mutex 'lock_' exclusively"
    "USE_AFTER_SCOPE|error: reading variable 'value_' requires holding mutex 'lock_'")
  foreach(_case ${_nb_ts_cases})
    string(REPLACE "|" ";" _case "${_case}")
    list(GET _case 0 _name)
    list(GET _case 1 _error)
    string(TOLOWER "${_name}" _lower)
    set(_target netbridge_thread_safety_${_lower})
    add_library(${_target} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/thread_safety_check.cpp)
    target_link_libraries(${_target} PRIVATE netbridge_base)
    target_compile_definitions(${_target} PRIVATE NB_CHECK_${_name})
    add_test(NAME ${_target} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${_target})
    # One build at a time in the tree.
    set_tests_properties(${_target} PROPERTIES PASS_REGULAR_EXPRESSION "${_error}" TIMEOUT 120
      RESOURCE_LOCK netbridge_build_tree)
  endforeach()
endif()
