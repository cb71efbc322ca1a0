#include "deskhost/server/server_log.h"

#include <unistd.h>

namespace cv::deskhost {

LoggerList& ServerLog() {
  // Never destroyed: worker threads may still log while the process ends.
  static LoggerList* list = new LoggerList();
  return *list;
}

int LogThreadId() { return static_cast<int>(::gettid()); }

std::string PrintableText(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace cv::deskhost
