# StreamH264Thread and its encoder: unit tests, the links driven in-process,
# vidpump end to end under Xvfb, and the encode benchmark.
cv_add_test(vidpump_encoder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_encoder_test.cpp
  LIBS vidpump_lib cv_h264_decode
  TIMEOUT 120)
