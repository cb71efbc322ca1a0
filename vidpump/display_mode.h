#pragma once
// The display switched to the client resolution for the session and back at
// the end, and the input desktop the calling thread works on.
#include <cstdint>

#include "platform/display_modes.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

// First listed mode of the client resolution with `bits_per_pixel`.
bool GetDevmodeForClient(platform::DisplayConfig& display, platform::DisplayMode* mode, int bits_per_pixel,
                         VidpumpState& state);

// Saves the current mode in SavedDisplayMode and switches to the client
// resolution. 0 on success or when nothing had to change, else an errno.
// Does nothing once RestoreDisplayMode has run on `state` (the program ends).
int ChangeResolution(platform::DisplayConfig& display, VidpumpState& state);

// GdiCleanup's step: changes the display back to SavedDisplayMode when the
// recorded size or depth differs from it, or the display is not in it any
// more; then nothing is left to undo. Thread-safe; opens its own connection.
void RestoreDisplayMode(VidpumpState& state);

// Called after the mode has been changed back; X keeps no icon work area.
void RestoreDesktopWorkArea();

// 1 when the calling thread was moved to a new input desktop, else 0.
// X has one desktop: always 0 (a debug record says so once per thread).
int CheckDesktop();

}  // namespace cv::vidpump
