# The wire records other parties write: the pipe between deskhost and
# netbridge with the peer's records, and the media links' records.
cv_add_fuzzer(fuzz_pipe_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pipe_records.cpp
              LIBS cv_common CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/pipe_records MAX_LEN 1024)
cv_add_fuzzer(fuzz_media_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_media_records.cpp
              LIBS cv_common CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/media_records MAX_LEN 4096)
