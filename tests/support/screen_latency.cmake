# The benches' screen-change-to-picture measure, with ffmpeg beside it.
if(CV_BUILD_BENCHMARKS)
  add_library(cv_screen_latency STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_latency/screen_latency.cpp)
  cv_export_folder(cv_screen_latency tests/support/screen_latency)
  target_link_libraries(cv_screen_latency PUBLIC platform_core testsupport cv_h264_decode PRIVATE cv_screen_paint Threads::Threads)
endif()
