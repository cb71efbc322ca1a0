find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# The page suites: offscreen, at 96 and 144 DPI, with the real settings store
# in a private HOME.
function(cv_add_page_test name)
  cv_add_ui_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE deskhost_ui_pages deskhost_core OpenSSL::Crypto)
endfunction()

cv_add_page_test(deskhost_ui_security_page_test ${CMAKE_CURRENT_LIST_DIR}/security_page_test.cpp)
cv_add_page_test(deskhost_ui_network_page_test ${CMAKE_CURRENT_LIST_DIR}/network_page_test.cpp)
cv_add_page_test(deskhost_ui_status_page_test ${CMAKE_CURRENT_LIST_DIR}/status_page_test.cpp)
cv_add_page_test(deskhost_ui_options_page_test ${CMAKE_CURRENT_LIST_DIR}/options_page_test.cpp)
cv_add_page_test(deskhost_ui_about_page_test ${CMAKE_CURRENT_LIST_DIR}/about_page_test.cpp)
# The version the About page must show, worked out here on its own.
set(_v ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND _v ".0")
  else()
    string(APPEND _v ".${PROJECT_VERSION_${part}}")
  endif()
endforeach()
target_compile_definitions(deskhost_ui_about_page_test PRIVATE CV_TEST_VERSION="${_v}")
