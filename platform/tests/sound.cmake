# Sound capture against a private PulseAudio server with a null sink.
cv_add_test(platform_sound_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_capture_test.cpp
  LIBS platform_pulse platform_linux testsupport
  TIMEOUT 180)
