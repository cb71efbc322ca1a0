find_package(Qt6 REQUIRED COMPONENTS Test)
# The window's tests run on Qt's offscreen platform. Each runs twice, at 96
# and at 144 DPI: the window must look the same at both.
set(CV_UI_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(cv_add_ui_test name)
  cv_add_test(${name}
    SOURCES ${ARGN} ${CV_UI_TESTS_DIR}/qt_test_main.cpp ${CV_UI_TESTS_DIR}/test_pictures.cpp
    LIBS deskhost_ui Qt6::Test testsupport
    TIMEOUT 120)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96")
  add_test(NAME ${name}_144dpi COMMAND ${name})
  set_tests_properties(${name}_144dpi PROPERTIES TIMEOUT 120 ENVIRONMENT
    "CV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;CV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=144")
endfunction()

cv_add_ui_test(deskhost_ui_pictures_test ${CMAKE_CURRENT_LIST_DIR}/pictures_test.cpp)
cv_add_ui_test(deskhost_ui_templates_test ${CMAKE_CURRENT_LIST_DIR}/templates_test.cpp)
cv_add_ui_test(deskhost_ui_controls_test ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp)
cv_add_ui_test(deskhost_ui_text_test ${CMAKE_CURRENT_LIST_DIR}/custom_static_test.cpp)
cv_add_ui_test(deskhost_ui_check_box_test ${CMAKE_CURRENT_LIST_DIR}/check_box_test.cpp)
cv_add_ui_test(deskhost_ui_base_dialog_test ${CMAKE_CURRENT_LIST_DIR}/base_dialog_test.cpp)

# The gallery: a PNG of every face and template at 96 and 144 DPI, written to
# <build>/gallery/<dpi>dpi for a person to look at. Run as tests so it keeps
# working.
add_executable(deskhost_ui_gallery ${CMAKE_CURRENT_LIST_DIR}/gallery.cpp)
target_link_libraries(deskhost_ui_gallery PRIVATE deskhost_ui deskhost_ui_pages deskhost_core)
cv_see_own_folders(deskhost_ui_gallery)
set_target_properties(deskhost_ui_gallery PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
foreach(dpi 96 144)
  add_test(NAME deskhost_ui_gallery_${dpi}dpi COMMAND deskhost_ui_gallery ${CMAKE_BINARY_DIR}/gallery)
  set_tests_properties(deskhost_ui_gallery_${dpi}dpi PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_FONT_DPI=${dpi}")
endforeach()

# The main window against a fake core that calls back from its own threads.
cv_add_ui_test(deskhost_ui_main_window_test ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp)
target_link_libraries(deskhost_ui_main_window_test PRIVATE deskhost_core)

# deskhost with its window end to end under Xvfb, trayer, PulseAudio and a
# logind of its own.
add_executable(deskhost_ui_screenshot ${CMAKE_CURRENT_LIST_DIR}/screenshot_tool.cpp)
target_link_libraries(deskhost_ui_screenshot PRIVATE Qt6::Gui)
cv_add_test(deskhost_window_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_e2e_test.cpp
  LIBS cv_deskhost_fixture cv_viewer_client cv_desktop_standins
  TIMEOUT 240)
add_dependencies(deskhost_window_e2e_test deskhost deskhost_ui_screenshot)
# deskhost's exit code is checked, so a leak report in it fails the suite.
set_property(TEST deskhost_window_e2e_test APPEND PROPERTY ENVIRONMENT
  "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/window"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/qt_dbus_lsan.supp")
