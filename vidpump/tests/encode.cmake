# StreamH264Thread and its encoder: unit tests, the links driven in-process,
# vidpump end to end under Xvfb, and the encode benchmark.
cv_add_test(vidpump_encoder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_encoder_test.cpp
  LIBS vidpump_lib cv_input_test_support cv_h264_decode testsupport
  TIMEOUT 120)

# The benches' check that an encoder holds no picture back, against x264's count.
cv_add_test(vidpump_x264_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x264_settings_test.cpp
  LIBS vidpump_lib cv_h264_decode
  TIMEOUT 120)

cv_add_test(vidpump_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_h264_test.cpp
  LIBS vidpump_lib cv_fake_links cv_h264_decode testsupport
  TIMEOUT 240)

# vidpump itself on a private Xvfb; the links use a free port (-p).
cv_add_test(vidpump_stream_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_e2e_test.cpp
  LIBS vidpump_lib cv_fake_links cv_h264_decode cv_screen_paint testsupport
  TIMEOUT 300)
if(TARGET vidpump_stream_e2e_tests AND TARGET vidpump)
  add_dependencies(vidpump_stream_e2e_tests vidpump)
endif()

# Tests that make x264_encoder_open fail meet a leak inside the library.
set_property(TEST vidpump_encoder_tests vidpump_stream_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/x264_lsan.supp")

if(CV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(vidpump_encode_bench ${CMAKE_CURRENT_LIST_DIR}/encode_bench.cpp)
  target_link_libraries(vidpump_encode_bench PRIVATE vidpump_lib cv_imaging benchmark::benchmark)
  # vidpump -b against ffmpeg (and GStreamer) on one Xvfb.
  pkg_check_modules(CV_CAPTURE_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(vidpump_capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
  target_link_libraries(vidpump_capture_bench PRIVATE testsupport cv_screen_latency PkgConfig::CV_CAPTURE_BENCH_X11)
  cv_see_own_folders(vidpump_encode_bench)
  cv_see_own_folders(vidpump_capture_bench)
  set_target_properties(vidpump_encode_bench vidpump_capture_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TARGET vidpump)
    add_dependencies(vidpump_capture_bench vidpump)
  endif()
endif()
