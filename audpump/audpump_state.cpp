/*
 * Function-local statics give the state and logger one instance each; EndProgram flushes stdio,
 * then exits without running destructors.
 */
#include "audpump/audpump_state.h"

#include <unistd.h>

#include <cstdio>

namespace cv::audpump {

AudpumpState& State() {
  static AudpumpState state;
  return state;
}

LoggerList& Logger() {
  static LoggerList list;
  return list;
}

void EndProgram(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

}  // namespace cv::audpump
