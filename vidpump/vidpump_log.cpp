#include "vidpump/vidpump_log.h"

namespace cv::vidpump {

LoggerList& Logger() {
  // Never destroyed: the program ends with _exit while threads may still log.
  static LoggerList* list = new LoggerList();
  return *list;
}

}  // namespace cv::vidpump
