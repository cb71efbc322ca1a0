#include "vidpump/stream_h264.h"

#include "common/wire_media.h"
#include "platform/clock.h"
#include "platform/settings_hive.h"
#include "vidpump/imaging/color_convert.h"
#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/startup.h"
#include "vidpump/vidpump_log.h"

namespace cv::vidpump {
namespace {

using imaging::ImageRect;
using imaging::ImageSize;

constexpr int32_t kLinear = 2;  // InterpolationCode: linear

// SyncAck ranges: above these a value asks for a monitor or scale change
// (kSyncAckNewStream excepted).
constexpr uint32_t kMonitorRangeFloor = 0x12340020;
constexpr uint32_t kScaleRangeFloor = 0x12340010;

// Ends the process on a failed exact read or write (-2 or -3).
void ExitOnLinkFailure(VidpumpState& state, int result) {
  if (result < 0) ShutdownAndExit(state, result);
}

}  // namespace

bool ReadOverlappingAcksSetting() {
  auto v = platform::SettingsHive::User().Get(platform::kProductKey, "EnableOveralppingAcks");
  if (!v || v->type != platform::HiveType::kDword || v->data.size() != 4) return false;
  const uint32_t value = v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<uint32_t>(v->data[3]) << 24;
  return value == 1;
}

int32_t EncodedDimension(int32_t client, float scale) {
  return static_cast<int32_t>(static_cast<double>(client) / scale) & ~1;
}

void StreamH264Thread(VidpumpState& state) {
  StreamH264 stream(state);
  stream.Start();
  while (stream.HandlePicture()) {
  }
}

void StreamH264::Start() { Start(ReadOverlappingAcksSetting()); }

void StreamH264::Start(bool overlapping_acks) {
  constexpr const char* kLogName = "StreamH264Thread";
  // 1. Overlapping acks.
  overlapping_acks_ = overlapping_acks;
  overlap_counter_ = 0;
  if (overlapping_acks_) CV_LOG(&Logger(), LOG_INFO, "Overalpping Acks is enabled");
  // 2. CPU dispatch of the image primitives.
  imaging::InitCpuDispatch();
  // 3. Encoder parameters of the current encoded size.
  SetupEncoderParams(&params_, s_.EncodeWidth.load(), s_.EncodeHeight.load(), s_.Quality.load(),
                     s_.WanTransport.load());
  // 4. Scale 1, no encoder.
  scale_ = 1.0f;
  encoder_.Close();
}

bool StreamH264::HandlePicture() {
  // 1. A captured picture.
  s_.FrameReadyEvent.Wait();
  s_.FrameReadyEvent.Reset();
  // 2. The acknowledgement.
  const uint32_t ack = TakeSyncAck();
  // 3. Monitor and scale requests.
  ApplySyncAck(ack);
  // 4. A new encoder for anything but a plain ack, or the first one.
  if (ack != kSyncAckPlain || !encoder_.is_open()) {
    if (!OpenEncoder()) return false;
  }
  // 5. Conversion (and scaling); the capture buffer is released inside.
  ConvertPicture();
  // 6. Encoding and sending.
  Encode_frame();
  return true;
}

uint32_t StreamH264::TakeSyncAck() {
  constexpr const char* kLogName = "StreamH264Thread";
  if (s_.BenchmarkMode.load() || s_.FlowControl.load()) return kSyncAckPlain;
  CV_LOG(&Logger(), LOG_DEBUG, "wait sync ack...");
  uint8_t bytes[SyncAck::kSize] = {};
  bool read = true;
  bool use_read = true;
  if (overlapping_acks_) {
    const int c = overlap_counter_++;
    read = c >= 3;
    if (overlap_counter_ <= 4) {
      use_read = false;
    } else {
      overlap_counter_ = 4;
    }
  }
  uint32_t value = kSyncAckPlain;
  if (read) {
    ExitOnLinkFailure(s_, RecvExact(s_.VideoSocket, bytes, sizeof bytes));
    if (use_read) value = SyncAck::Decode(bytes)->value;
  }
  CV_LOG(&Logger(), LOG_DEBUG, "get sync ack: 0x%x...", value);
  return value;
}

void StreamH264::ApplySyncAck(uint32_t value) {
  if (value == kSyncAckNewStream) return;  // a restart only (step 4)
  // Monitor requests, then scale requests; both give a new encoded size.
  if (value > kMonitorRangeFloor) {
    if (value == kSyncAckPrevMonitor) s_.Monitors.SelectPrevious();
    if (value == kSyncAckNextMonitor) s_.Monitors.SelectNext();
  }
  if (value > kScaleRangeFloor) {
    if (value == kSyncAckScale1) {
      scale_ = 1.0f;
      s_.FrameRate.store(15);
    } else if (value == kSyncAckScale1_5) {
      scale_ = 1.5f;
      s_.FrameRate.store(30);
    } else if (value == kSyncAckScale2) {
      scale_ = 2.0f;
      s_.FrameRate.store(30);
    }
    NewEncodedSize();
  }
}

void StreamH264::NewEncodedSize() {
  const int32_t width = EncodedDimension(s_.ClientWidth.load(), scale_);
  const int32_t height = EncodedDimension(s_.ClientHeight.load(), scale_);
  s_.EncodeWidth.store(width);
  s_.EncodeHeight.store(height);
  encoder_.Close();
  params_.i_width = width;
  params_.i_height = height;
}

bool StreamH264::OpenEncoder() {
  constexpr const char* kLogName = "StreamH264Thread";
  encoder_.Close();
  const int32_t cw = s_.ClientWidth.load(), ch = s_.ClientHeight.load();
  int32_t buffer_size = 0;
  imaging::GetResizeBufferSize(ImageRect{0, 0, cw, ch}, ImageRect{0, 0, s_.EncodeWidth.load(), s_.EncodeHeight.load()},
                               4, kLinear, &buffer_size);
  if (!encoder_.Open(&params_, buffer_size)) return false;
  CV_LOG(&Logger(), LOG_INFO, "!!!!! Change scale: widht = %d, height = %d\n", cw, ch);
  return true;
}

void StreamH264::ConvertPicture() {
  const int32_t cw = s_.ClientWidth.load(), ch = s_.ClientHeight.load();
  const int32_t ew = encoder_.width(), eh = encoder_.height();
  const bool rgb565 = s_.CaptureDepth.load() == 16;
  const uint8_t* capture = s_.CaptureBuffer.load();
  if (capture == nullptr) {  // no picture handed over yet: the last planes are encoded again
    s_.BufferFreeEvent.Set();
    return;
  }
  uint8_t* const* planes = encoder_.planes();
  const int32_t* steps = encoder_.steps();
  const ImageSize encoded{ew, eh};

  if (scale_ == 1.0f) {
    // Converted by the capture loop already: x264 reads those planes, and the
    // picture is released once it has (Encode_frame).
    const uint8_t* yuv = s_.CaptureYuv.load();
    if (yuv != nullptr && s_.CaptureYuvSize.load() == PackSize(static_cast<uint32_t>(ew), static_cast<uint32_t>(eh))) {
      encoder_.UseOutsidePlanes(yuv);
      release_after_encode_ = true;
      return;
    }
    if (rgb565) {
      imaging::ConvertRgb565ToYuv420(capture, 2 * cw, planes, steps, encoded);
    } else {
      imaging::ConvertBgra32ToYuv420(capture, 4 * cw, planes, steps, encoded);
    }
    s_.BufferFreeEvent.Set();
    return;
  }
  const double factor = 1.0 / scale_;
  const ImageRect src_rect{0, 0, cw, ch};
  const ImageRect dst_rect{0, 0, ew, eh};
  uint8_t* scaled = s_.ScaledBuffer.data();
  if (rgb565) {
    uint8_t* bgr = s_.Bgr24Buffer.data();
    imaging::ConvertRgb565ToBgr24(reinterpret_cast<const uint16_t*>(capture), 2 * cw, bgr, 3 * cw, ImageSize{cw, ch});
    s_.BufferFreeEvent.Set();
    imaging::Resize8uC3(bgr, ImageSize{cw, ch}, 3 * cw, src_rect, scaled, 3 * ew, dst_rect, factor, factor, 0.0, 0.0,
                        kLinear, encoder_.resize_buffer());
    imaging::ConvertBgr24ToYuv420(scaled, 3 * ew, planes, steps, encoded);
  } else {
    imaging::Resize8uAC4(capture, ImageSize{cw, ch}, 4 * cw, src_rect, scaled, 4 * ew, dst_rect, factor, factor, 0.0,
                         0.0, kLinear, encoder_.resize_buffer());
    s_.BufferFreeEvent.Set();
    imaging::ConvertBgra32ToYuv420(scaled, 4 * ew, planes, steps, encoded);
  }
}

int StreamH264::Encode_frame() {
  const uint8_t* data = nullptr;
  // 1-2. pts = frames written so far.
  const int size = encoder_.Encode(frames_sent_, &data);
  if (release_after_encode_) {
    // x264 has copied the capture loop's planes.
    encoder_.UseOwnPlanes();
    release_after_encode_ = false;
    s_.BufferFreeEvent.Set();
  }
  // 3. Encoder error: the picture is lost.
  if (size < 0) {
    CV_LOG(&Logger(), LOG_ERROR, "x264 [error]: x264_encoder_encode failed");
  } else if (size > 0 && !s_.BenchmarkMode.load()) {
    // 5. FrameHeader and the access unit, in one write: sent apart, the
    // access unit would wait on Nagle for the header's delayed ack.
    FrameHeader header;
    header.size = size;
    FrameHeaderLayout layout = FrameHeaderLayout::kPlain;
    CV_LOG(&Logger(), LOG_DEBUG, "to write size %d...", size);
    if (s_.FlowControl.load()) {
      const uint32_t now = platform::TickCountMs();
      if (frames_sent_ == 0) first_frame_tick_ = now;
      header.time = now - first_frame_tick_;
      layout = FrameHeaderLayout::kFlowControl;
      CV_LOG(&Logger(), LOG_DEBUG, "FrameTick: %d...", static_cast<int32_t>(header.time));
    } else {
      if (s_.AvSync.load()) {
        header.time = platform::MultimediaMs();
        layout = FrameHeaderLayout::kAvSync;
      }
      CV_LOG(&Logger(), LOG_DEBUG, "start writing...");
    }
    const auto bytes = header.Encode(layout);
    ExitOnLinkFailure(s_, SendFrameOn(s_.VideoSocket, bytes.bytes.data(), bytes.size, data, static_cast<size_t>(size)));
    CV_LOG(&Logger(), LOG_DEBUG, "done.!");
    ++frames_sent_;
  }
  // 6. Every picture counts.
  s_.Samples.fetch_add(1);
  return size;
}

}  // namespace cv::vidpump
