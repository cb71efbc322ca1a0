#pragma once
// Test helper: deskhost's side of vidpump's two loopback links. It listens,
// accepts the control link and then the video link (in that order, as
// deskhost does), sends SyncAck values and ControlMessage records, and
// records the FrameHeader-framed H.264 stream. Every wait is bounded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_media.h"
#include "platform/socket.h"

namespace cv::test {

// FrameHeader layout of a session, fixed by vidpump's -c feature word
// (FrameHeaderLayoutFor).
using FrameLayout = FrameHeaderLayout;
const char* LayoutName(FrameLayout layout);

struct RecordedFrame {
  int32_t size = 0;               // as announced by the header
  std::optional<uint32_t> stamp;  // AV-sync time or flow-control tick
  std::vector<uint8_t> data;      // the Annex-B access unit
  uint64_t received_ms = 0;       // MonotonicMs when the last byte arrived
};

enum class ReadResult { kFrame, kClosed, kTimeout, kBadHeader, kError };
const char* ReadResultName(ReadResult r);

class FakeVideoHost {
 public:
  // Largest frame the recorder accepts; a bigger announced size is a fault.
  static constexpr int32_t kMaxFrameBytes = 32 * 1024 * 1024;

  // Listens on 127.0.0.1:port; port 0 picks a free one (see port()).
  explicit FakeVideoHost(uint16_t port = 0);
  bool listening() const { return listener_.valid(); }
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

  // Accepts the control link and then the video link, each within timeout_ms.
  bool AcceptLinks(int timeout_ms);
  bool connected() const { return control_.valid() && video_.valid(); }

  // One SyncAck (u32 little-endian) on the video link.
  bool SendAck(uint32_t value);
  // One ControlMessage (3 x u32 little-endian) on the control link.
  bool SendControl(uint32_t type, uint32_t wparam, uint32_t lparam);
  // Raw bytes on the control link (e.g. half a record).
  bool SendControlBytes(const void* data, size_t size);

  // Reads one header and its payload within timeout_ms; the frame is also
  // appended to frames().
  ReadResult ReadFrame(FrameLayout layout, int timeout_ms, RecordedFrame* out = nullptr);
  // Lock-step exchange: for each value send it, then read one frame. Stops at
  // the first failure (see last_result()). Returns the frames read.
  std::vector<RecordedFrame> Exchange(const std::vector<uint32_t>& acks, FrameLayout layout, int timeout_ms);
  ReadResult last_result() const { return last_result_; }

  // One read of at most `max` bytes once the video link has some, within
  // timeout_ms: what arrived together. Empty on time-out or close.
  std::vector<uint8_t> ReadAvailable(size_t max, int timeout_ms);
  // True when nothing arrives on the video link for ms milliseconds.
  bool VideoSilentFor(int ms);
  // Reads the first `bytes` bytes of whatever comes next on the video link
  // (header included), then closes the link: a peer that goes away mid-frame.
  bool ReadBytesThenCloseVideo(size_t bytes, int timeout_ms);
  // Waits until the peer closes the link (orderly or reset), discarding
  // anything that still arrives. False on time-out.
  bool WaitVideoClosed(int timeout_ms);
  bool WaitControlClosed(int timeout_ms);

  void CloseVideo();
  void CloseControl();

  const std::vector<RecordedFrame>& frames() const { return frames_; }
  // The recorded access units, concatenated: a playable .h264 file.
  bool WriteStream(const std::string& path) const;

 private:
  bool RecvWithin(platform::Socket& s, void* buf, size_t len, int timeout_ms, ReadResult* why);
  bool WaitClosed(platform::Socket& s, int timeout_ms);

  platform::Socket listener_, control_, video_;
  uint16_t port_ = 0;
  std::string error_;
  ReadResult last_result_ = ReadResult::kFrame;
  std::vector<RecordedFrame> frames_;
};

}  // namespace cv::test
