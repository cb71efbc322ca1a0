# The media session's channels without the fixed RTP ports: descriptions,
# engine answers, the channel manager and layer over a fake session.
cv_add_test(netbridge_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_description_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_engine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_session_test.cpp
  LIBS netbridge_cvr testsupport
  TIMEOUT 60)

# The sound channel on real oRTP and UDP: it binds the fixed ports 2000/2001
# and 3000/3001, so it runs in a network of its own and never beside another
# test that does (the lock, for runs without the rights to make one).
cv_add_test(netbridge_sound_tests ISOLATE net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_channel_test.cpp
  LIBS netbridge_cvr testsupport
  TIMEOUT 120)
set_tests_properties(netbridge_sound_tests PROPERTIES RESOURCE_LOCK "port2000;port3000")
