#pragma once
// The video link's sender: turns each captured picture into H.264 and writes
// it behind a FrameHeader, paced by the viewer's SyncAck values.
#include <cstdint>

// x264.h uses the fixed-width types without including their header.
#include <x264.h>

#include "vidpump/h264_encoder.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

// Thread routine; main starts it detached once the capture buffers and
// FrameReadyEvent exist. It works on `state` only and returns only when an
// encoder cannot be opened.
void StreamH264Thread(VidpumpState& state);

// True when EnableOveralppingAcks in the user's settings is a DWORD equal
// to 1; anything else (missing, another type or value) gives false.
bool ReadOverlappingAcksSetting();

// EncodeWidth/EncodeHeight for a client size at a scale: the quotient
// truncated toward zero, then made even.
int32_t EncodedDimension(int32_t client, float scale);

// StreamH264Thread's own state and its steps, on a given VidpumpState so a
// test can drive them one picture at a time.
class StreamH264 {
 public:
  explicit StreamH264(VidpumpState& state) : s_(state) {}

  // Thread start: overlapping-acks setting, CPU dispatch, encoder parameters.
  void Start();
  void Start(bool overlapping_acks);
  // One captured picture, steps 1 to 6. False when an encoder could not be
  // opened (the thread then ends). A failed read or send ends the process.
  bool HandlePicture();

  // The steps of HandlePicture, in its order.
  uint32_t TakeSyncAck();
  void ApplySyncAck(uint32_t value);
  bool OpenEncoder();
  void ConvertPicture();
  // Encodes the converted picture and writes it behind its FrameHeader.
  // Returns the frame's size (0 nothing, negative on an encoder error).
  int Encode_frame();

  float scale() const { return scale_; }
  bool encoder_open() const { return encoder_.is_open(); }
  const x264_param_t& params() const { return params_; }
  uint32_t frames_sent() const { return frames_sent_; }

 private:
  void NewEncodedSize();

  VidpumpState& s_;
  x264_param_t params_{};
  H264Encoder encoder_;
  float scale_ = 1.0f;  // Scale
  bool overlapping_acks_ = false;
  // The picture's planes are the capture loop's: release it after encoding.
  bool release_after_encode_ = false;
  int overlap_counter_ = 0;
  // Written frames and the tick of the first one: the thread runs once per
  // process, so these count for the whole process and survive restarts.
  uint32_t frames_sent_ = 0;  // FramesSent
  uint32_t first_frame_tick_ = 0;
};

}  // namespace cv::vidpump
