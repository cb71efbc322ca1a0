# imgtool: in-process runs of its commands and one run of the program.
cv_add_test(imgtool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/imgtool_test.cpp
            LIBS cv_imgtool cv_imaging testsupport)
add_dependencies(imgtool_test imgtool)
