# The control port, one connection's bytes through the real connection thread.
cv_add_fuzzer(fuzz_control_port SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_control_port.cpp
              LIBS deskhost_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/control_port MAX_LEN 70000)
# The log pipe's messages through the log server's file back end.
cv_add_fuzzer(fuzz_log_pipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_log_pipe.cpp
              LIBS deskhost_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/log_pipe MAX_LEN 8192)
