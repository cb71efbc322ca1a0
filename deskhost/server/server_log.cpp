#include "deskhost/server/server_log.h"

#include <unistd.h>

namespace cv::deskhost {

LoggerList& ServerLog() {
  // Never destroyed: worker threads may still log while the process ends.
  static LoggerList* list = new LoggerList();
  return *list;
}

int LogThreadId() { return static_cast<int>(::gettid()); }

}  // namespace cv::deskhost
