# The input tests' recording injector and log, with one display for a test
# binary (header-only; vidpump's and ctrlagent's input tests).
add_library(cv_input_test_support INTERFACE)
cv_export_folder(cv_input_test_support tests/support/input)
target_link_libraries(cv_input_test_support INTERFACE cv_x_event_recorder cv_common platform_core testsupport)
