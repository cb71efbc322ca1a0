#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

VidpumpState& State() {
  // Never destroyed: threads still running at process end may use it.
  static VidpumpState* state = new VidpumpState();
  return *state;
}

}  // namespace cv::vidpump
