// libFuzzer target: any bytes as the media links' records from a viewer, read
// back to back as their readers do: control messages (vidpump, ctrlagent),
// the video link's acks and frame headers in the layout the first byte picks,
// the audio format and audio packets. Each record decodes only from enough
// bytes, encodes to bytes that decode to the same fields, and a frame or
// audio length the decoder lets through is one a reader can take.
#include <cstddef>
#include <cstdint>

#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "tests/support/fuzz_check.h"

namespace {

using cv::fuzz::Check;
using cv::wire::Bytes;

void ControlStream(Bytes b) {
  for (size_t at = 0; at < b.size(); at += cv::ControlMessage::kSize) {
    const auto m = cv::ControlMessage::Decode(b.subspan(at));
    Check(m.has_value() == (b.size() - at >= cv::ControlMessage::kSize));
    if (!m) return;
    const auto back = cv::ControlMessage::Decode(m->Encode());
    Check(back->type == m->type && back->wparam == m->wparam && back->lparam == m->lparam);
  }
}

// Ack, header, frame bytes, and again.
void VideoStream(Bytes b, cv::FrameHeaderLayout layout) {
  const size_t header_size = cv::FrameHeader::SizeOf(layout);
  size_t at = 0;
  while (at < b.size()) {
    const auto ack = cv::SyncAck::Decode(b.subspan(at));
    Check(ack.has_value() == (b.size() - at >= cv::SyncAck::kSize));
    if (!ack) return;
    Check(cv::SyncAck::Decode(ack->Encode())->value == ack->value);
    at += cv::SyncAck::kSize;
    const auto header = cv::FrameHeader::Decode(b.subspan(at), layout);
    if (!header) {
      Check(b.size() - at < header_size || static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                                static_cast<uint32_t>(b[at + 3]) << 24) <= 0);
      return;
    }
    Check(header->size > 0);
    const auto encoded = header->Encode(layout);
    Check(encoded.size == header_size);
    const auto back = cv::FrameHeader::Decode(encoded.span(), layout);
    Check(back && back->size == header->size &&
          back->time == (layout == cv::FrameHeaderLayout::kPlain ? 0u : header->time));
    at += header_size;
    if (static_cast<size_t>(header->size) > b.size() - at) return;
    at += static_cast<size_t>(header->size);
  }
}

// The format, then packets each followed by its payload.
void AudioStream(Bytes b) {
  const auto format = cv::AudioFormatMessage::Decode(b);
  Check(format.has_value() == (b.size() >= cv::AudioFormatMessage::kSize));
  if (!format) return;
  const auto back = cv::AudioFormatMessage::Decode(format->Encode());
  Check(back->sample_rate == format->sample_rate && back->bits_per_sample == format->bits_per_sample &&
        back->frame_size == format->frame_size);
  size_t at = cv::AudioFormatMessage::kSize;
  while (at < b.size()) {
    const auto packet = cv::AudioPacket::Decode(b.subspan(at));
    if (!packet) return;
    Check(packet->length <= cv::AudioPacket::kMaxPayload);
    const auto again = cv::AudioPacket::Decode(packet->Encode());
    Check(again && again->length == packet->length && again->timestamp == packet->timestamp);
    at += cv::AudioPacket::kHeaderSize;
    if (packet->length > b.size() - at) return;
    at += packet->length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, size - 1);
  ControlStream(rest);
  VideoStream(rest, cv::FrameHeaderLayoutFor(data[0]));
  AudioStream(rest);
  return 0;
}
