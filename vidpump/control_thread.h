#pragma once
// The viewer's input on vidpump's loopback control connection: fixed-size
// ControlMessage records turned into pointer and key events on the display,
// a Ctrl+Alt+Del, a frame-rate change or the end of the program.

namespace cv::vidpump {

// Thread routine started by main unless BenchmarkMode; never returns: a
// broken connection or CONTROL_MSG_QUIT ends the process.
[[noreturn]] void ControlThread();

}  // namespace cv::vidpump
