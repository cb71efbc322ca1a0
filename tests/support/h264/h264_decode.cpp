/*
 * Checks encoded H.264 without relying on the encoder that made it. SplitAnnexB cuts an Annex-B
 * block into NAL unit spans, and NalUnits, NalUnitTypes, IsIdrWithParameterSets and LargestNalUnit
 * read those spans. H264Decoder passes one access unit per Decode call to a single-threaded,
 * low-delay libavcodec decoder and copies the picture it gives into a DecodedPicture.
 * DecodedPicture's colour helpers turn the 4:2:0 samples back into RGB.
 */
#include "tests/support/h264/h264_decode.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace cv::test {
namespace {

std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

int Clamp8(int v) { return std::clamp(v, 0, 255); }

// Start offsets (just past the start code) and the extent of each NAL unit.
struct NalSpan {
  size_t begin, end;
};
// Only 00 00 01 is searched for, so a four-byte start code is found one byte in and leaves a zero
// at the end of the unit before it. Example: for 00 00 00 01 67 ... 00 00 01 68 the first start is
// found at offset 1, and the SPS begins at 4. A block with no start code gives no spans.
std::vector<NalSpan> SplitAnnexB(const uint8_t* d, size_t n) {
  std::vector<NalSpan> out;
  size_t i = 0;
  auto next_start = [&](size_t from, size_t* code_len) -> size_t {
    for (size_t k = from; k + 3 <= n; ++k) {
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
        *code_len = 3;
        return k;
      }
    }
    return n;
  };
  size_t len = 0;
  i = next_start(0, &len);
  while (i < n) {
    size_t begin = i + len;
    size_t next = next_start(begin, &len);
    size_t end = next;
    // A four-byte start code's leading zero belongs to no unit.
    while (end > begin && next < n && d[end - 1] == 0) --end;
    out.push_back({begin, end});
    i = next;
  }
  return out;
}

}  // namespace

DecodedPicture::Rgb DecodedPicture::RgbAt(int x, int yy) const {
  // Integer BT.601 with eight fractional bits, and one chroma sample covers each 2x2 block.
  // Example: Y 81, Cb 90, Cr 240 gives c 65, d -38, e 112, so r = (19370 + 45808 + 128) >> 8 =
  // 255, g = 2 >> 8 = 0, and b = -110 >> 8 clamps to 0: pure red.
  int c = Y(x, yy) - 16, d = Cb(x, yy) - 128, e = Cr(x, yy) - 128;
  return {Clamp8((298 * c + 409 * e + 128) >> 8), Clamp8((298 * c - 100 * d - 208 * e + 128) >> 8),
          Clamp8((298 * c + 516 * d + 128) >> 8)};
}

DecodedPicture::Rgb DecodedPicture::MeanRgb(int x0, int y0, int w, int h) const {
  long r = 0, g = 0, b = 0, n = 0;
  for (int yy = std::max(0, y0); yy < std::min(height, y0 + h); ++yy) {
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
      Rgb p = RgbAt(x, yy);
      r += p.r;
      g += p.g;
      b += p.b;
      ++n;
    }
  }
  // A rectangle wholly outside the picture gives -1 in each channel, which fails every threshold
  // in RedLeftBlueRightProblem.
  if (n == 0) return {-1, -1, -1};
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

std::string DecodedPicture::RedLeftBlueRightProblem(int inset) const {
  constexpr int kSide = 200;
  const Rgb left = MeanRgb(inset, inset, kSide, kSide);
  const Rgb right = MeanRgb(width - inset - kSide, inset, kSide, kSide);
  if (left.r > 180 && left.b < 80 && right.b > 180 && right.r < 80) return "";
  auto text = [](const Rgb& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  };
  return "left " + text(left) + ", right " + text(right);
}

struct H264Decoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
};

H264Decoder::H264Decoder() : impl_(std::make_unique<Impl>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  // When no decoder is found or opening fails, ctx stays null, so each Decode returns nullopt at
  // once and error() keeps the message set here.
  if (!codec) {
    error_ = "no H.264 decoder in libavcodec";
    return;
  }
  impl_->ctx = avcodec_alloc_context3(codec);
  // One thread and low delay: each access unit gives its picture at once.
  impl_->ctx->thread_count = 1;
  impl_->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  int err = avcodec_open2(impl_->ctx, codec, nullptr);
  if (err < 0) {
    error_ = "avcodec_open2: " + AvError(err);
    avcodec_free_context(&impl_->ctx);
    return;
  }
  impl_->pkt = av_packet_alloc();
  impl_->frame = av_frame_alloc();
}

H264Decoder::~H264Decoder() = default;

std::optional<DecodedPicture> H264Decoder::Decode(const uint8_t* data, size_t size) {
  if (!impl_->ctx) return std::nullopt;
  error_.clear();
  // The packet needs its own padded copy.
  if (av_new_packet(impl_->pkt, static_cast<int>(size)) < 0) {
    error_ = "out of memory";
    return std::nullopt;
  }
  if (size) std::memcpy(impl_->pkt->data, data, size);
  int err = avcodec_send_packet(impl_->ctx, impl_->pkt);
  av_packet_unref(impl_->pkt);
  if (err < 0) {
    error_ = "avcodec_send_packet: " + AvError(err);
    return std::nullopt;
  }
  err = avcodec_receive_frame(impl_->ctx, impl_->frame);
  if (err < 0) {
    // EAGAIN means the decoder wants more input before it gives a picture; that is no refusal, so
    // error() stays empty.
    if (err != AVERROR(EAGAIN)) error_ = "avcodec_receive_frame: " + AvError(err);
    return std::nullopt;
  }
  AVFrame* f = impl_->frame;
  DecodedPicture pic;
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
    error_ = "unexpected pixel format " + std::to_string(f->format);
    av_frame_unref(f);
    return std::nullopt;
  }
  pic.width = f->width;
  pic.height = f->height;
  pic.key_frame = f->key_frame != 0;
  // The copy goes row by row to drop the linesize padding of libavcodec's planes. The chroma
  // planes are half as wide and half as high.
  auto copy_plane = [&](int plane, int w, int h, std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
      std::memcpy(out->data() + static_cast<size_t>(row) * w,
                  f->data[plane] + static_cast<ptrdiff_t>(row) * f->linesize[plane], w);
    }
  };
  copy_plane(0, f->width, f->height, &pic.y);
  copy_plane(1, f->width / 2, f->height / 2, &pic.cb);
  copy_plane(2, f->width / 2, f->height / 2, &pic.cr);
  av_frame_unref(f);
  return pic;
}

std::vector<std::span<const uint8_t>> NalUnits(const uint8_t* data, size_t size) {
  std::vector<std::span<const uint8_t>> units;
  for (const NalSpan& s : SplitAnnexB(data, size)) {
    // Empty spans, such as those between back-to-back start codes, are left out.
    if (s.begin < s.end) units.emplace_back(data + s.begin, s.end - s.begin);
  }
  return units;
}

std::vector<int> NalUnitTypes(const uint8_t* data, size_t size) {
  std::vector<int> types;
  for (const NalSpan& s : SplitAnnexB(data, size)) {
    // The NAL unit type is the low five bits of the header byte; 0x67 gives 7, an SPS.
    if (s.begin < s.end) types.push_back(data[s.begin] & 0x1F);
  }
  return types;
}

bool IsIdrWithParameterSets(const std::vector<uint8_t>& au) {
  const std::vector<int> t = NalUnitTypes(au);
  // The SPS and PPS must be the first two units, but the IDR slice may come anywhere after them,
  // for example after an SEI.
  return t.size() >= 3 && t[0] == kNalSps && t[1] == kNalPps && std::find(t.begin(), t.end(), kNalIdr) != t.end();
}

size_t LargestNalUnit(const uint8_t* data, size_t size) {
  size_t largest = 0;
  for (const NalSpan& s : SplitAnnexB(data, size)) largest = std::max(largest, s.end - s.begin);
  return largest;
}

}  // namespace cv::test
