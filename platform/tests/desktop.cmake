# The host window's system effects: addresses (in a private network
# namespace), detached commands, the screen saver on a private Xvfb.
cv_add_test(platform_desktop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_effects_test.cpp
  LIBS platform_x11 testsupport
  TIMEOUT 120)
