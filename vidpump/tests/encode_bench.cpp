// Encode cost on screen-like content: bytes per frame and time per frame at
// the sizes viewers ask for, one encoder thread against sliced threads (frame
// threads are out: they hold pictures back, and the link is lock-step).
//   build/bench/vidpump_encode_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <vector>

#include "vidpump/h264_encoder.h"
#include "vidpump/imaging/color_convert.h"
#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/tests/screen_content.h"

namespace cv::vidpump {
namespace {

constexpr int kFrames = 48;  // a loop of distinct pictures

// The pictures of one size, converted once so the loop times the encoder alone.
struct Pictures {
  int width, height;
  bool scroll;
  std::vector<std::vector<uint8_t>> yuv;  // packed I420
};

const Pictures& PicturesOf(int width, int height, bool scroll) {
  static std::vector<Pictures*> cache;
  for (Pictures* p : cache) {
    if (p->width == width && p->height == height && p->scroll == scroll) return *p;
  }
  imaging::InitCpuDispatch();
  auto* p = new Pictures{width, height, scroll, {}};
  std::vector<uint8_t> bgra;
  const size_t luma = static_cast<size_t>(width) * height;
  for (int i = 0; i < kFrames; ++i) {
    testing::PaintScreen(bgra, width, height, i, scroll);
    std::vector<uint8_t> yuv(luma * 3 / 2);
    uint8_t* planes[3] = {yuv.data(), yuv.data() + luma, yuv.data() + luma + luma / 4};
    const int32_t steps[3] = {width, width / 2, width / 2};
    imaging::ConvertBgra32ToYuv420(bgra.data(), 4 * width, planes, steps, {width, height});
    p->yuv.push_back(std::move(yuv));
  }
  cache.push_back(p);
  return *p;
}

// Args: width, height, threads, sliced, scrolling content.
void BM_EncodeScreen(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Pictures& pics = PicturesOf(width, height, state.range(4) != 0);
  x264_param_t param;
  SetupEncoderParams(&param, width, height, 27, false);
  param.i_threads = static_cast<int>(state.range(2));
  param.b_sliced_threads = static_cast<int>(state.range(3));
  param.i_log_level = X264_LOG_ERROR;
  H264Encoder enc;
  if (!enc.Open(&param, 0)) {
    state.SkipWithError("encoder did not open");
    return;
  }
  const size_t luma = static_cast<size_t>(width) * height;
  int64_t pts = 0, bytes = 0, first = 0, empty = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<uint8_t>& yuv = pics.yuv[pts % kFrames];
    std::copy(yuv.begin(), yuv.begin() + luma, enc.planes()[0]);
    std::copy(yuv.begin() + luma, yuv.end(), enc.planes()[1]);
    state.ResumeTiming();
    const uint8_t* data = nullptr;
    const int size = enc.Encode(pts, &data);
    if (pts == 0)
      first = size;
    else
      bytes += size;
    if (size <= 0) ++empty;
    ++pts;
  }
  state.counters["idr_bytes"] = static_cast<double>(first);
  state.counters["p_bytes"] = pts > 1 ? static_cast<double>(bytes) / (pts - 1) : 0;
  state.counters["held_back"] = static_cast<double>(empty);
}

void EncodeArgs(benchmark::internal::Benchmark* b) {
  for (int scroll : {0, 1}) {
    for (auto size : {std::pair{1024, 768}, std::pair{1920, 1080}}) {
      b->Args({size.first, size.second, 1, 0, scroll});
      for (int t : {2, 3, 4, 6}) b->Args({size.first, size.second, t, 1, scroll});
    }
  }
  b->ArgNames({"w", "h", "threads", "sliced", "scroll"});
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

BENCHMARK(BM_EncodeScreen)->Apply(EncodeArgs)->Iterations(300);

// Conversion of one captured picture, the other half of the per-picture work.
void BM_ConvertBgra32(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  imaging::InitCpuDispatch();
  std::vector<uint8_t> bgra;
  testing::PaintScreen(bgra, width, height, 0);
  const size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> yuv(luma * 3 / 2);
  uint8_t* planes[3] = {yuv.data(), yuv.data() + luma, yuv.data() + luma + luma / 4};
  const int32_t steps[3] = {width, width / 2, width / 2};
  for (auto _ : state) {
    imaging::ConvertBgra32ToYuv420(bgra.data(), 4 * width, planes, steps, {width, height});
    benchmark::DoNotOptimize(yuv.data());
  }
}
BENCHMARK(BM_ConvertBgra32)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cv::vidpump

BENCHMARK_MAIN();
