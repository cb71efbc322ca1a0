#include "vidpump/h264_encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vidpump/vidpump_log.h"

namespace cv::vidpump {

namespace {

// The library's own messages ("using cpu capabilities", "profile ...") go to
// vidpump's log, not to the terminal deskhost was started from.
void EncoderMessage(void*, int level, const char* format, va_list args) {
  constexpr const char* kLogName = "x264";
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const size_t length = std::strlen(text);
  if (length && text[length - 1] == '\n') text[length - 1] = '\0';
  const int log_level = level <= X264_LOG_ERROR     ? LOG_ERROR
                        : level == X264_LOG_WARNING ? LOG_WARNING
                        : level == X264_LOG_INFO    ? LOG_INFO
                                                    : LOG_DEBUG;
  CV_LOG(&Logger(), log_level, "%s", text);
}

}  // namespace

void SetupEncoderParams(x264_param_t* param, int width, int height, uint32_t quality, bool wan_transport) {
  x264_param_default(param);
  param->pf_log = EncoderMessage;
  param->i_width = width;
  param->i_height = height;
  param->i_frame_total = 0;
  param->i_sync_lookahead = 0;
  param->i_fps_num = 30005;
  param->i_fps_den = 1000;
  param->i_frame_reference = 1;
  param->i_keyint_max = 2000;
  param->i_bframe = 0;
  param->b_deblocking_filter = 0;
  param->b_cabac = 0;
  param->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
  param->analyse.i_weighted_pred = 0;
  param->analyse.b_weighted_bipred = 0;
  param->analyse.i_me_method = X264_ME_DIA;
  param->analyse.i_subpel_refine = 1;
  param->analyse.b_mixed_references = 0;
  param->analyse.i_trellis = 0;
  param->rc.i_rc_method = X264_RC_CRF;
  param->rc.f_rf_constant = static_cast<float>(quality);
  param->rc.i_vbv_max_bitrate = 5000;
  if (wan_transport) param->rc.i_vbv_buffer_size = 800;
  param->rc.b_mb_tree = 0;
  param->rc.i_lookahead = 0;
  param->b_vfr_input = 0;
  param->i_slice_max_size = 1500;
  // The library's default, frame threads, holds pictures back, and one ack
  // must give one frame. Slice threads split each picture instead and add no
  // delay. Two of them cut the time per frame by 10-40% on screen content
  // (vidpump_encode_bench); more gained nothing reliable on a busy machine
  // and take cores from the capture loop.
  param->i_threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
  param->b_sliced_threads = param->i_threads > 1 ? 1 : 0;
}

bool H264Encoder::Open(x264_param_t* param, int resize_buffer_size) {
  Close();
  // 1. The encoder.
  encoder_ = x264_encoder_open(param);
  if (!encoder_) return false;
  width_ = param->i_width;
  height_ = param->i_height;
  // 2. The picture record: I420, type automatic, no forced quantiser.
  if (x264_picture_alloc(&picture_, X264_CSP_I420, width_, height_) < 0) {
    Close();
    return false;
  }
  picture_.i_type = X264_TYPE_AUTO;
  picture_.i_qpplus1 = X264_QP_AUTO;
  // 3. PlaneBuffer replaces the library's own plane memory.
  x264_picture_t library_planes = picture_;
  x264_picture_clean(&library_planes);
  const size_t luma = static_cast<size_t>(width_) * height_;
  plane_buffer_.assign(luma / 2 * 3, 0);
  planes_[0] = plane_buffer_.data();
  planes_[1] = planes_[0] + luma;
  planes_[2] = planes_[1] + luma / 4;
  steps_[0] = width_;
  steps_[1] = steps_[2] = width_ / 2;
  for (int i = 0; i < 3; ++i) {
    picture_.img.plane[i] = planes_[i];
    picture_.img.i_stride[i] = steps_[i];
  }
  // 4. The resize work buffer of this encoded size.
  resize_buffer_.assign(resize_buffer_size > 0 ? static_cast<size_t>(resize_buffer_size) : 0, 0);
  return true;
}

void H264Encoder::Close() {
  if (encoder_) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  picture_ = x264_picture_t{};
  std::vector<uint8_t>().swap(resize_buffer_);
  std::vector<uint8_t>().swap(plane_buffer_);
  for (int i = 0; i < 3; ++i) {
    planes_[i] = nullptr;
    steps_[i] = 0;
  }
  width_ = height_ = 0;
}

void H264Encoder::UseOutsidePlanes(const uint8_t* yuv) {
  if (!encoder_) return;
  const size_t luma = static_cast<size_t>(width_) * height_;
  // x264 only reads the input planes; its picture record is not const.
  uint8_t* base = const_cast<uint8_t*>(yuv);
  picture_.img.plane[0] = base;
  picture_.img.plane[1] = base + luma;
  picture_.img.plane[2] = base + luma + luma / 4;
}

void H264Encoder::UseOwnPlanes() {
  if (!encoder_) return;
  for (int i = 0; i < 3; ++i) picture_.img.plane[i] = planes_[i];
}

int H264Encoder::Encode(int64_t pts, const uint8_t** data) {
  *data = nullptr;
  if (!encoder_) return -1;
  picture_.i_pts = pts;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  int size = x264_encoder_encode(encoder_, &nals, &count, &picture_, &out);
  if (size > 0 && count > 0) *data = nals[0].p_payload;
  return size;
}

}  // namespace cv::vidpump
