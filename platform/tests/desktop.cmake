# The host window's system effects: addresses (in a private network
# namespace), detached commands, the screen saver on a private Xvfb, the
# session's lock hint (a logind of the test's own) and the desktop toggle.
cv_add_test(platform_desktop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_effects_test.cpp
  LIBS platform_x11 platform_systemd cv_desktop_standins testsupport
  TIMEOUT 120)
