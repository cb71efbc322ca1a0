# What bootwatch (root) reads from others: logind's session files and the
# control socket's records.
cv_add_fuzzer(fuzz_bootwatch_sessions SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sessions.cpp
              LIBS bootwatch_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/sessions MAX_LEN 4096)
cv_add_fuzzer(fuzz_bootwatch_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_control.cpp
              LIBS bootwatch_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/control MAX_LEN 4096)
