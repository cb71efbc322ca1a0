# The X event recorder that the input tests of every area use to see what the
# display received: a library of its own, so that only those tests link X.
pkg_check_modules(CV_RECORDER_X REQUIRED IMPORTED_TARGET x11 xkbcommon)
add_library(cv_x_event_recorder STATIC ${CMAKE_CURRENT_LIST_DIR}/x_events/x_event_recorder.cpp)
cv_export_folder(cv_x_event_recorder tests/support/x_events)
target_link_libraries(cv_x_event_recorder PUBLIC Threads::Threads PRIVATE PkgConfig::CV_RECORDER_X)
