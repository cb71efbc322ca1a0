# Injection against a private Xvfb, seen through the X event recorder.
cv_add_test(platform_x11_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_input_test.cpp
  LIBS platform_x11 cv_x_event_recorder testsupport
  TIMEOUT 120)
