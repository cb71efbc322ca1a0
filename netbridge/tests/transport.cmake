# ICE transport, pseudo-TCP channel and the data channel between two real
# libnice agents in one process.
cv_add_test(netbridge_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp
  LIBS netbridge_p2p testsupport
  TIMEOUT 180)
cv_add_test(netbridge_pseudo_tcp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pseudo_tcp_test.cpp
  LIBS netbridge_p2p testsupport
  TIMEOUT 180)
cv_add_test(netbridge_data_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_channel_test.cpp
  LIBS netbridge_cvr testsupport
  TIMEOUT 180)

# Pseudo-TCP throughput and round trip beside plain loopback TCP (a
# benchmark, not a test): run it under tools' netns-run or on a quiet host.
if(CV_BUILD_BENCHMARKS)
  add_executable(netbridge_p2p_bench ${CMAKE_CURRENT_LIST_DIR}/p2p_bench.cpp)
  target_link_libraries(netbridge_p2p_bench PRIVATE netbridge_p2p testsupport)
  cv_see_own_folders(netbridge_p2p_bench)
endif()

# The monitors, the channel layer's hooks and the connection monitor over
# real libnice; netbridge's own sound channel binds the fixed RTP ports.
cv_add_test(netbridge_media_monitor_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_monitor_test.cpp
  LIBS netbridge_cvr testsupport
  TIMEOUT 60)
set_tests_properties(netbridge_media_monitor_tests PROPERTIES RESOURCE_LOCK "port2000;port3000")
