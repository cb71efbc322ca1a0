/*
 * Encodes and decodes the fixed records of the media links. ControlMessage, FrameHeader, SyncAck
 * and AudioPacket are little-endian; AudioFormatMessage alone is big-endian. FrameHeaderLayoutFor
 * picks a frame header layout from the optional feature word, and the same layout must be given to
 * both FrameHeader::Encode and Decode, since it decides whether a time word follows the size. Each
 * Decode checks the length first; FrameHeader and AudioPacket also refuse sizes out of range.
 */
#include "common/wire_media.h"

#include "common/wire_control_port.h"

namespace cv {

using namespace cv::wire;

std::array<uint8_t, ControlMessage::kSize> ControlMessage::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU32Le(b, 0, type);
  PutU32Le(b, 4, wparam);
  PutU32Le(b, 8, lparam);
  return b;
}

std::optional<ControlMessage> ControlMessage::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return ControlMessage{GetU32Le(b, 0), GetU32Le(b, 4), GetU32Le(b, 8)};
}

FrameHeaderLayout FrameHeaderLayoutFor(uint32_t optional_features) {
  // Features 0x3 give kFlowControl, 0x2 kAvSync, and 0xC kPlain.
  if (optional_features & FEATURE_FLOW_CONTROL) return FrameHeaderLayout::kFlowControl;
  if (optional_features & FEATURE_AV_SYNC) return FrameHeaderLayout::kAvSync;
  return FrameHeaderLayout::kPlain;
}

Encoded<FrameHeader::kMaxSize> FrameHeader::Encode(FrameHeaderLayout layout) const {
  Encoded<kMaxSize> e;
  PutU32Le(e.bytes, 0, static_cast<uint32_t>(size));
  // In the plain layout the time is not written and e.size of 4 leaves bytes 4..7 out of the
  // message.
  if (layout != FrameHeaderLayout::kPlain) PutU32Le(e.bytes, 4, time);
  e.size = SizeOf(layout);
  return e;
}

std::optional<FrameHeader> FrameHeader::Decode(Bytes b, FrameHeaderLayout layout) {
  if (b.size() < SizeOf(layout)) return std::nullopt;
  FrameHeader h;
  // A size word of 0x80000000 or more reads back as negative and is refused with zero by the next
  // check.
  h.size = static_cast<int32_t>(GetU32Le(b, 0));
  if (h.size <= 0) return std::nullopt;
  if (layout != FrameHeaderLayout::kPlain) h.time = GetU32Le(b, 4);
  return h;
}

std::array<uint8_t, SyncAck::kSize> SyncAck::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU32Le(b, 0, value);
  return b;
}

std::optional<SyncAck> SyncAck::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return SyncAck{GetU32Le(b, 0)};
}

std::array<uint8_t, AudioFormatMessage::kSize> AudioFormatMessage::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU32Be(b, 0, sample_rate);
  PutU16Be(b, 4, bits_per_sample);
  PutU16Be(b, 6, frame_size);
  return b;
}

std::optional<AudioFormatMessage> AudioFormatMessage::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return AudioFormatMessage{GetU32Be(b, 0), GetU16Be(b, 4), GetU16Be(b, 6)};
}

std::array<uint8_t, AudioPacket::kHeaderSize> AudioPacket::Encode() const {
  std::array<uint8_t, kHeaderSize> b{};
  PutU32Le(b, 0, length);
  PutU32Le(b, 4, timestamp);
  return b;
}

std::optional<AudioPacket> AudioPacket::Decode(Bytes b) {
  if (b.size() < kHeaderSize) return std::nullopt;
  AudioPacket p{GetU32Le(b, 0), GetU32Le(b, 4)};
  // A length of 10000 is accepted; 10001 is refused.
  if (p.length > kMaxPayload) return std::nullopt;
  return p;
}

}  // namespace cv
