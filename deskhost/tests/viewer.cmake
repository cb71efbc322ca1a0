# The test viewer: a library for deskhost's tests and the testviewer tool
# (in bin/ beside the programs, usable by hand).
add_library(cv_viewer_client STATIC ${CMAKE_CURRENT_LIST_DIR}/viewer/viewer_client.cpp)
cv_export_folder(cv_viewer_client deskhost/tests/viewer)
target_link_libraries(cv_viewer_client PUBLIC cv_common platform_core PRIVATE deskhost_core testsupport)

add_executable(testviewer ${CMAKE_CURRENT_LIST_DIR}/viewer/testviewer_main.cpp)
target_link_libraries(testviewer PRIVATE cv_viewer_client)

# Asked-for help is no usage error.
add_test(NAME testviewer_help COMMAND testviewer -h)
