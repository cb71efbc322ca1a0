# Image primitives: dispatch, colour conversions, resize.
find_library(CV_IMAGING_YUV_LIB yuv REQUIRED)
set(_imaging_tests ${CMAKE_CURRENT_LIST_DIR})
cv_add_test(imaging_dispatch_test SOURCES ${_imaging_tests}/cpu_dispatch_test.cpp LIBS cv_imaging)
cv_add_test(imaging_convert_test SOURCES ${_imaging_tests}/color_convert_test.cpp
            LIBS cv_imaging ${CV_IMAGING_YUV_LIB})
cv_add_test(imaging_resize_test
            SOURCES ${_imaging_tests}/resize_test.cpp ${_imaging_tests}/resize_internals_test.cpp
            LIBS cv_imaging)
cv_add_test(imaging_resize_core_test SOURCES ${_imaging_tests}/resize_core_test.cpp LIBS cv_imaging)
cv_add_test(imaging_supersample_test SOURCES ${_imaging_tests}/supersample_test.cpp LIBS cv_imaging)
cv_add_test(imaging_tap_rows_test SOURCES ${_imaging_tests}/tap_rows_test.cpp LIBS cv_imaging)
