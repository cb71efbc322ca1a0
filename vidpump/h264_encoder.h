#pragma once
// The x264 side of StreamH264Thread: the parameter set and one opened
// encoder with the two buffers that live and die with it (the picture's
// planes and the resize work buffer).
#include <cstdint>
#include <vector>

// x264.h uses the fixed-width types without including their header.
#include <x264.h>

namespace cv::vidpump {

// Library defaults, then the low-delay settings of the video link. The
// encoder must return every picture's frame from the same call (the link is
// lock-step), so no frame threads and no lookahead.
void SetupEncoderParams(x264_param_t* param, int width, int height, uint32_t quality, bool wan_transport);

class H264Encoder {
 public:
  H264Encoder() = default;
  ~H264Encoder() { Close(); }
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Opens an encoder of param's size with its picture and PlaneBuffer, and a
  // resize work buffer of resize_buffer_size bytes. False when the library
  // refuses the parameters (nothing is left open then).
  bool Open(x264_param_t* param, int resize_buffer_size);
  // x264_encoder_close, then the work buffer and PlaneBuffer are freed.
  void Close();
  bool is_open() const { return encoder_ != nullptr; }

  // The picture's planes inside PlaneBuffer as the conversions take them
  // (Y, Cb, Cr pointers and row steps in bytes).
  uint8_t* const* planes() { return planes_; }
  const int32_t* steps() const { return steps_; }
  uint8_t* resize_buffer() { return resize_buffer_.data(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // The picture's planes from now until UseOwnPlanes: I420 of the encoder's
  // size packed in one buffer (Y, then Cb, then Cr; steps width, width / 2),
  // which x264 copies when it encodes; no copy is made here.
  void UseOutsidePlanes(const uint8_t* yuv);
  void UseOwnPlanes();

  // Encodes the picture with the given pts. Returns the byte count of the
  // frame (0 when the library gave nothing, negative on its error); *data
  // then points at the first NAL unit, all units contiguous in Annex-B form
  // and valid until the next call.
  int Encode(int64_t pts, const uint8_t** data);

 private:
  x264_t* encoder_ = nullptr;
  x264_picture_t picture_{};
  std::vector<uint8_t> plane_buffer_;   // PlaneBuffer
  std::vector<uint8_t> resize_buffer_;  // ResizeWorkBuffer
  uint8_t* planes_[3] = {};
  int32_t steps_[3] = {};
  int width_ = 0, height_ = 0;
};

}  // namespace cv::vidpump
