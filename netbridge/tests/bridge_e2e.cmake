# The whole bridge: our test viewer on a real prosody calls the netbridge that
# the real deskhost started from its stored account, with the real vidpump
# and audpump under Xvfb and a private PulseAudio. deskhost's sessions listen
# on the companions' loopback ports, and netbridge's sound channel on UDP 2000
# and 3000, hence the locks.
if(TARGET vidpump AND TARGET audpump)
  cv_add_test(netbridge_bridge_e2e_tests ISOLATE net
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_e2e_test.cpp
    LIBS cv_netbridge_peer cv_deskhost_fixture cv_viewer_client deskhost_core netbridge_bridge audpump_test_tools
         cv_h264_decode cv_screen_paint cv_x_event_recorder testsupport
    TIMEOUT 300)
  add_dependencies(netbridge_bridge_e2e_tests deskhost vidpump audpump netbridge)
  set_tests_properties(netbridge_bridge_e2e_tests PROPERTIES RESOURCE_LOCK "port16784;port16785;port2000;port3000")
  set_property(TEST netbridge_bridge_e2e_tests APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tls_lsan.supp")
endif()

# What the bridge costs a viewer beside the LAN path (a benchmark, run by
# hand: build/bench/netbridge_bridge_bench).
if(CV_BUILD_BENCHMARKS AND TARGET vidpump AND TARGET audpump)
  add_executable(netbridge_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(netbridge_bridge_bench PRIVATE cv_netbridge_peer cv_deskhost_fixture cv_viewer_client deskhost_core
                        netbridge_bridge cv_h264_decode cv_screen_paint cv_screen_latency testsupport)
  cv_see_own_folders(netbridge_bridge_bench)
  set_target_properties(netbridge_bridge_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(netbridge_bridge_bench deskhost vidpump audpump netbridge)
endif()
