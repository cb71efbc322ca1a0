#include "vidpump/stream_h264.h"

namespace cv::vidpump {

void StreamH264Thread() {}

}  // namespace cv::vidpump
