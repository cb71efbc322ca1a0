# vidpump's start-up, display mode, monitors and capture loop: in-process
# against private Xvfb servers, and the program itself (exit codes, display
# restored on every ending, benchmark runs). The links use free ports (-p).
cv_add_test(vidpump_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bitmap_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/capture_loop_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/monitor_list_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/display_mode_test.cpp
  LIBS vidpump_lib cv_imaging cv_screen_paint testsupport
  TIMEOUT 240)

cv_add_test(vidpump_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS vidpump_lib testsupport
  TIMEOUT 120)

cv_add_test(vidpump_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS platform_x11 cv_fake_links testsupport
  TIMEOUT 400)
if(TARGET vidpump_program_tests AND TARGET vidpump)
  add_dependencies(vidpump_program_tests vidpump)
endif()
