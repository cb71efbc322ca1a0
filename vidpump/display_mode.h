#pragma once
// The display switched to the client resolution for the session, and the
// input desktop the calling thread works on.
#include <cstdint>

#include "platform/display_modes.h"

namespace cv::vidpump {

// First listed mode of the client resolution with `bits_per_pixel`.
bool GetDevmodeForClient(platform::DisplayConfig& display, platform::DisplayMode* mode, int bits_per_pixel);

// Saves the current mode in SavedDisplayMode and switches to the client
// resolution. 0 on success or when nothing had to change, else an errno.
int ChangeResolution(platform::DisplayConfig& display);

// Called after the mode has been changed back; X keeps no icon work area.
void RestoreDesktopWorkArea();

// 1 when the calling thread was moved to a new input desktop, else 0.
// X has one desktop: always 0 (a debug record says so once per thread).
int CheckDesktop();

}  // namespace cv::vidpump
