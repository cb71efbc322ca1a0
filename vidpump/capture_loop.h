#pragma once
// The capture loop: main's thread copies the current monitor into a bitmap
// of the client resolution (scaled with the aspect kept and black bars when
// the sizes differ), draws the cursor, and hands the picture to
// StreamH264Thread through CaptureBuffer and the two events, FrameRate
// times a second (unpaced in a benchmark run).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/display_modes.h"
#include "platform/screen_capture.h"
#include "vidpump/capture_bitmap.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

// Fits a source of sw x sh into the client frame with its aspect kept:
// stores FitSize and returns the offsets of the picture in the frame.
FitOffsets FitToClient(VidpumpState& state, int32_t sw, int32_t sh);

// Black bars left and right (x != 0) or above and below (y != 0).
void FillLetterboxBars(VidpumpState& state, CaptureBitmap& bitmap, int32_t x, int32_t y);

// The pacing step: with the schedule (a millisecond-of-second value) and the
// current millisecond-of-second, returns how long to sleep and moves the
// schedule on. All arithmetic in unsigned 16 bits.
uint16_t PaceSchedule(uint16_t& schedule, uint16_t frame_rate, uint16_t now_ms);

// Where the cursor's top-left corner lands in the bitmap (unsigned 32-bit
// arithmetic: a cursor left of or above the monitor lands far outside).
struct CursorSpot {
  int32_t x, y;
};
CursorSpot CursorPosition(int32_t cursor_x, int32_t cursor_y, int32_t xhot, int32_t yhot, const MonitorRect& monitor,
                          uint32_t fit_size, int32_t source_width, int32_t source_height, FitOffsets offsets);

class CaptureLoop {
 public:
  // Either connection may be null (no display): the pictures stay black.
  CaptureLoop(VidpumpState& state, platform::ScreenSource* screen, platform::DisplayConfig* display);

  // Set-up before the first iteration.
  void SetUp();
  // One iteration; false once a benchmark run has used its time.
  bool Iterate();
  // SetUp, then iterate until a benchmark run is over.
  void Run();

  uint32_t FirstFrameTick() const { return first_frame_tick_; }
  int32_t SourceWidth() const { return source_width_; }
  int32_t SourceHeight() const { return source_height_; }
  FitOffsets Offsets() const { return offsets_; }

 private:
  void PeriodicChecks();
  void Pace();
  // The frame to capture into next (the encoder holds the other), made anew
  // when the depth changed; the bitmap is attached to it.
  void TakeFrame();
  // Copies (or stretches) the monitor into the frame. The cursor is read
  // from the server meanwhile when a stretch leaves time for it.
  void CopyScreen(const MonitorRect& monitor);
  // The finished picture to I420 when the encoder takes it unscaled, so
  // that the conversion runs here, beside the encoding of the last picture.
  // Returns the planes' size (PackSize), 0 when nothing was converted.
  uint32_t ConvertForEncoder();
  void DrawCursor(const MonitorRect& monitor);

  VidpumpState& state_;
  platform::ScreenSource* screen_;
  platform::DisplayConfig* display_;
  // Two frames of the client resolution: one filled while the encoder reads
  // the other, so a picture is handed over without a copy.
  std::unique_ptr<platform::CaptureFrame> frames_[2];
  int next_frame_ = 0;
  std::vector<uint8_t> yuv_[2];  // each frame's picture in I420
  int32_t depth_ = 32;           // bits per pixel of the pictures captured from now on
  CaptureBitmap bitmap_;         // drawing on the frame being filled
  RowSplitter bands_;            // the stretch and the conversion, in bands at once
  Stretcher stretcher_{&bands_};
  std::optional<platform::CursorImage> cursor_;  // read for this iteration's picture
  int32_t source_width_ = 0;
  int32_t source_height_ = 0;
  FitOffsets offsets_{0, 0};
  int check_counter_ = 0;
  uint16_t schedule_ = 0;
  uint32_t first_frame_tick_ = 0;
};

}  // namespace cv::vidpump
