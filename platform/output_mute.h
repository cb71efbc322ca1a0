#pragma once
// The mute flag of the output the user's sound server plays to by default.
// Each call opens its own connection (never starting a server) and gives up
// after pulse's time-out, so it may be called from any thread.
//
// Errors are errno values: ECONNREFUSED no sound server answers, ENODEV it
// has no default output, ETIMEDOUT it did not answer in time, ECONNRESET it
// went away during the call, EIO it refused the change.
#include "platform/result.h"

namespace cv::platform {

Result<bool> DefaultOutputMuted();
Status SetDefaultOutputMuted(bool muted);

}  // namespace cv::platform
