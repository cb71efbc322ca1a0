# The control port, one connection's bytes through the real connection thread.
cv_add_fuzzer(fuzz_control_port SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_control_port.cpp
              LIBS deskhost_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/control_port MAX_LEN 70000)
