# Test tools that play deskhost's side of vidpump's loopback links and decode
# H.264 with libavcodec, as libraries of their own so that any area's tests
# can link them without pulling in the other fixtures.
pkg_check_modules(CV_LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)

add_library(cv_h264_decode STATIC ${CMAKE_CURRENT_LIST_DIR}/h264/h264_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264/x264_settings.cpp)
cv_export_folder(cv_h264_decode tests/support/h264)
target_link_libraries(cv_h264_decode PUBLIC PkgConfig::CV_LIBAVCODEC)

add_library(cv_fake_links STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_links/fake_links.cpp)
cv_export_folder(cv_fake_links tests/support/fake_links)
target_link_libraries(cv_fake_links PUBLIC cv_common platform_core Threads::Threads)

# Usable by hand: build/tests/vidlink_peer -p 16784 -n 30 -o out.h264
add_executable(vidlink_peer ${CMAKE_CURRENT_LIST_DIR}/fake_links/vidlink_peer_main.cpp)
target_link_libraries(vidlink_peer PRIVATE cv_fake_links cv_h264_decode platform_core)
set_target_properties(vidlink_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# Solid-colour rectangles on a test's own X display, so a capture has a known
# picture to compare with.
pkg_check_modules(CV_PAINT_X11 REQUIRED IMPORTED_TARGET x11)
add_library(cv_screen_paint STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_paint/screen_paint.cpp)
cv_export_folder(cv_screen_paint tests/support/screen_paint)
target_link_libraries(cv_screen_paint PRIVATE PkgConfig::CV_PAINT_X11)

cv_add_test(fake_links_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fake_links_test.cpp
  LIBS cv_fake_links cv_h264_decode
  TIMEOUT 60)
