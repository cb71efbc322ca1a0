# Stand-ins for the desktop that the programs ask about: a system bus of the
# test's own, logind on it (the session's lock hint), and the "show the
# desktop" part of a window manager on a test's X display.
pkg_check_modules(CV_DESKTOP_STANDINS REQUIRED IMPORTED_TARGET libsystemd x11)
add_library(cv_desktop_standins STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop/private_system_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop/fake_logind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop/showing_desktop_standin.cpp)
cv_export_folder(cv_desktop_standins tests/support/desktop)
target_link_libraries(cv_desktop_standins PUBLIC platform_core Threads::Threads PRIVATE PkgConfig::CV_DESKTOP_STANDINS)
