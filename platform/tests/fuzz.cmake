# The hive's text form: parse, and write back what parsed.
cv_add_fuzzer(fuzz_hive_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hive_text.cpp
              LIBS platform_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/hive_text MAX_LEN 4096)
