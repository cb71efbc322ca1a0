# A viewer's session end to end with the real companions (audpump's
# stand-in only where audpump is not built). Sessions listen on the
# companions' loopback ports 16784/16785, hence the lock.
add_executable(audpump_standin ${CMAKE_CURRENT_LIST_DIR}/standins/audpump_standin.cpp)
target_link_libraries(audpump_standin PRIVATE cv_common platform_core)
set_target_properties(audpump_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

cv_add_test(deskhost_session_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client cv_h264_decode cv_screen_paint platform_x11
  TIMEOUT 300)
add_dependencies(deskhost_session_tests deskhost audpump_standin)
foreach(companion vidpump ctrlagent audpump)
  if(TARGET ${companion})
    add_dependencies(deskhost_session_tests ${companion})
  endif()
endforeach()
set_tests_properties(deskhost_session_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

cv_add_test(deskhost_companions_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/companions_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client
  TIMEOUT 300)
add_dependencies(deskhost_companions_tests deskhost audpump_standin ctrlagent_standin)
set_tests_properties(deskhost_companions_tests PROPERTIES RESOURCE_LOCK "port16784;port16785")

# ctrlagent where only its start matters (ProgramDir::AddReadyRecorder).
add_executable(ctrlagent_standin ${CMAKE_CURRENT_LIST_DIR}/standins/ctrlagent_standin.cpp)
target_link_libraries(ctrlagent_standin PRIVATE platform_systemd)
set_target_properties(ctrlagent_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# What the relay costs (a benchmark, run by hand: build/bench/deskhost_relay_bench).
add_executable(framepump_standin ${CMAKE_CURRENT_LIST_DIR}/standins/framepump_standin.cpp)
target_link_libraries(framepump_standin PRIVATE cv_common platform_core)
set_target_properties(framepump_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(CV_BUILD_BENCHMARKS)
  add_executable(deskhost_relay_bench ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp)
  target_link_libraries(deskhost_relay_bench PRIVATE cv_deskhost_fixture cv_viewer_client cv_h264_decode cv_screen_paint
                        cv_screen_latency)
  cv_see_own_folders(deskhost_relay_bench)
  set_target_properties(deskhost_relay_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(deskhost_relay_bench deskhost framepump_standin audpump_standin)
  if(TARGET vidpump)
    add_dependencies(deskhost_relay_bench vidpump)
  endif()
endif()

# Another local user's attempts on the companions' ports (run as nobody).
add_executable(link_squatter ${CMAKE_CURRENT_LIST_DIR}/standins/link_squatter.cpp)
target_link_libraries(link_squatter PRIVATE platform_core)
set_target_properties(link_squatter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(deskhost_companions_tests link_squatter)
add_dependencies(deskhost_session_tests link_squatter)
if(TARGET vidpump)
  add_dependencies(deskhost_companions_tests vidpump)
endif()
