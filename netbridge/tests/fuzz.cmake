# Jingle session messages (candidates, media descriptions) through the session
# manager over an in-memory transport. The description parser is compiled in
# rather than linking the media channels and their RTP stack.
cv_add_fuzzer(fuzz_jingle_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jingle_session.cpp
          ${PROJECT_SOURCE_DIR}/netbridge/session/cvr/media_description.cpp
  LIBS netbridge_p2p CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/jingle MAX_LEN 8192)
# logging.ini, as netbridge's log reads it.
cv_add_fuzzer(fuzz_logging_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_logging_ini.cpp
              LIBS netbridge_base CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/logging_ini MAX_LEN 4096)
