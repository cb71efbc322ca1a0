#pragma once
// Records of the session's media links: ControlMessage (viewer's input),
// FrameHeader and SyncAck (video link), AudioFormatMessage and AudioPacket
// (audio link). Decode refuses (nullopt) bytes shorter than the record and
// never reads past the span.
#include <array>
#include <cstdint>
#include <optional>

#include "common/wire_bytes.h"

namespace cv {

// ControlMessage type codes.
constexpr uint32_t CONTROL_MSG_KEYDOWN = 1;
constexpr uint32_t CONTROL_MSG_KEYUP = 2;
constexpr uint32_t CONTROL_MSG_LBUTTONDBLCLK = 4;
constexpr uint32_t CONTROL_MSG_LBUTTONDOWN = 5;
constexpr uint32_t CONTROL_MSG_LBUTTONUP = 6;
constexpr uint32_t CONTROL_MSG_RBUTTONDBLCLK = 7;
constexpr uint32_t CONTROL_MSG_RBUTTONDOWN = 8;
constexpr uint32_t CONTROL_MSG_RBUTTONUP = 9;
constexpr uint32_t CONTROL_MSG_MOUSEMOVE = 10;
constexpr uint32_t CONTROL_MSG_WHEELMOVE = 11;
constexpr uint32_t CONTROL_MSG_LBUTTONCLICK = 12;
constexpr uint32_t CONTROL_MSG_RBUTTONCLICK = 13;
constexpr uint32_t CONTROL_MSG_ZOOM = 32;
constexpr uint32_t CONTROL_MSG_UNICODE = 64;
constexpr uint32_t CONTROL_MSG_CTRLALTDEL = 66;
constexpr uint32_t CONTROL_MSG_FPSUP = 80;
constexpr uint32_t CONTROL_MSG_FPSDOWN = 81;
constexpr uint32_t CONTROL_MSG_RELATIVEMOVE = 138;
constexpr uint32_t CONTROL_MSG_QUIT = 256;
constexpr uint32_t CONTROL_MSG_FRAMEACK = 0x500;
constexpr uint32_t CONTROL_MSG_MOUSEACCEL = 4096;
constexpr uint32_t CONTROL_MSG_HEARTBEAT = 0x80000000;

// 12 bytes, little-endian, back to back on the connection.
struct ControlMessage {
  static constexpr size_t kSize = 12;
  uint32_t type = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;  // pointer messages: x in the low 16 bits, y in the high

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<ControlMessage> Decode(wire::Bytes bytes);
};

// Which FrameHeader layout a session uses, fixed by its feature words.
enum class FrameHeaderLayout {
  kFlowControl,  // i32 size, i32 frame tick
  kAvSync,       // i32 size, u32 multimedia-timer milliseconds
  kPlain,        // i32 size
};
// Flow control wins over AV sync.
FrameHeaderLayout FrameHeaderLayoutFor(uint32_t optional_features);

// Written before every encoded picture on the video link; little-endian.
struct FrameHeader {
  static constexpr size_t kMaxSize = 8;
  static size_t SizeOf(FrameHeaderLayout layout) { return layout == FrameHeaderLayout::kPlain ? 4 : 8; }
  int32_t size = 0;   // payload bytes that follow; always > 0
  uint32_t time = 0;  // frame tick (flow control, as i32) or timer ms (AV sync)

  wire::Encoded<kMaxSize> Encode(FrameHeaderLayout layout) const;
  // Also refuses a size that is not positive: no such frame is ever sent.
  static std::optional<FrameHeader> Decode(wire::Bytes bytes, FrameHeaderLayout layout);
};

// SyncAck: a u32 (little-endian) the viewer sends before each frame.
constexpr uint32_t kSyncAckPlain = 0x12340000;
constexpr uint32_t kSyncAckScale1 = 0x12340011;    // scale 1, 15 frames/s
constexpr uint32_t kSyncAckScale1_5 = 0x12340012;  // scale 1.5, 30 frames/s
constexpr uint32_t kSyncAckScale2 = 0x12340013;    // scale 2, 30 frames/s
constexpr uint32_t kSyncAckPrevMonitor = 0x12340021;
constexpr uint32_t kSyncAckNextMonitor = 0x12340022;
constexpr uint32_t kSyncAckNewStream = 0xDEADBEAF;  // outside both ranges

struct SyncAck {
  static constexpr size_t kSize = 4;
  uint32_t value = kSyncAckPlain;

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<SyncAck> Decode(wire::Bytes bytes);
};

// Sent once after audpump connects; big-endian. Rate 0: no audio follows.
struct AudioFormatMessage {
  static constexpr size_t kSize = 8;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint16_t frame_size = 0;  // samples per channel (480)

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<AudioFormatMessage> Decode(wire::Bytes bytes);
};

// Header of one AudioPacket, little-endian; `length` CELT bytes follow
// (0 = silence, no payload).
struct AudioPacket {
  static constexpr size_t kHeaderSize = 8;
  static constexpr uint32_t kMaxPayload = 10000;
  uint32_t length = 0;
  uint32_t timestamp = 0;  // ms

  std::array<uint8_t, kHeaderSize> Encode() const;
  // Refuses a length above kMaxPayload: no sender makes one, and a reader's
  // packet buffer holds no more.
  static std::optional<AudioPacket> Decode(wire::Bytes bytes);
};

}  // namespace cv
