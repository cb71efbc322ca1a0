# audpump: the sink and its stream in-process, the program on a private
# sound server (PulseAudio with a null sink) end to end, the XP path, and
# the trial start on the fixed port 6794.
add_library(audpump_test_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_link_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_session.cpp)
cv_export_folder(audpump_test_tools audpump/tests)
target_link_libraries(audpump_test_tools PUBLIC cv_common platform_core testsupport PRIVATE PkgConfig::OPUS)

cv_add_test(audpump_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_sink_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS audpump_lib audpump_test_tools
  TIMEOUT 120)

cv_add_test(audpump_xp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xp_path_test.cpp
  LIBS audpump_lib audpump_test_tools
  TIMEOUT 180)
add_executable(audpump_xp_child ${CMAKE_CURRENT_LIST_DIR}/xp_child_main.cpp)
target_link_libraries(audpump_xp_child PRIVATE audpump_lib)
cv_see_own_folders(audpump_xp_child)
set_target_properties(audpump_xp_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(audpump_xp_tests audpump_xp_child)

cv_add_test(audpump_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_stream_test.cpp
  LIBS audpump_test_tools
  TIMEOUT 300)
# The tone tests check that a played tone arrives without a gap; a player
# starved of CPU by other tests makes real gaps, so these run alone.
set_tests_properties(audpump_stream_tests PROPERTIES RUN_SERIAL TRUE)

cv_add_test(audpump_format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_format_test.cpp
  LIBS audpump_lib audpump_test_tools
  TIMEOUT 300)

cv_add_test(audpump_trial_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_trial_test.cpp
  LIBS audpump_lib audpump_test_tools
  TIMEOUT 120)
set_tests_properties(audpump_trial_tests PROPERTIES RESOURCE_LOCK port6794)

foreach(t audpump_stream_tests audpump_format_tests audpump_trial_tests)
  if(TARGET ${t} AND TARGET audpump)
    add_dependencies(${t} audpump cvmsgbox)
  endif()
endforeach()

if(CV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(audpump_bench ${CMAKE_CURRENT_LIST_DIR}/audpump_bench.cpp)
  target_link_libraries(audpump_bench PRIVATE audpump_lib audpump_test_tools benchmark::benchmark)
  cv_see_own_folders(audpump_bench)
  set_target_properties(audpump_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(audpump_bench audpump cvmsgbox)
endif()

# The box helper on a private Xvfb, and recorded.
cv_add_test(audpump_msgbox_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox_test.cpp
  LIBS audpump_test_tools
  TIMEOUT 120)
if(TARGET audpump_msgbox_tests)
  add_dependencies(audpump_msgbox_tests cvmsgbox)
endif()

# A viewer's whole session: the real deskhost starts the real audpump (and
# vidpump) on the companions' fixed loopback ports, with a private sound
# server; the test viewer hears the tone.
if(EXISTS ${PROJECT_SOURCE_DIR}/deskhost/CMakeLists.txt AND EXISTS ${PROJECT_SOURCE_DIR}/vidpump/CMakeLists.txt)
  cv_add_test(audpump_session_tests ISOLATE net
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_audio_test.cpp
    LIBS audpump_test_tools cv_deskhost_fixture cv_viewer_client
    TIMEOUT 240)
  add_dependencies(audpump_session_tests deskhost vidpump audpump cvmsgbox)
  set_tests_properties(audpump_session_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")
endif()
