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
