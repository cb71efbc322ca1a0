#pragma once
// vidpump's one LoggerList (tag "vidpump"). Every thread logs through it:
//   CV_LOG(&Logger(), LOG_INFO, "...", ...);   // "(FunctionName) ..."
// Back ends are added by start-up before any thread starts.
#include "common/logger.h"

namespace cv::vidpump {

LoggerList& Logger();

}  // namespace cv::vidpump
