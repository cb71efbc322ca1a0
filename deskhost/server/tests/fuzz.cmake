# libFuzzer target for the control port (clang only; scripts/fuzz.sh builds
# and runs it). The libraries it links must be built with
# -fsanitize=fuzzer-no-link for coverage.
if(CV_BUILD_FUZZERS)
  add_executable(fuzz_control_port ${CMAKE_CURRENT_LIST_DIR}/fuzz_control_port.cpp)
  target_compile_options(fuzz_control_port PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_control_port PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_control_port PRIVATE deskhost_core)
  set_target_properties(fuzz_control_port PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
