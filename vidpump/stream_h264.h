#pragma once
// The video link's sender: turns each captured picture into H.264 and writes
// it behind a FrameHeader, paced by the viewer's SyncAck values.
#include <cstdint>

namespace cv::vidpump {

// Thread routine; main starts it detached once the capture buffers and
// FrameReadyEvent exist. It works on the process-wide state only and
// returns only when an encoder cannot be opened.
void StreamH264Thread();

}  // namespace cv::vidpump
