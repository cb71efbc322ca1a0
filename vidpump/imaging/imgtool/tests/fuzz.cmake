# imgtool's picture reader. The reader is compiled in rather than linking
# the image primitives it does not use.
cv_add_fuzzer(fuzz_netpbm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_netpbm.cpp ${CMAKE_CURRENT_LIST_DIR}/../netpbm_file.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/netpbm MAX_LEN 4096)
