#pragma once
// vidpump's session state: the variables every thread of the program reads.
// One struct: main owns the program's one and hands it to every part that
// uses it; a test makes a fresh one of its own.
//
// Words that one thread writes while others read are std::atomic (relaxed
// loads and stores are enough: each is a value on its own). The flags, the
// port, Quality and the benchmark settings are written by start-up before any
// thread starts and are read-only afterwards; they are atomic all the same so
// that a test may change them between runs.
//
// Picture hand-off between the capture loop and StreamH264Thread. The loop
// captures into one of its two frames while the encoder reads the other, so
// handing a picture over is a pointer store, not a copy:
//   capture loop:     capture into the frame the encoder does not hold;
//                     BufferFreeEvent.Wait(); BufferFreeEvent.Reset();
//                     CaptureBuffer = that frame (CaptureDepth = its bits
//                     per pixel); FrameReadyEvent.Set();
//   StreamH264Thread: FrameReadyEvent.Wait(); FrameReadyEvent.Reset();
//                     read CaptureBuffer (ClientWidth x ClientHeight pixels,
//                     rows top-down, ClientWidth * CaptureDepth / 8 bytes a
//                     row: Rgb565 when CaptureDepth is 16, else Bgra32);
//                     BufferFreeEvent.Set() once it no longer reads it.
// At most one picture waits, and the encoder's frame is never written. The
// events' locks order the pointer and the pixels. CaptureDepth travels with
// the picture: ColorDepth may change (periodic check) while an older picture
// still waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/display_modes.h"
#include "platform/named_event.h"
#include "platform/socket.h"
#include "vidpump/monitor_list.h"

namespace cv::vidpump {

// An unnamed manual-reset event inside the process.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    cond_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  // Waits until signalled; the event stays signalled (manual reset).
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return signalled_; });
  }
  // Same with a limit; false when timeout_ms passed first.
  bool WaitFor(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_;
};

// FEATURE_* bits of the first -c word.
inline constexpr uint32_t kFeatureFlowControl = 0x1;
inline constexpr uint32_t kFeatureAvSync = 0x2;
inline constexpr uint32_t kFeatureUnicodeKey = 0x4;
inline constexpr uint32_t kFeatureWanTransport = 0x8;

// Size words: width in the high 16 bits, height in the low 16 bits.
inline constexpr uint32_t PackSize(uint32_t width, uint32_t height) { return (width << 16) | (height & 0xFFFF); }
inline constexpr int32_t SizeWidth(uint32_t packed) { return static_cast<int32_t>(packed >> 16); }
inline constexpr int32_t SizeHeight(uint32_t packed) { return static_cast<int32_t>(packed & 0xFFFF); }

struct VidpumpState {
  // The client resolution: the display mode asked for and the captured size.
  // Fixed once -r has been read (the buffers are allocated for it).
  std::atomic<int32_t> ClientWidth{1024};
  std::atomic<int32_t> ClientHeight{768};
  // Size of the pictures given to the encoder; StreamH264Thread changes it.
  std::atomic<int32_t> EncodeWidth{1024};
  std::atomic<int32_t> EncodeHeight{768};
  std::atomic<uint16_t> LoopbackPort{6784};

  std::atomic<uint32_t> OptionalFeatures{0};  // the first -c word
  std::atomic<bool> FlowControl{false};
  std::atomic<bool> AvSync{false};
  std::atomic<bool> UnicodeKeys{false};
  std::atomic<bool> WanTransport{false};
  std::atomic<uint32_t> Quality{27};  // encoder constant rate factor

  std::atomic<uint16_t> FrameRate{15};  // capture frames per second
  std::atomic<uint8_t> ColorDepth{32};  // display bits per pixel as last seen

  std::atomic<bool> BenchmarkMode{false};
  std::atomic<int32_t> BenchmarkSeconds{0};
  std::atomic<int32_t> Samples{0};  // pictures passed to the encoder
  std::atomic<int32_t> ExitCode{0};

  // Opened (never created) at start-up; null when it could not be opened.
  // GdiCleanup "closes" it by clearing GdiExitEventOpen only: the exit
  // watcher may still be blocked on the object, so it lives to process end.
  std::unique_ptr<platform::NamedEvent> GdiExitEvent;
  std::atomic<bool> GdiExitEventOpen{false};

  // Loopback links; connected at start-up before any thread starts.
  // ControlThread alone reads ControlSocket; StreamH264Thread alone uses
  // VideoSocket.
  platform::Socket ControlSocket;
  platform::Socket VideoSocket;

  // The picture handed over (owned by the capture loop; null before the first).
  std::atomic<const uint8_t*> CaptureBuffer{nullptr};
  // The same picture already converted to I420 by the capture loop while the
  // encoder was busy with the last one (packed Y, Cb, Cr of CaptureYuvSize),
  // or null. It comes with CaptureBuffer and is released with it.
  std::atomic<const uint8_t*> CaptureYuv{nullptr};
  std::atomic<uint32_t> CaptureYuvSize{0};  // PackSize(width, height)
  // ClientWidth x ClientHeight x 4 / x 3 bytes, allocated once.
  std::vector<uint8_t> ScaledBuffer;
  std::vector<uint8_t> Bgr24Buffer;
  std::atomic<uint8_t> CaptureDepth{32};  // bits per pixel of the picture in CaptureBuffer

  ManualResetEvent FrameReadyEvent{false};  // a picture waits in CaptureBuffer
  ManualResetEvent BufferFreeEvent{true};   // CaptureBuffer may be overwritten

  // Size of the picture inside the client frame (PackSize(FitWidth,
  // FitHeight)); the offsets follow from it (FitOffsets).
  std::atomic<uint32_t> FitSize{PackSize(1024, 768)};

  // Display mode: the settings current when ChangeResolution ran (invalid
  // until then), and the display size as last recorded (PackSize).
  platform::DisplayMode SavedDisplayMode;
  std::atomic<uint32_t> DisplaySize{0};
  // ChangeResolution and the restore at the program's end (from whichever
  // thread ends it) take turns under DisplayModeLock, which also guards
  // SavedDisplayMode. Once the restore has run, DisplayModeEnding keeps any
  // later change from undoing it.
  std::mutex DisplayModeLock;
  bool DisplayModeEnding = false;

  // The monitors of the virtual desktop and the current one.
  MonitorList Monitors;
};

// Offsets of the fitted picture inside the client frame, derived from
// FitSize by the one rule both the capture loop and ControlThread use.
struct FitOffsets {
  int32_t OffsetX;
  int32_t OffsetY;
};
inline FitOffsets OffsetsOfFit(uint32_t fit_size, int32_t client_width, int32_t client_height) {
  const int32_t fit_width = SizeWidth(fit_size);
  const int32_t fit_height = SizeHeight(fit_size);
  if (fit_width == client_width) return {0, (client_height - fit_height) / 2};
  return {(client_width - fit_width) / 2, 0};
}

}  // namespace cv::vidpump
