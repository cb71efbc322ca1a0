// Speed of the image primitives on vidpump's per-frame work, against other
// libraries doing the same: BGRA 1920x1080 to planar 4:2:0, linear resize to
// 1280x720 and 960x540, and the two together. Single-threaded, cycling over
// several distinct frames. After the runs a summary gives each time, the ratio
// ours / peer and the largest sample difference from the peer's output.
// Nearest neighbour is compared on 4-byte pixels only, against the OpenCV
// mode whose output is ours bit for bit (checked on a test frame first).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "vidpump/imaging/color_convert_impl.h"
#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/image_primitives.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/resize_core.h"

namespace {

namespace im = cv::imaging;

// Benchmarks take frame i % 4. One 1920x1080 BGRA frame is 8,294,400 bytes, so the four frames
// together are about 33 MB.
constexpr int kW = 1920, kH = 1080, kFrames = 4;

// 64-byte aligned storage, as the SIMD peers prefer.
struct Aligned {
  // The size is rounded up to a multiple of 64, as aligned_alloc requires: n = 100 gives 128. The
  // unique_ptr frees the memory with std::free and makes the holder movable but not copyable.
  explicit Aligned(size_t n)
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)), &std::free) {}
  uint8_t* data() const { return bytes.get(); }
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes;
};

struct Bgra {
  // Rows are packed with no padding: step is exactly 4 bytes times the width.
  Bgra(int w_, int h_) : w(w_), h(h_), step(4 * w_), pixels(static_cast<size_t>(step) * h_) {}
  int w, h, step;
  Aligned pixels;
};

struct Yuv {
  // Each chroma plane is half the width and half the height: 960x540, that is 518,400 bytes, for a
  // 1920x1080 frame. planes is declared after y, u and v, so it is initialised after them and
  // takes their valid pointers.
  Yuv(int w_, int h_)
      : w(w_),
        h(h_),
        steps{w_, w_ / 2, w_ / 2},
        y(static_cast<size_t>(w_) * h_),
        u(static_cast<size_t>(w_ / 2) * (h_ / 2)),
        v(static_cast<size_t>(w_ / 2) * (h_ / 2)),
        planes{y.data(), u.data(), v.data()} {}
  int w, h;
  int32_t steps[3];
  Aligned y, u, v;
  uint8_t* planes[3];
};

// Screen-like frames: smooth gradients, flat panels and noisy regions.
std::vector<Bgra> MakeFrames() {
  std::vector<Bgra> frames;
  // The fixed seed makes the noise, and so every frame, the same from run to run; rng is drawn in
  // scan order, only in noise regions.
  std::mt19937 rng(2024);
  for (int f = 0; f < kFrames; ++f) {
    frames.emplace_back(kW, kH);
    uint8_t* p = frames.back().pixels.data();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x, p += 4) {
        // The frame is cut into 240x180 tiles; the tile column plus the tile row plus the frame
        // number, modulo 3, picks gradient, flat or noise. Example: pixel (500,200) in frame 0
        // gives 2 + 1 + 0 = 3, so region 0, a gradient. The next frame moves every tile to the
        // next kind.
        const int region = ((x / 240) + (y / 180) + f) % 3;
        if (region == 0) {
          // The cast keeps the low 8 bits, so x*255/kW + f*20 wraps past 255 on later frames.
          p[0] = static_cast<uint8_t>(x * 255 / kW + f * 20);
          p[1] = static_cast<uint8_t>(y * 255 / kH);
          p[2] = static_cast<uint8_t>((x + y + 40 * f) / 12);
        } else if (region == 1) {
          p[0] = 240;
          p[1] = static_cast<uint8_t>(230 - 10 * f);
          p[2] = 200;
        } else {
          const uint32_t r = rng();
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(r >> 8);
          p[2] = static_cast<uint8_t>(r >> 16);
        }
        p[3] = 255;
      }
    }
  }
  return frames;
}

const std::vector<Bgra>& Frames() {
  // Built on first use and kept for the program's life. Differences calls it before the runs
  // start, so building the frames is never timed.
  static const std::vector<Bgra> frames = MakeFrames();
  return frames;
}

// The same kind of frames at another size, with 4 or 3 bytes per pixel.
struct Picture {
  Picture(int w_, int h_, int bpp_)
      : w(w_), h(h_), bpp(bpp_), step(bpp_ * w_), pixels(static_cast<size_t>(step) * h_) {}
  int w, h, bpp, step;
  Aligned pixels;
};

const std::vector<Picture>& FramesOf(int w, int h, int bpp) {
  // Sets are keyed by (width, height, bytes per pixel) and filled on the first request. std::map
  // nodes do not move, so returned references stay valid when other keys are added later.
  static std::map<std::tuple<int, int, int>, std::vector<Picture>> cache;
  auto& frames = cache[{w, h, bpp}];
  if (!frames.empty()) return frames;
  for (const Bgra& f : Frames()) {
    const cv::Mat full(kH, kW, CV_8UC4, f.pixels.data(), f.step);
    cv::Mat sized;
    // INTER_AREA brings each 1920x1080 frame to the requested size, up or down. For the full size
    // the frame is copied unchanged.
    cv::resize(full, sized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    frames.emplace_back(w, h, bpp);
    cv::Mat out(h, w, bpp == 4 ? CV_8UC4 : CV_8UC3, frames.back().pixels.data(),
                frames.back().step);
    if (bpp == 4) {
      sized.copyTo(out);
    } else {
      // The 3-byte sets drop the fourth byte through cvtColor.
      cv::cvtColor(sized, out, cv::COLOR_BGRA2BGR);
    }
  }
  return frames;
}

// --- ours -------------------------------------------------------------------

struct OurResize {
  OurResize(int dw, int dh) : out(dw, dh) {
    int32_t size = 0;
    // The work buffer is sized for a linear resize from the full frame to this destination.
    im::GetResizeBufferSize({0, 0, kW, kH}, {0, 0, dw, dh}, 4, im::kInterpolationLinear, &size);
    buffer = std::make_unique<Aligned>(size);
  }
  void Run(const Bgra& in, im::ResizeFn fn = nullptr) {
    // One factor serves both axes because both outputs keep 16:9: 1280/1920 = 720/1080 = 2/3, and
    // 960/1920 = 540/1080 = 0.5.
    const double factor = static_cast<double>(out.w) / kW;
    (fn ? fn : im::Resize8uAC4)(in.pixels.data(), {kW, kH}, in.step, {0, 0, kW, kH},
                                out.pixels.data(), out.step, {0, 0, out.w, out.h}, factor, factor,
                                0, 0, im::kInterpolationLinear, buffer->data());
  }
  Bgra out;
  std::unique_ptr<Aligned> buffer;
};

// A null fn takes the dispatched entry; a table entry forces one CPU variant.
void OurConvert(const Bgra& in, Yuv& out, im::ConvertToYuv420Fn fn = nullptr) {
  (fn ? fn : im::ConvertBgra32ToYuv420)(in.pixels.data(), in.step, out.planes, out.steps,
                                        {in.w, in.h});
}

// --- peers ------------------------------------------------------------------

void LibyuvConvert(const Bgra& in, Yuv& out) {
  // libyuv's ARGB names a little-endian 32-bit word, which is B, G, R, A in memory, the same
  // layout as Bgra.
  libyuv::ARGBToI420(in.pixels.data(), in.step, out.planes[0], out.steps[0], out.planes[1],
                     out.steps[1], out.planes[2], out.steps[2], in.w, in.h);
}

void OpencvResize(const Bgra& in, Bgra& out) {
  const cv::Mat src(in.h, in.w, CV_8UC4, in.pixels.data(), in.step);
  cv::Mat dst(out.h, out.w, CV_8UC4, out.pixels.data(), out.step);
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}

struct Swscale {
  // The source is always the 1920x1080 BGRA frame. Only the destination size and format vary, with
  // bilinear filtering.
  Swscale(int dw, int dh, AVPixelFormat dstFormat)
      : ctx(sws_getContext(kW, kH, AV_PIX_FMT_BGRA, dw, dh, dstFormat, SWS_BILINEAR, nullptr,
                           nullptr, nullptr)) {
    // With no context nothing can be measured, so the program stops.
    if (ctx == nullptr) std::abort();
  }
  ~Swscale() { sws_freeContext(ctx); }
  void ToBgra(const Bgra& in, Bgra& out) {
    const uint8_t* src[1] = {in.pixels.data()};
    const int srcStride[1] = {in.step};
    uint8_t* dst[1] = {out.pixels.data()};
    const int dstStride[1] = {out.step};
    // The whole frame is passed as one slice, starting at row 0 and kH rows high.
    sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
  }
  void ToYuv(const Bgra& in, Yuv& out) {
    const uint8_t* src[1] = {in.pixels.data()};
    const int srcStride[1] = {in.step};
    const int dstStride[3] = {out.steps[0], out.steps[1], out.steps[2]};
    sws_scale(ctx, src, srcStride, 0, kH, out.planes, dstStride);
  }
  SwsContext* ctx;
};

// --- benchmarks -------------------------------------------------------------

template <class Fn>
void Cycle(benchmark::State& state, Fn fn) {
  const auto& frames = Frames();
  size_t i = 0;
  for (auto _ : state) {
    fn(frames[i++ % kFrames]);
    benchmark::ClobberMemory();
  }
}

void BM_Convert_ours(benchmark::State& s) {
  Yuv out(kW, kH);
  Cycle(s, [&](const Bgra& f) { OurConvert(f, out); });
}
void BM_Convert_ours_generic(benchmark::State& s) {
  Yuv out(kW, kH);
  // The generic entry of the dispatch table: the same work with no SIMD kernel.
  const auto fn = im::GetCpuDispatchTable().convertBgra32ToYuv420[im::kCpuGeneric];
  Cycle(s, [&](const Bgra& f) { OurConvert(f, out, fn); });
}
void BM_Convert_libyuv(benchmark::State& s) {
  Yuv out(kW, kH);
  Cycle(s, [&](const Bgra& f) { LibyuvConvert(f, out); });
}
void BM_Convert_swscale(benchmark::State& s) {
  Yuv out(kW, kH);
  Swscale sws(kW, kH, AV_PIX_FMT_YUV420P);
  Cycle(s, [&](const Bgra& f) { sws.ToYuv(f, out); });
}

void BM_Resize_ours(benchmark::State& s) {
  OurResize r(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Cycle(s, [&](const Bgra& f) { r.Run(f); });
}
void BM_Resize_ours_generic(benchmark::State& s) {
  OurResize r(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  const auto fn = im::GetCpuDispatchTable().resize8uAC4[im::kCpuGeneric];
  Cycle(s, [&](const Bgra& f) { r.Run(f, fn); });
}
void BM_Resize_opencv(benchmark::State& s) {
  Bgra out(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Cycle(s, [&](const Bgra& f) { OpencvResize(f, out); });
}
void BM_Resize_swscale(benchmark::State& s) {
  Bgra out(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Swscale sws(out.w, out.h, AV_PIX_FMT_BGRA);
  Cycle(s, [&](const Bgra& f) { sws.ToBgra(f, out); });
}

void BM_Both_ours(benchmark::State& s) {
  OurResize r(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Yuv out(r.out.w, r.out.h);
  Cycle(s, [&](const Bgra& f) {
    r.Run(f);
    OurConvert(r.out, out);
  });
}
void BM_Both_opencv_libyuv(benchmark::State& s) {
  Bgra mid(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Yuv out(mid.w, mid.h);
  Cycle(s, [&](const Bgra& f) {
    OpencvResize(f, mid);
    LibyuvConvert(mid, out);
  });
}
void BM_Both_swscale(benchmark::State& s) {
  Yuv out(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
  Swscale sws(out.w, out.h, AV_PIX_FMT_YUV420P);
  Cycle(s, [&](const Bgra& f) { sws.ToYuv(f, out); });
}

// Appended to a registration, this adds the two destination sizes as arguments, read back through
// s.range(0) and s.range(1), and reports in microseconds.
#define CV_SIZES ->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Convert_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert_ours_generic)->Unit(benchmark::kMicrosecond);
// Each Bgra32 kernel the processor can run, by the variant that uses it.
struct ConvertKernel {
  const char* name;
  im::ConvertToYuv420Fn fn;
  // 0 marks the AVX2 entry, whose support CpuHasAvx2 checks instead of a mask.
  uint64_t needs;  // feature word bits
};
const ConvertKernel kConvertKernels[] = {
    {"variant1_sse2", im::sse2::ConvertBgra32ToYuv420, im::kCpuFeatureSse2},
    {"variant3_ssse3", im::ssse3::ConvertBgra32ToYuv420, im::kCpuFeatureSsse3},
    {"variant4_sse41", im::sse41::ConvertBgra32ToYuv420, im::kCpuFeatureSse41},
    {"variant5_avx", im::avx::ConvertBgra32ToYuv420Vex,
     im::kCpuFeatureAvx | im::kCpuFeatureAvxState},
    {"variant5_avx2", im::avx2::ConvertBgra32ToYuv420, 0},  // checked by CpuHasAvx2
};
bool KernelRunsHere(const ConvertKernel& k) {
  uint64_t word = 0;
  // If the feature word cannot be read, no kernel counts as runnable and none is registered.
  if (im::QueryCpuFeatures(&word, nullptr) != im::kStatusOk) return false;
  if (k.needs == 0) return im::CpuHasAvx2();
  // Every bit of the mask must be present; the AVX entry needs both the instruction bit and the
  // saved-state bit.
  return (word & k.needs) == k.needs;
}
// Runs during static initialisation, so the kernels this CPU supports join the benchmark list
// before main, and their names can be filtered like the others.
const int kConvertKernelsRegistered = [] {
  for (const ConvertKernel& k : kConvertKernels) {
    if (!KernelRunsHere(k)) continue;
    benchmark::RegisterBenchmark((std::string("BM_Convert_kernel_") + k.name).c_str(),
                                 [fn = k.fn](benchmark::State& s) {
                                   Yuv out(kW, kH);
                                   Cycle(s, [&](const Bgra& f) { OurConvert(f, out, fn); });
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}();
// The resize as variants 1 to 4 run it (SSE2 kernels) and as variant 5 runs
// it on this processor (AVX2 kernels behind their own check).
struct ResizeVariant {
  const char* name;
  int32_t variant;
};
// The variant 5 entry is indexed by kCpuAvx, and its AVX2 kernels are checked separately.
const ResizeVariant kResizeVariants[] = {{"variant1to4_sse2", im::kCpuSse2},
                                         {"variant5_avx2", im::kCpuAvx}};
bool VariantRunsHere(const ResizeVariant& v) {
  // Only the AVX entry needs the AVX2 check; the SSE2 entry always runs.
  return v.variant != im::kCpuAvx || im::CpuHasAvx2();
}
const int kResizeVariantsRegistered = [] {
  for (const ResizeVariant& v : kResizeVariants) {
    if (!VariantRunsHere(v)) continue;
    benchmark::RegisterBenchmark((std::string("BM_Resize_kernel_") + v.name).c_str(),
                                 [variant = v.variant](benchmark::State& s) {
                                   OurResize r(static_cast<int>(s.range(0)),
                                               static_cast<int>(s.range(1)));
                                   const auto fn = im::GetCpuDispatchTable().resize8uAC4[variant];
                                   Cycle(s, [&](const Bgra& f) { r.Run(f, fn); });
                                 }) CV_SIZES;
  }
  return 0;
}();
BENCHMARK(BM_Convert_libyuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert_swscale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resize_ours) CV_SIZES;
BENCHMARK(BM_Resize_ours_generic) CV_SIZES;
BENCHMARK(BM_Resize_opencv) CV_SIZES;
BENCHMARK(BM_Resize_swscale) CV_SIZES;
BENCHMARK(BM_Both_ours) CV_SIZES;
BENCHMARK(BM_Both_opencv_libyuv) CV_SIZES;
BENCHMARK(BM_Both_swscale) CV_SIZES;

// --- every method against OpenCV's counterpart --------------------------------

// One resize of the methods table: our code against OpenCV's interpolation
// doing the same work, from a source size to a destination size.
struct MethodCase {
  const char* name;
  int32_t code;
  int ocv;
  int srcW, srcH, dstW, dstH;
};
// Names repeat, but the sizes make each label unique. Each case is registered for 4 and 3 bytes
// and for both sides: 40 benchmarks in all.
const MethodCase kMethodCases[] = {
    {"supersample", im::kInterpolationSuperSample, cv::INTER_AREA, kW, kH, 960, 540},
    {"supersample", im::kInterpolationSuperSample, cv::INTER_AREA, kW, kH, 1280, 720},
    {"cubic", im::kInterpolationCatmullRom, cv::INTER_CUBIC, kW, kH, 1280, 720},
    {"cubic", im::kInterpolationCatmullRom, cv::INTER_CUBIC, kW, kH, 960, 540},
    {"cubic", im::kInterpolationCatmullRom, cv::INTER_CUBIC, 1280, 720, kW, kH},
    {"lanczos", im::kInterpolationLanczos, cv::INTER_LANCZOS4, kW, kH, 1280, 720},
    {"lanczos", im::kInterpolationLanczos, cv::INTER_LANCZOS4, kW, kH, 960, 540},
    {"lanczos", im::kInterpolationLanczos, cv::INTER_LANCZOS4, 1280, 720, kW, kH},
    {"linear", im::kInterpolationLinear, cv::INTER_LINEAR, kW, kH, 1280, 720},
    {"linear", im::kInterpolationLinear, cv::INTER_LINEAR, kW, kH, 960, 540},
};

std::string MethodLabel(const MethodCase& m, int bpp) {
  // Example: the last cubic case at 3 bytes gives "cubic_3ch/1280x720_to_1920x1080".
  return std::string(m.name) + (bpp == 4 ? "_4ch/" : "_3ch/") + std::to_string(m.srcW) + "x" +
         std::to_string(m.srcH) + "_to_" + std::to_string(m.dstW) + "x" + std::to_string(m.dstH);
}

// Ours through the dispatched entry of the pixel size, or the given variant's.
struct MethodRun {
  MethodRun(const MethodCase& m_, int bpp, int32_t variant = -1)
      : m(m_), out(m_.dstW, m_.dstH, bpp) {
    int32_t size = 0;
    im::GetResizeBufferSize({0, 0, m.srcW, m.srcH}, {0, 0, m.dstW, m.dstH}, bpp, m.code, &size);
    buffer = std::make_unique<Aligned>(size);
    const auto& table = im::GetCpuDispatchTable();
    // A negative variant takes the dispatched entry for the pixel size; any other value indexes
    // the dispatch table, 4-byte or 3-byte.
    fn = variant < 0 ? (bpp == 4 ? im::Resize8uAC4 : im::Resize8uC3)
                     : (bpp == 4 ? table.resize8uAC4[variant] : table.resize8uC3[variant]);
  }
  void Ours(const Picture& in) {
    // The factors are computed per axis; for 1280x720 to 1920x1080 both are 1.5.
    const double xf = static_cast<double>(m.dstW) / m.srcW,
                 yf = static_cast<double>(m.dstH) / m.srcH;
    const im::ImageStatus st =
        fn(in.pixels.data(), {in.w, in.h}, in.step, {0, 0, in.w, in.h}, out.pixels.data(), out.step,
           {0, 0, out.w, out.h}, xf, yf, 0, 0, m.code, buffer->data());
    // A refused case aborts the program rather than being timed as a fast no-op.
    if (st != im::kStatusOk) std::abort();
  }
  void Opencv(const Picture& in) {
    const int type = in.bpp == 4 ? CV_8UC4 : CV_8UC3;
    const cv::Mat src(in.h, in.w, type, in.pixels.data(), in.step);
    cv::Mat dst(out.h, out.w, type, out.pixels.data(), out.step);
    cv::resize(src, dst, dst.size(), 0, 0, m.ocv);
  }
  MethodCase m;
  Picture out;
  std::unique_ptr<Aligned> buffer;
  im::ResizeFn fn;
};

template <class Fn>
void CyclePictures(benchmark::State& state, const std::vector<Picture>& frames, Fn fn) {
  size_t i = 0;
  for (auto _ : state) {
    fn(frames[i++ % frames.size()]);
    benchmark::ClobberMemory();
  }
}

// Each lambda copies the case and builds its MethodRun, and so its buffers, when the benchmark
// starts, outside the timed loop. Names look like
// "BM_Method_ours/linear_4ch/1920x1080_to_1280x720".
const int kMethodCasesRegistered = [] {
  for (const MethodCase& m : kMethodCases) {
    for (int bpp : {4, 3}) {
      const std::string label = MethodLabel(m, bpp);
      using Run = void (MethodRun::*)(const Picture&);
      for (auto [who, run] : {std::pair<const char*, Run>{"ours", &MethodRun::Ours},
                              std::pair<const char*, Run>{"opencv", &MethodRun::Opencv}}) {
        benchmark::RegisterBenchmark((std::string("BM_Method_") + who + "/" + label).c_str(),
                                     [m, bpp, run](benchmark::State& s) {
                                       MethodRun r(m, bpp);
                                       CyclePictures(s, FramesOf(m.srcW, m.srcH, bpp),
                                                     [&](const Picture& f) { (r.*run)(f); });
                                     })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return 0;
}();

// Each method's ratio ours / OpenCV from the runs (medians with repetitions).
void PrintMethodSummary(const std::map<std::string, double>& times) {
  std::printf("\nEvery method against OpenCV (ours over OpenCV, at most 1.00 is the goal):\n");
  for (const MethodCase& m : kMethodCases) {
    for (int bpp : {4, 3}) {
      const std::string label = MethodLabel(m, bpp);
      const auto ours = times.find("BM_Method_ours/" + label);
      const auto peer = times.find("BM_Method_opencv/" + label);
      // Cases without both times, for instance because a filter left one side out, are skipped.
      if (ours == times.end() || peer == times.end()) continue;
      std::printf("  %-40s ours %8.1f us  opencv %8.1f us  ours/opencv %.2f\n", label.c_str(),
                  ours->second, peer->second, ours->second / peer->second);
    }
  }
}

// The methods table taken in turns, ours and OpenCV's on the same frame one
// after the other, each one's fastest frame of the rounds (CV_BENCH_ROUNDS,
// default 10); with CV_BENCH_VARIANTS set, also each dispatch variant of ours.
void PrintMethodsInTurns(const char* filter) {
  const char* env = std::getenv("CV_BENCH_ROUNDS");
  // A value that is not a number reads as 0 and becomes 1 round.
  const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 10;
  const bool variants = std::getenv("CV_BENCH_VARIANTS") != nullptr;
  std::printf("\nMethods in turns, %d rounds of %d frames, fastest frame each:\n", rounds, kFrames);
  for (const MethodCase& m : kMethodCases) {
    for (int bpp : {4, 3}) {
      const std::string label = MethodLabel(m, bpp);
      if (filter != nullptr && label.find(filter) == std::string::npos) continue;
      std::vector<std::pair<std::string, MethodRun>> ours;
      ours.emplace_back("dispatched", MethodRun(m, bpp));
      if (variants) {
        for (int32_t v = 0; v < im::kCpuVariantCount; ++v) {
          ours.emplace_back("variant " + std::to_string(v), MethodRun(m, bpp, v));
        }
      }
      // The peer only runs Opencv, so its work buffer is never used.
      MethodRun peer(m, bpp);
      // The start of 1e30 lets the first measured time replace it.
      std::vector<double> best(ours.size(), 1e30);
      double peerBest = 1e30;
      const auto& frames = FramesOf(m.srcW, m.srcH, bpp);
      auto timed = [](auto&& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
            .count();
      };
      // Each contender over all frames in turn, so that none finds the
      // frame the one before it read still in the cache.
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < ours.size(); ++i) {
          for (const Picture& f : frames) {
            // Each frame is timed on its own, and the fastest frame over all rounds is kept.
            best[i] = std::min(best[i], timed([&] { ours[i].second.Ours(f); }));
          }
        }
        for (const Picture& f : frames) {
          peerBest = std::min(peerBest, timed([&] { peer.Opencv(f); }));
        }
      }
      for (size_t i = 0; i < ours.size(); ++i) {
        std::printf("  %-40s %-10s ours %8.1f us  opencv %8.1f us  ours/opencv %.2f\n",
                    label.c_str(), ours[i].first.c_str(), best[i], peerBest, best[i] / peerBest);
      }
    }
  }
}

// --- nearest neighbour on 4-byte pixels --------------------------------------

// Nearest neighbour has two OpenCV modes with different pixel maps; the peer
// is the one whose output is ours bit for bit, and both sides copy whole
// 4-byte pixels. Ours also through Resize8uAC4, vidpump's entry, which writes
// three bytes of each pixel and keeps the fourth.
struct NearestSize {
  int srcW, srcH, dstW, dstH;
};
constexpr NearestSize kNearestSizes[] = {
    {kW, kH, 1280, 720}, {kW, kH, 960, 540}, {1280, 720, kW, kH}};
constexpr std::pair<int, const char*> kOpencvNearestModes[] = {
    {cv::INTER_NEAREST, "INTER_NEAREST"}, {cv::INTER_NEAREST_EXACT, "INTER_NEAREST_EXACT"}};

struct NearestRun {
  // Each run owns its output picture, so the outputs of different contenders can be compared
  // without copying.
  explicit NearestRun(const NearestSize& n) : size(n), out(n.dstW, n.dstH, 4) {
    int32_t bytes = 0;
    im::GetResizeBufferSize({0, 0, n.srcW, n.srcH}, {0, 0, n.dstW, n.dstH}, 4,
                            im::kInterpolationNearest, &bytes);
    buffer = std::make_unique<Aligned>(bytes);
  }
  // All four bytes of each pixel: the resize core's 4-sample copy on the row
  // functions of the current variant, with Resize8uAC4's pixel map.
  void OursFourBytes(const Picture& in) {
    const double xf = static_cast<double>(size.dstW) / size.srcW,
                 yf = static_cast<double>(size.dstH) / size.srcH;
    im::ResizeSetup s;
    // CheckResizeArgs validates the arguments and fills the ResizeSetup (destination origin, size,
    // steps, origins, method) that ResizeCore then takes as they are.
    if (im::CheckResizeArgs(in.pixels.data(), {in.w, in.h}, {0, 0, in.w, in.h}, out.pixels.data(),
                            {0, 0, out.w, out.h}, xf, yf, 0, 0, im::kInterpolationNearest,
                            buffer->data(), &s) != im::kStatusOk) {
      std::abort();
    }
    // Generic rows on the generic variant, SIMD rows otherwise, as the current variant would use
    // them.
    const im::RowFunctionTable& rows = im::CurrentCpuVariant() == im::kCpuGeneric
                                           ? im::kGenericRowFunctions
                                           : im::kSimdRowFunctions;
    if (im::ResizeCore(rows, in.pixels.data(), in.w, in.h, in.step, out.pixels.data(), out.step,
                       s.dstX0, s.dstY0, s.dstWidth, s.dstHeight, s.xStep, s.yStep, s.xOrigin,
                       s.yOrigin, s.area, s.method, buffer->data(), 4, im::kChannels4, im::kData8u,
                       0) != im::kStatusOk) {
      std::abort();
    }
  }
  void OursAc4(const Picture& in) {
    const double xf = static_cast<double>(size.dstW) / size.srcW,
                 yf = static_cast<double>(size.dstH) / size.srcH;
    if (im::Resize8uAC4(in.pixels.data(), {in.w, in.h}, in.step, {0, 0, in.w, in.h},
                        out.pixels.data(), out.step, {0, 0, out.w, out.h}, xf, yf, 0, 0,
                        im::kInterpolationNearest, buffer->data()) != im::kStatusOk) {
      std::abort();
    }
  }
  void Opencv(const Picture& in, int mode) {
    const cv::Mat src(in.h, in.w, CV_8UC4, in.pixels.data(), in.step);
    cv::Mat dst(out.h, out.w, CV_8UC4, out.pixels.data(), out.step);
    cv::resize(src, dst, dst.size(), 0, 0, mode);
  }
  // Pixels of `out` that differ from `other` in any byte (the first `bytes` of each).
  size_t PixelsDiffering(const Picture& other, int bytes = 4) const {
    size_t n = 0;
    // Pixels are compared 4 bytes apart, so with bytes = 3 only the first three bytes of each
    // pixel count, skipping the one AC4 keeps.
    for (size_t i = 0; i < static_cast<size_t>(out.w) * out.h; ++i) {
      n += std::memcmp(out.pixels.data() + 4 * i, other.pixels.data() + 4 * i,
                       static_cast<size_t>(bytes)) != 0;
    }
    return n;
  }
  NearestSize size;
  Picture out;
  std::unique_ptr<Aligned> buffer;
};

// For each size: which OpenCV mode gives our output (frame 0, every byte),
// then ours and both modes in turns, each one's fastest frame of the rounds.
void PrintNearest() {
  std::printf(
      "\nNearest neighbour on 4-byte pixels (BGRA), in turns, 10 rounds of %d frames, fastest "
      "frame each:\n",
      kFrames);
  for (const NearestSize& n : kNearestSizes) {
    const auto& frames = FramesOf(n.srcW, n.srcH, 4);
    const size_t pixels = static_cast<size_t>(n.dstW) * n.dstH;
    // Three separate runs keep three outputs: the 4-byte copy, the AC4 entry and the OpenCV peer.
    NearestRun ours(n), ac4(n), peer(n);
    ours.OursFourBytes(frames[0]);
    ac4.OursAc4(frames[0]);
    // The pixel map is one for both of ours: the AC4 entry's three bytes are
    // those of the 4-byte copy.
    const size_t ac4Differs = ac4.PixelsDiffering(ours.out, 3);
    size_t differ[std::size(kOpencvNearestModes)];
    std::string modes;
    for (size_t m = 0; m < std::size(kOpencvNearestModes); ++m) {
      peer.Opencv(frames[0], kOpencvNearestModes[m].first);
      // peer.out is overwritten for each mode, so each count is taken right after its own resize.
      differ[m] = ours.PixelsDiffering(peer.out);
      modes += std::string(m == 0 ? "" : ", ") + kOpencvNearestModes[m].second + " differs in " +
               std::to_string(differ[m]);
    }
    // The smallest difference count; 0 means at least one mode matches our output exactly.
    const size_t fewest = *std::min_element(std::begin(differ), std::end(differ));
    std::string same;
    for (size_t m = 0; m < std::size(kOpencvNearestModes); ++m) {
      if (differ[m] == 0)
        same += std::string(same.empty() ? "" : " and ") + kOpencvNearestModes[m].second;
    }
    std::printf("  %dx%d_to_%dx%d: %s of %zu pixels; %s\n", n.srcW, n.srcH, n.dstW, n.dstH,
                modes.c_str(), pixels,
                fewest == 0 ? ("our output bit for bit: OpenCV's " + same).c_str()
                            : "NO OpenCV mode gives our output; timed against the closer");
    if (ac4Differs != 0)
      std::printf("    Resize8uAC4 differs from the 4-byte copy in %zu pixels\n", ac4Differs);

    struct Contender {
      std::string name;
      std::function<void(const Picture&)> run;
      double best = 1e30;
    };
    // Our two contenders come first, so OpenCV mode m sits at index 2 + m.
    std::vector<Contender> all = {
        {"ours, whole 4-byte pixels", [&](const Picture& f) { ours.OursFourBytes(f); }},
        {"ours, Resize8uAC4 (3 bytes, 4th kept)", [&](const Picture& f) { ac4.OursAc4(f); }},
    };
    for (const auto& [mode, name] : kOpencvNearestModes) {
      all.push_back(
          {std::string("opencv ") + name, [&, mode](const Picture& f) { peer.Opencv(f, mode); }});
    }
    for (int round = 0; round < 10; ++round) {
      for (Contender& c : all) {
        for (const Picture& f : frames) {
          const auto t0 = std::chrono::steady_clock::now();
          c.run(f);
          c.best = std::min(c.best, std::chrono::duration<double, std::micro>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count());
        }
      }
    }
    // The peer: the fastest mode of those closest to our output.
    size_t peerIndex = 0;
    // Picks the first mode with the fewest differences, replaced by a later one equally close only
    // if it ran faster. Example: counts {12, 0}: mode 0 does not have the fewest, and mode 1 does
    // while mode 0 does not, so peerIndex becomes 1.
    for (size_t m = 0; m < std::size(kOpencvNearestModes); ++m) {
      if (differ[m] == fewest &&
          (differ[peerIndex] != fewest || all[2 + m].best < all[2 + peerIndex].best)) {
        peerIndex = m;
      }
    }
    const Contender& peerRun = all[2 + peerIndex];
    for (const Contender& c : all) {
      std::printf("    %-40s %8.1f us", c.name.c_str(), c.best);
      // rfind at position 0 is a prefix test; only our own contenders get a ratio.
      if (c.name.rfind("ours", 0) == 0)
        std::printf("  /%s %.2f", peerRun.name.c_str(), c.best / peerRun.best);
      std::printf("\n");
    }
  }
}

// --- differences from the peers' outputs (frame 0) ---------------------------

int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n, int every = 1, int skip = -1) {
  int worst = 0;
  for (size_t i = 0; i < n; ++i) {
    if (skip >= 0 && static_cast<int>(i % every) == skip) continue;
    worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  return worst;
}

std::string MaxDiff(const Yuv& a, const Yuv& b) {
  // Each chroma plane has a quarter of the luma samples: 1280x720 gives 921,600 and 230,400.
  const size_t ny = static_cast<size_t>(a.w) * a.h, nc = ny / 4;
  const int y = MaxDiff(a.y.data(), b.y.data(), ny);
  const int c = std::max(MaxDiff(a.u.data(), b.u.data(), nc), MaxDiff(a.v.data(), b.v.data(), nc));
  return std::to_string(std::max(y, c)) + " (Y " + std::to_string(y) + ", Cb/Cr " +
         std::to_string(c) + ")";
}

// Key: the benchmark family and size, e.g. "Resize/1280x720"; peer name -> max diff.
std::map<std::string, std::map<std::string, std::string>> Differences() {
  std::map<std::string, std::map<std::string, std::string>> d;
  const Bgra& f = Frames()[0];
  {
    Yuv ours(kW, kH), yuv(kW, kH), sws(kW, kH);
    OurConvert(f, ours);
    LibyuvConvert(f, yuv);
    Swscale(kW, kH, AV_PIX_FMT_YUV420P).ToYuv(f, sws);
    d["Convert"]["libyuv"] = MaxDiff(ours, yuv);
    d["Convert"]["swscale"] = MaxDiff(ours, sws);
  }
  // The loop covers the two destination sizes used by the resize and both benchmarks.
  for (auto [w, h] : {std::pair{1280, 720}, {960, 540}}) {
    const std::string size = "/" + std::to_string(w) + "/" + std::to_string(h);
    OurResize ours(w, h);
    ours.Run(f);
    Bgra ocv(w, h), sws(w, h);
    OpencvResize(f, ocv);
    Swscale(w, h, AV_PIX_FMT_BGRA).ToBgra(f, sws);
    const size_t n = static_cast<size_t>(w) * h * 4;
    d["Resize" + size]["opencv"] =
        std::to_string(MaxDiff(ours.out.pixels.data(), ocv.pixels.data(), n, 4, 3));
    d["Resize" + size]["swscale"] =
        std::to_string(MaxDiff(ours.out.pixels.data(), sws.pixels.data(), n, 4, 3));
    Yuv oursYuv(w, h), ocvYuv(w, h), swsYuv(w, h);
    OurConvert(ours.out, oursYuv);
    // The chain compared matches BM_Both_opencv_libyuv: OpenCV's resize, then libyuv's convert.
    LibyuvConvert(ocv, ocvYuv);
    // swscale resizes and converts in one step from the full frame, as BM_Both_swscale does.
    Swscale(w, h, AV_PIX_FMT_YUV420P).ToYuv(f, swsYuv);
    d["Both" + size]["opencv_libyuv"] = MaxDiff(oursYuv, ocvYuv);
    d["Both" + size]["swscale"] = MaxDiff(oursYuv, swsYuv);
  }
  return d;
}

// Collects each run's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Console output is unchanged; each run's time is also stored under its run name.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the run.
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      // A median replaces the per-repetition times, and once a name has a median, later plain runs
      // of that name no longer overwrite it.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[name] = r.GetAdjustedRealTime();
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        times[name] = r.GetAdjustedRealTime();
      }
    }
  }
  // Microseconds because every registration sets kMicrosecond and the adjusted time is in the
  // run's unit.
  std::map<std::string, double> times;  // microseconds
  std::set<std::string> medians;
};

void PrintSummary(const SummaryReporter& rep,
                  const std::map<std::string, std::map<std::string, std::string>>& diffs) {
  std::printf("\nSummary (single thread, CpuVariant %d; time per frame)\n",
              im::CurrentCpuVariant());
  for (const auto& [family, peers] : diffs) {
    // Example: "Resize/1280/720" splits into "Resize" and "/1280/720", so the times looked up are
    // "BM_Resize_ours/1280/720" and "BM_Resize_opencv/1280/720". "Convert" has no size part.
    const std::string base = family.substr(0, family.find('/'));
    const std::string size =
        family.find('/') == std::string::npos ? "" : family.substr(family.find('/'));
    auto timeOf = [&](const std::string& who) {
      const auto it = rep.times.find("BM_" + base + "_" + who + size);
      // A benchmark that did not run, for instance because of a filter, reads as 0, and its ratio
      // prints as 0.
      return it == rep.times.end() ? 0.0 : it->second;
    };
    const double ours = timeOf("ours");
    std::printf("%-16s ours %8.1f us", family.c_str(), ours);
    const double generic = timeOf("ours_generic");
    if (generic > 0) std::printf(" (generic code %8.1f us)", generic);
    std::printf("\n");
    for (const auto& [peer, diff] : peers) {
      const double t = timeOf(peer);
      std::printf("%16s %-14s %8.1f us  ours/peer %.2f  max sample difference %s\n", "",
                  peer.c_str(), t, t > 0 ? ours / t : 0.0, diff.c_str());
    }
  }
}

}  // namespace

// The same work of ours and the peers' taken in turns, round after round,
// each one's fastest frame: on a shared machine the load moves between
// benchmarks run one after the other, but hardly within one round.
void PrintInterleaved() {
  struct Contender {
    std::string name;
    std::function<void(const Bgra&)> run;
    // The index of the compared contender is fixed by position in the initial list: 1 libyuv, 3
    // and 5 the OpenCV resizes; -1 prints no ratio.
    int peer = -1;  // index of the contender it is compared with
    double best = 1e30;
  };
  Yuv yuv(kW, kH);
  OurResize r720(1280, 720), r540(960, 540);
  Bgra ocv720(1280, 720), ocv540(960, 540);
  // These constants must stay in step with the order of the list below; the appended kernels and
  // variants reuse them.
  constexpr int kLibyuv = 1, kOpencv720 = 3, kOpencv540 = 5;
  std::vector<Contender> all = {
      {"convert ours (dispatched)", [&](const Bgra& f) { OurConvert(f, yuv); }, kLibyuv},
      {"convert libyuv", [&](const Bgra& f) { LibyuvConvert(f, yuv); }},
      {"resize 1280x720 ours", [&](const Bgra& f) { r720.Run(f); }, kOpencv720},
      {"resize 1280x720 opencv", [&](const Bgra& f) { OpencvResize(f, ocv720); }},
      {"resize 960x540 ours", [&](const Bgra& f) { r540.Run(f); }, kOpencv540},
      {"resize 960x540 opencv", [&](const Bgra& f) { OpencvResize(f, ocv540); }},
  };
  for (const ConvertKernel& k : kConvertKernels) {
    if (KernelRunsHere(k)) {
      // Kernels are added only where KernelRunsHere allows, each compared with libyuv.
      all.push_back({std::string("convert kernel ") + k.name,
                     [&, fn = k.fn](const Bgra& f) { OurConvert(f, yuv, fn); }, kLibyuv});
    }
  }
  for (const ResizeVariant& v : kResizeVariants) {
    if (!VariantRunsHere(v)) continue;
    const auto fn = im::GetCpuDispatchTable().resize8uAC4[v.variant];
    // Each variant is timed at both sizes, against the OpenCV run of the same size.
    all.push_back({std::string("resize 1280x720 ") + v.name,
                   [&, fn](const Bgra& f) { r720.Run(f, fn); }, kOpencv720});
    all.push_back({std::string("resize 960x540 ") + v.name,
                   [&, fn](const Bgra& f) { r540.Run(f, fn); }, kOpencv540});
  }
  const auto& frames = Frames();
  // Every contender takes all frames in each of the 30 rounds, so a load change on the machine
  // touches all of them alike.
  for (int round = 0; round < 30; ++round) {
    for (Contender& c : all) {
      for (const Bgra& f : frames) {
        const auto t0 = std::chrono::steady_clock::now();
        c.run(f);
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count();
        c.best = std::min(c.best, us);
      }
    }
  }
  std::printf("\nIn turns, 30 rounds of %d frames, fastest frame each:\n", kFrames);
  for (const Contender& c : all) {
    std::printf("  %-36s %8.1f us", c.name.c_str(), c.best);
    if (c.peer >= 0) {
      std::printf("  ours/%s %.2f", c.peer == kLibyuv ? "libyuv" : "opencv",
                  c.best / all[c.peer].best);
    }
    std::printf("\n");
  }
}

int main(int argc, char** argv) {
  // Dispatch must be set up before any dispatched entry or variant query below. OpenCV is held to
  // one thread so that both sides are timed single-threaded.
  im::InitCpuDispatch();
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  // Arguments the library did not take end the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Outputs are compared before the timed runs, which leaves the comparison out of them.
  const auto diffs = Differences();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, diffs);
  PrintMethodSummary(reporter.times);
  // CV_BENCH_METHODS=substring (or "all") also takes the methods table in turns.
  if (const char* methods = std::getenv("CV_BENCH_METHODS")) {
    // "all" passes a null filter, which keeps every case; any other value keeps the labels that
    // contain it.
    PrintMethodsInTurns(std::string(methods) == "all" ? nullptr : methods);
  }
  PrintInterleaved();
  PrintNearest();
  const auto libyuv = reporter.times.find("BM_Convert_libyuv");
  std::printf("Convert kernels (bit-identical to the generic code):\n");
  for (const auto& [name, t] : reporter.times) {
    if (name.rfind("BM_Convert_kernel_", 0) != 0) continue;
    // substr(18) drops the "BM_Convert_kernel_" prefix. These kernels take no size arguments, so
    // the name is just the kernel's.
    std::printf("%16s %-22s %8.1f us  /libyuv %.2f\n", "", name.substr(18).c_str(), t,
                libyuv == reporter.times.end() ? 0.0 : t / libyuv->second);
  }
  std::printf("Resize by variant (bit-identical to the generic code):\n");
  for (const auto& [name, t] : reporter.times) {
    if (name.rfind("BM_Resize_kernel_", 0) != 0) continue;
    // The "/width/height" suffix pairs each variant with the OpenCV resize of the same size;
    // substr(17) drops "BM_Resize_kernel_".
    const std::string size = name.substr(name.find('/'));
    const auto peer = reporter.times.find("BM_Resize_opencv" + size);
    std::printf("%16s %-30s %8.1f us  /opencv %.2f\n", "", name.substr(17).c_str(), t,
                peer == reporter.times.end() ? 0.0 : t / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
