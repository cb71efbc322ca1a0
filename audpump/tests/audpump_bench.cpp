// audpump's speed: the CELT encoder's real-time factor (encode time over
// the audio's own duration, per frame of 10 ms at 48 kHz), and the latency
// that audpump adds between the sound server delivering a sample and the
// packet that carries it reaching deskhost's side.
//
// The latency run: a private sound server plays bursts of a tone after
// silence; a reference recorder polls the same output's monitor every
// millisecond, audpump (the program) polls as it does. Per burst, the
// onset's arrival at deskhost's side minus its arrival at the reference is
// what audpump adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audpump/audio_sink.h"
#include "audpump/tests/program_session.h"
#include "platform/clock.h"
#include "platform/sound_capture.h"

namespace cv::audpump {
namespace {

std::vector<float> MusicLike(uint32_t rate, size_t frames) {
  std::vector<float> v(frames * 2);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double x = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) +
                     0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    v[2 * i] = static_cast<float>(x);
    v[2 * i + 1] = static_cast<float>(0.8 * x);
  }
  return v;
}

void BM_EncodeFrame(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool int16 = state.range(1) != 0;
  int error = 0;
  OpusCustomMode* mode = opus_custom_mode_create(rate, kFrameSize, &error);
  OpusCustomEncoder* encoder = opus_custom_encoder_create(mode, kCeltChannels, &error);
  opus_custom_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_custom_encoder_ctl(encoder, OPUS_SET_BITRATE(kCeltBitRate));
  const size_t frames_total = static_cast<size_t>(rate) * 2;  // two seconds, looped
  const auto pcm = MusicLike(static_cast<uint32_t>(rate), frames_total);
  std::vector<int16_t> pcm16(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm16[i] = static_cast<int16_t>(std::lround(pcm[i] * 32767));
  std::vector<uint8_t> out(static_cast<size_t>(kMaxCeltBytes));
  size_t at = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const int n = int16 ? opus_custom_encode(encoder, pcm16.data() + at * 2, kFrameSize, out.data(), kMaxCeltBytes)
                        : opus_custom_encode_float(encoder, pcm.data() + at * 2, kFrameSize, out.data(), kMaxCeltBytes);
    benchmark::DoNotOptimize(n);
    bytes += static_cast<size_t>(n > 0 ? n : 0);
    at += kFrameSize;
    if (at + kFrameSize > frames_total) at = 0;
  }
  // Seconds of audio encoded per second: the real-time factor is its
  // inverse (the time column over the frame's duration).
  const double frame_seconds = static_cast<double>(kFrameSize) / rate;
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frame_seconds, benchmark::Counter::kIsRate);
  state.counters["kbit_s"] =
      static_cast<double>(bytes) * 8 / (static_cast<double>(state.iterations()) * frame_seconds) / 1000;
  opus_custom_encoder_destroy(encoder);
  opus_custom_mode_destroy(mode);
}
BENCHMARK(BM_EncodeFrame)
    ->ArgNames({"rate", "int16"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({44100, 0})
    ->Args({32000, 0});

// Onsets: arrival times (steady ms) of the first sound after silence.
struct Onsets {
  std::vector<long long> times;
  void Add(bool silent, long long now) {
    if (!silent && last_silent) times.push_back(now);
    last_silent = silent;
  }
  bool last_silent = false;
};

void BM_CaptureToSendLatency(benchmark::State& state) {
  constexpr int kBursts = 20;
  for (auto _ : state) {
    test::ProgramSession session;
    if (!session.error().empty()) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    if (!session.peer().WaitFormat(8000) || !session.peer().WaitPackets(50, 5000)) {
      state.SkipWithError("audpump did not stream");
      return;
    }
    // Reference recorder on the same monitor, polled every millisecond.
    std::atomic<bool> stop{false};
    Onsets reference;
    std::thread recorder([&] {
      auto server = platform::SoundServer::Connect();
      if (!server) return;
      auto output = (*server)->DefaultOutput();
      if (!output) return;
      auto capture = platform::LoopbackCapture::Activate(*server, *output);
      if (!capture) return;
      auto format = (*capture)->GetMixFormat();
      if (!format || !(*capture)->Initialize(2000000, *format).ok() || !(*capture)->Start().ok()) return;
      while (!stop) {
        platform::SleepMs(1);
        for (;;) {
          auto size = (*capture)->GetNextPacketSize();
          if (!size || *size == 0) break;
          auto packet = (*capture)->GetBuffer();
          if (!packet) break;
          reference.Add(packet->silent, test::NowMs());
          (*capture)->ReleaseBuffer(packet->frames);
        }
      }
    });
    platform::SleepMs(2500);  // the reference's stream is flowing
    // Bursts: 400 ms of silence, then 200 ms of tone.
    std::vector<int16_t> samples;
    for (int b = 0; b < kBursts; ++b) {
      samples.insert(samples.end(), 48000 * 2 * 4 / 10, 0);
      const auto tone = cv::test::SineWave(1000, 48000, 2, 0.2);
      samples.insert(samples.end(), tone.begin(), tone.end());
    }
    samples.insert(samples.end(), 48000 * 2 / 2, 0);
    auto player = session.pulse()->Play(samples, 48000, 2);
    if (!player || !player->Wait(30000)) {
      stop = true;
      recorder.join();
      state.SkipWithError("cannot play the bursts");
      return;
    }
    platform::SleepMs(300);
    stop = true;
    recorder.join();
    Onsets sent;
    for (const auto& p : session.peer().Packets()) sent.Add(p.length == 0, p.arrival_ms);
    // Pair each reference onset with the first audpump onset after it.
    std::vector<double> added;
    for (long long t : reference.times) {
      auto it = std::lower_bound(sent.times.begin(), sent.times.end(), t - 5);
      if (it != sent.times.end() && *it - t < 300) added.push_back(static_cast<double>(*it - t));
    }
    if (added.empty()) {
      state.SkipWithError("no onsets matched");
      return;
    }
    std::sort(added.begin(), added.end());
    double sum = 0;
    for (double a : added) sum += a;
    state.counters["bursts"] = static_cast<double>(added.size());
    state.counters["added_ms_mean"] = sum / static_cast<double>(added.size());
    state.counters["added_ms_median"] = added[added.size() / 2];
    state.counters["added_ms_max"] = added.back();
  }
}
BENCHMARK(BM_CaptureToSendLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cv::audpump

BENCHMARK_MAIN();
