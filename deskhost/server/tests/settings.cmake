# Settings store, password hash and account cipher. libcrypto is only the
# independent reference the tests compare with.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
cv_add_test(settings_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/account_cipher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
  LIBS deskhost_core testsupport OpenSSL::Crypto
  TIMEOUT 120)
