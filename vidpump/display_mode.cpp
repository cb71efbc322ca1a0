/*
 * Switches the X display to the client's resolution for a session and puts it back at the end.
 * ChangeResolution saves the current mode in the shared VidpumpState and picks a listed mode
 * through GetDevmodeForClient; RestoreDisplayMode later reads that saved mode and changes back
 * through its own display connection. Both hold state.DisplayModeLock. The DisplayModeEnding flag,
 * set by RestoreDisplayMode, turns any later ChangeResolution into a no-op, so the display is not
 * switched again once it has been restored.
 */
#include "vidpump/display_mode.h"

#include <mutex>

#include "platform/clock.h"
#include "vidpump/vidpump_log.h"

namespace cv::vidpump {

bool GetDevmodeForClient(platform::DisplayConfig& display, platform::DisplayMode* mode, int bits_per_pixel,
                         VidpumpState& state) {
  // The client size is read once, so every candidate is compared with the same pair even if
  // another thread stores a new size during the walk.
  const int32_t cw = state.ClientWidth.load(), ch = state.ClientHeight.load();
  // Modes are walked by index from 0 until EnumMode gives nothing. The first one that matches the
  // size and depth and has a zero fixed_output wins, so the list order decides between equal
  // candidates.
  for (int i = 0;; ++i) {
    auto candidate = display.EnumMode(i);
    if (!candidate) return false;
    if (candidate->width == cw && candidate->height == ch && candidate->bits_per_pixel == bits_per_pixel &&
        candidate->fixed_output == 0) {
      CV_LOG(&Logger(), LOG_INFO,
             "found DEVMODE for client: Width(%d) Height(%d) BitPerPel(%d) Freq(%d) FixedOutput(%d)", candidate->width,
             candidate->height, candidate->bits_per_pixel, candidate->refresh_hz, candidate->fixed_output);
      *mode = *candidate;
      return true;
    }
  }
}

int ChangeResolution(platform::DisplayConfig& display, VidpumpState& state) {
  std::lock_guard<std::mutex> lock(state.DisplayModeLock);
  // Returns 0 without touching the display once RestoreDisplayMode has set the flag, so a late
  // call cannot leave the screen changed after it was restored.
  if (state.DisplayModeEnding) return 0;
  // 1. Nothing saved yet.
  state.SavedDisplayMode = platform::DisplayMode{};
  // 2. The current settings.
  auto current = display.CurrentMode();
  // With no current mode, nothing is saved (step 1 cleared it), so RestoreDisplayMode finds
  // nothing to undo; the library's error code is returned as it is.
  if (!current) {
    CV_LOG(&Logger(), LOG_ERROR, "EnumDisplaySettings fail: %d(%x)", current.error(), current.error());
    return current.error();
  }
  const platform::DisplayMode saved = *current;
  state.SavedDisplayMode = saved;
  // 3. Log them.
  CV_LOG(&Logger(), LOG_INFO, "current disp: width(%d) heigh(%d) bpp(%d)", saved.width, saved.height,
         saved.bits_per_pixel);
  // 4. A mode of the client resolution, in this depth or the other one.
  const int32_t cw = state.ClientWidth.load(), ch = state.ClientHeight.load();
  platform::DisplayMode chosen;
  // Tries the saved depth first, then the depth with bits 0x30 flipped: 32 becomes 16 and 16
  // becomes 32.
  if (!GetDevmodeForClient(display, &chosen, saved.bits_per_pixel, state) &&
      !GetDevmodeForClient(display, &chosen, saved.bits_per_pixel ^ 0x30, state)) {
    CV_LOG(&Logger(), LOG_WARNING, "can not find a DEVMODE for client, have a try");
    // When no listed mode fits, the current mode is reused with the client size, and mode_id and
    // the screen sizes are zeroed; ChangeMode then accepts or refuses it.
    chosen = saved;
    chosen.width = cw;
    chosen.height = ch;
    chosen.mode_id = 0;
    chosen.screen_width = 0;
    chosen.screen_height = 0;
  }
  // 5. Recorded size and depth.
  state.DisplaySize.store(PackSize(static_cast<uint32_t>(cw), static_cast<uint32_t>(ch)));
  // The recorded depth is the one in use before the change, not the chosen mode's;
  // RestoreDisplayMode compares it with the saved depth.
  state.ColorDepth.store(static_cast<uint8_t>(saved.bits_per_pixel));
  // 6. Log the mode asked for.
  CV_LOG(&Logger(), LOG_INFO, "try to change disp to: width(%d) heigh(%d) bpp(%d)", chosen.width, chosen.height,
         chosen.bits_per_pixel);
  // 7. Already in the client's size.
  if (saved.width == cw && saved.height == ch) return 0;
  // 8. Change for this session only.
  const int result = display.ChangeMode(chosen).error;
  CV_LOG(&Logger(), LOG_INFO, "change disp setting %s : %d", result == 0 ? "successful" : "fail", result);
  // A fixed 100 ms pause follows the change attempt, whatever its result, before the caller goes
  // on.
  platform::SleepMs(100);
  return result;
}

void RestoreDisplayMode(VidpumpState& state) {
  constexpr const char* kLogName = "GdiCleanup";  // whose step this is
  std::lock_guard<std::mutex> lock(state.DisplayModeLock);
  // Set before any early return, so a later ChangeResolution does nothing even when no mode was
  // ever saved.
  state.DisplayModeEnding = true;
  const platform::DisplayMode saved = state.SavedDisplayMode;
  if (!saved.valid()) return;
  auto display = platform::DisplayConfig::Open();
  if (!display) return;
  const uint32_t recorded = state.DisplaySize.load();
  // The recorded size follows the monitor being captured, which after a
  // monitor switch may match the saved mode while the display is still
  // changed: what the display is in now counts too.
  auto now = (*display)->CurrentMode();
  // A failed CurrentMode counts as unchanged, which leaves the decision to the recorded size and
  // depth.
  const bool display_changed =
      now && (now->width != saved.width || now->height != saved.height || now->screen_width != saved.screen_width ||
              now->screen_height != saved.screen_height);
  // Example: saved 1920x1080 and client 1280x720. The recorded size differs from the saved one, so
  // the mode is changed back even if the display already shows 1920x1080.
  if (SizeWidth(recorded) == saved.width && SizeHeight(recorded) == saved.height &&
      state.ColorDepth.load() == saved.bits_per_pixel && !display_changed) {
    return;
  }
  const int result = (*display)->ChangeMode(saved).error;
  CV_LOG(&Logger(), LOG_INFO, "change res back, cur:%d, %d  old: %d, %d (ret=%d)", SizeWidth(recorded),
         SizeHeight(recorded), saved.width, saved.height, result);
  RestoreDesktopWorkArea();
  // Only a successful change clears the saved mode. After a failure it stays, and a later call
  // tries again, because this function does not check DisplayModeEnding.
  if (result == 0) state.SavedDisplayMode = platform::DisplayMode{};
}

void RestoreDesktopWorkArea() { CV_LOG(&Logger(), LOG_DEBUG, "no desktop icon work area on X, nothing to restore"); }

int CheckDesktop() {
  thread_local bool said = false;
  if (!said) {
    said = true;
    CV_LOG(&Logger(), LOG_DEBUG, "one desktop on X, nothing to switch");
  }
  return 0;
}

}  // namespace cv::vidpump
