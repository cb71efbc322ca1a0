#pragma once
// audpump's process-wide variables, together so that a test can set them:
// the command line's options, the AV-sync flag and the XP flag. Start-up
// writes them before anything else runs; afterwards they are only read
// (on the XP path also from the capture callback's thread).
#include <cstdint>

#include "common/logger.h"

namespace cv::audpump {

// Its own default port: deskhost passes the session's port with -p.
inline constexpr uint16_t kDefaultPort = 6794;
inline constexpr uint32_t kFeatureAvSync = 0x2;

// Exit codes.
inline constexpr int kExitBadOption = 1;
inline constexpr int kExitTrial = 2;
inline constexpr int kExitWaveBuffers = 5;
inline constexpr int kExitSocketError = -2;
inline constexpr int kExitSocketTimeout = -3;

struct AudpumpState {
  uint16_t Port = kDefaultPort;
  bool FirstTime = false;  // -f: trial start
  uint32_t OptionalFeatures = 0;
  uint32_t MandatoryFeatures = 0;  // parsed, not used
  bool AvSync = false;             // absolute time stamps
  bool IsXp = true;                // cleared by the operating-system test
};

AudpumpState& State();

// The program's one LoggerList (tag "audpump"):
//   CV_LOG(&Logger(), LOG_INFO, "...", ...);   // "(FunctionName) ..."
LoggerList& Logger();

// Ends the process at once with `code` (seen as code & 0xFF), from any
// thread. The log needs no flush: every record is sent when written.
[[noreturn]] void EndProgram(int code);

}  // namespace cv::audpump
