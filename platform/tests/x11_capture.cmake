# Screen capture, display modes and monitors against private Xvfb servers.
cv_add_test(platform_x11_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_capture_test.cpp
  LIBS platform_x11 testsupport cv_screen_paint
  TIMEOUT 120)
