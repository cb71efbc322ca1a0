// Loopback capture, the silent playback stream and wave input on a private
// sound server (tests/support/pulse_server).
#include "platform/sound_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/linux/pulse_silence.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

// Each test starts its own sound server and points PULSE_SERVER at it, so SoundServer::Connect
// reaches only that server.
class SoundTest : public ::testing::Test {
 protected:
  void Start(const test::PulseOptions& options = {}) {
    pulse_ = std::make_unique<test::PulseServer>(options);
    ASSERT_TRUE(pulse_->started()) << pulse_->error();
    env_.Set("PULSE_SERVER", pulse_->address());
  }

  // A capture client for the default output, not yet set up.
  std::unique_ptr<LoopbackCapture> Activated() {
    auto server = SoundServer::Connect();
    EXPECT_TRUE(server) << server.error();
    if (!server) return nullptr;
    auto output = (*server)->DefaultOutput();
    EXPECT_TRUE(output);
    if (!output) return nullptr;
    auto capture = LoopbackCapture::Activate(*server, *output);
    EXPECT_TRUE(capture);
    return capture ? std::move(*capture) : nullptr;
  }

  // A started loopback capture of the default output.
  std::unique_ptr<LoopbackCapture> Capture() {
    auto capture = Activated();
    if (!capture) return nullptr;
    // The capture is initialised with its own mix format, which is the one format Initialize
    // accepts (see InitializeRefusesAnotherFormat). It is then started and the format kept in
    // format_.
    auto format = capture->GetMixFormat();
    EXPECT_TRUE(format);
    if (!format) return nullptr;
    EXPECT_TRUE(capture->Initialize(2000000, *format).ok());
    EXPECT_TRUE(capture->Start().ok());
    format_ = *format;
    return capture;
  }

  test::TempEnv env_;
  std::unique_ptr<test::PulseServer> pulse_;
  SoundFormat format_;
};

// Drains every ready packet; counts frames and those flagged silent. Stops
// at the first error and returns it.
struct Drained {
  uint32_t frames = 0;
  uint32_t silent_frames = 0;
  uint32_t largest = 0;
  float peak = 0;
  int error = 0;
};

// Every 20 ms until the deadline, takes every ready packet, stopping when the next size is 0. Each
// packet is released before the next GetBuffer, as the capture requires.
Drained Drain(LoopbackCapture& capture, int ms) {
  Drained d;
  const uint64_t end = MonotonicMs() + static_cast<uint64_t>(ms);
  while (MonotonicMs() < end) {
    SleepMs(20);
    for (;;) {
      auto size = capture.GetNextPacketSize();
      if (!size) {
        d.error = size.error();
        return d;
      }
      if (*size == 0) break;
      auto packet = capture.GetBuffer();
      if (!packet) {
        d.error = packet.error();
        return d;
      }
      d.frames += packet->frames;
      d.largest = std::max(d.largest, packet->frames);
      if (packet->silent) d.silent_frames += packet->frames;
      const float* samples = reinterpret_cast<const float*>(packet->data);
      // Reads frames × 2 floats, treating each frame as two interleaved 32-bit float channels.
      for (uint32_t i = 0; i < packet->frames * 2; ++i) d.peak = std::max(d.peak, std::fabs(samples[i]));
      EXPECT_TRUE(capture.ReleaseBuffer(packet->frames).ok());
    }
  }
  return d;
}

// An idle output may still be rendering one long block when the capture
// starts: wait (bounded) until packets flow, then drop what came.
bool WaitForFlow(LoopbackCapture& capture) {
  // Drains in 50 ms slices for up to 5 s until a slice returns frames, or stops at the first
  // error.
  const uint64_t end = MonotonicMs() + 5000;
  while (MonotonicMs() < end) {
    const Drained d = Drain(capture, 50);
    if (d.error) return false;
    if (d.frames > 0) return true;
  }
  return false;
}

TEST(SilenceRunTest, SilenceIsAPeriodOfZerosNotAZeroSample) {
  struct Step {
    bool zeros;
    uint32_t frames;
    bool silent;
  };
  // With a 480-frame period: 200 zeros are not yet silence. Another 280 make 480, so that step is
  // silent. Three non-zero frames reset the run, and the last 480 zeros form a whole period again.
  const std::vector<Step> steps = {
      {false, 480, false}, {true, 1, false},    // a sine's zero crossing in a one-frame fragment
      {false, 479, false}, {true, 200, false},  // zeros, not yet a period of them
      {true, 280, true},   {true, 480, true},  {false, 3, false}, {true, 480, true},
  };
  pulse::SilenceRun run(480);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(run.Add(steps[i].zeros, steps[i].frames), steps[i].silent) << i;
}

TEST_F(SoundTest, NoServerIsRefused) {
  env_.Set("PULSE_SERVER", "unix:" + env_.Path("nothing-here"));
  auto server = SoundServer::Connect();
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), ECONNREFUSED);
  // Without a server, the silent playback stream cannot start either.
  EXPECT_FALSE(SilentPlayback::Start());
}

TEST_F(SoundTest, DefaultOutputNamesTheSinkAndItsMonitor) {
  Start();
  auto server = SoundServer::Connect();
  ASSERT_TRUE(server);
  auto output = (*server)->DefaultOutput();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->name, "cvtest");
  EXPECT_EQ(output->monitor, "cvtest.monitor");
}

struct FormatCase {
  uint32_t rate;
  int channels;
};

class MixFormatTest : public SoundTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MixFormatTest, IsFloatInTheOutputsRateAndChannels) {
  test::PulseOptions options;
  options.rate = GetParam().rate;
  options.channels = GetParam().channels;
  Start(options);
  // The silent stream must not move the output to another format.
  auto silence = SilentPlayback::Start();
  ASSERT_TRUE(silence) << silence.error();
  auto capture = Activated();
  ASSERT_TRUE(capture);
  auto format = capture->GetMixFormat();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->format_tag, kWaveFormatIeeeFloat);
  EXPECT_EQ(format->channels, GetParam().channels);
  EXPECT_EQ(format->samples_per_sec, GetParam().rate);
  EXPECT_EQ(format->bits_per_sample, 32);
  // Four bytes per float sample: for 96000 Hz with 6 channels, block_align is 24 and
  // avg_bytes_per_sec is 2304000.
  EXPECT_EQ(format->block_align, 4 * GetParam().channels);
  EXPECT_EQ(format->avg_bytes_per_sec, GetParam().rate * 4 * GetParam().channels);
  EXPECT_EQ(format->extra_size, 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MixFormatTest,
                         ::testing::Values(FormatCase{48000, 2}, FormatCase{44100, 2}, FormatCase{96000, 6}));

TEST_F(SoundTest, IdleOutputGivesSilentPacketsOfOnePeriod) {
  Start();
  auto silence = SilentPlayback::Start();
  ASSERT_TRUE(silence);
  auto capture = Capture();
  ASSERT_TRUE(capture);
  auto size = capture->GetBufferSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 9600u);  // 200 ms at 48 kHz
  ASSERT_TRUE(WaitForFlow(*capture));
  const Drained d = Drain(*capture, 1000);
  EXPECT_EQ(d.error, 0);
  // One second at 48 kHz is 48000 frames; the floor of 40000 leaves room for timing slack.
  EXPECT_GT(d.frames, 40000u);
  EXPECT_EQ(d.silent_frames, d.frames);
  // No packet is larger than 480 frames, which is 10 ms at 48 kHz.
  EXPECT_LE(d.largest, 480u);
}

TEST_F(SoundTest, PlayedSoundArrivesWholeAndNotSilent) {
  Start();
  auto capture = Capture();
  ASSERT_TRUE(capture);
  ASSERT_TRUE(WaitForFlow(*capture));
  auto player = pulse_->Play(test::SineWave(1000, 48000, 2, 3.0, 0.5), 48000, 2);
  ASSERT_TRUE(player);
  // Two seconds in the middle of the tone: every frame of it arrives.
  Drain(*capture, 500);
  const Drained d = Drain(*capture, 2000);
  EXPECT_EQ(d.error, 0);
  // Two seconds at 48 kHz is 96000 frames, give or take 4800.
  EXPECT_NEAR(d.frames, 96000.0, 96000 * 0.05);
  EXPECT_LT(d.silent_frames, d.frames / 10);
  EXPECT_NEAR(d.peak, 0.5, 0.05);
  EXPECT_LE(d.largest, 480u);
}

TEST_F(SoundTest, PacketsMustBeReleasedOneAtATime) {
  Start();
  auto capture = Capture();
  ASSERT_TRUE(capture);
  Result<uint32_t> size = 0u;
  // Polls for up to 500 × 10 ms = 5 s. The loop also stops if GetNextPacketSize fails, which the
  // assertion after it then catches.
  for (int i = 0; i < 500 && size && *size == 0; ++i) {
    SleepMs(10);
    size = capture->GetNextPacketSize();
  }
  ASSERT_TRUE(size && *size > 0);
  auto packet = capture->GetBuffer();
  ASSERT_TRUE(packet);
  // A second GetBuffer before the first packet is released fails with EINVAL.
  auto again = capture->GetBuffer();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EINVAL);
  // Releasing more frames than the packet held is refused, and the packet can still be released
  // with its own count.
  EXPECT_EQ(capture->ReleaseBuffer(packet->frames + 1).error, EINVAL);
  EXPECT_TRUE(capture->ReleaseBuffer(packet->frames).ok());
}

TEST_F(SoundTest, InitializeRefusesAnotherFormat) {
  Start();
  auto capture = Activated();
  ASSERT_TRUE(capture);
  SoundFormat pcm{kWaveFormatPcm, 2, 48000, 192000, 4, 16, 0};
  // 16-bit PCM is not the float mix format and is refused. The capture then stays uninitialised,
  // so Start and GetNextPacketSize fail too.
  EXPECT_EQ(capture->Initialize(2000000, pcm).error, EINVAL);
  EXPECT_EQ(capture->Start().error, EINVAL);
  EXPECT_FALSE(capture->GetNextPacketSize());
}

enum class Loss { kOutputRemoved, kServerStopped };

class CaptureLossTest : public SoundTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(CaptureLossTest, LaterCallsFail) {
  Start();
  auto capture = Capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(Drain(*capture, 200).error, 0);
  // Unloading the null-sink module removes the test output; stopping the server drops the
  // connection. The next Drain must end with ENODEV or ECONNRESET.
  if (GetParam() == Loss::kOutputRemoved)
    ASSERT_EQ(pulse_->Pactl({"unload-module", "module-null-sink"}), 0);
  else
    pulse_->Stop();
  const Drained d = Drain(*capture, 2000);
  EXPECT_EQ(d.error, GetParam() == Loss::kOutputRemoved ? ENODEV : ECONNRESET);
}

INSTANTIATE_TEST_SUITE_P(Losses, CaptureLossTest, ::testing::Values(Loss::kOutputRemoved, Loss::kServerStopped));

TEST_F(SoundTest, ProductNamesAreCutToThirtyOneUnitsOnACharacterBoundary) {
  Start();
  // "Monitor of " is 11 units; the emoji takes two.
  ASSERT_EQ(pulse_->Pactl({"load-module", "module-null-sink", "sink_name=fits",
                           "sink_properties=device.description=123456789012345678\xF0\x9F\x98\x80"
                           "ab"}),
            0);
  ASSERT_EQ(pulse_->Pactl({"load-module", "module-null-sink", "sink_name=cut",
                           "sink_properties=device.description=1234567890123456789\xF0\x9F\x98\x80"}),
            0);
  auto server = SoundServer::Connect();
  ASSERT_TRUE(server);
  auto devices = (*server)->CaptureDevices();
  ASSERT_TRUE(devices);
  std::map<std::string, std::string> names;
  for (const auto& d : *devices) names[d.name] = d.product_name;
  EXPECT_EQ(names["cvtest.monitor"], "Monitor of Null Output");
  // "Monitor of " (11 units), 18 digits and the two-unit emoji make exactly 31 units, so the
  // trailing "ab" is cut.
  EXPECT_EQ(names["fits.monitor"], "Monitor of 123456789012345678\xF0\x9F\x98\x80");
  // With 19 digits, the text reaches 30 units and the emoji would make 32, so the emoji is dropped
  // whole rather than split.
  EXPECT_EQ(names["cut.monitor"], "Monitor of 1234567890123456789");
}

// Wave input: what the callback saw.
struct WaveLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<WaveInMessage, uintptr_t>> events;
  // Set once Open has succeeded, so the callback can queue each filled buffer again.
  WaveInput* input = nullptr;
  // Set if any returned buffer was not marked done or not completely filled.
  bool bad_header = false;
};

void OnWave(WaveInMessage message, void* instance, WaveHeader* header) {
  auto* log = static_cast<WaveLog*>(instance);
  std::lock_guard<std::mutex> hold(log->lock);
  // Open and close messages carry no header, so they log user 0.
  log->events.emplace_back(message, header ? header->user : 0);
  if (message == WaveInMessage::kData) {
    if (!header->done || header->bytes_recorded != header->buffer_length) log->bad_header = true;
    // Requeuing each filled buffer keeps all three cycling for as long as the input runs.
    log->input->AddBuffer(header);
  }
  log->changed.notify_all();
}

TEST_F(SoundTest, WaveInputFillsItsBuffersInTurn) {
  Start();
  const SoundFormat format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
  // The mapper and device 0 accept 16-bit stereo PCM. Device 5 does not exist, and 24-bit samples
  // are refused.
  EXPECT_TRUE(WaveInput::QueryFormat(kWaveMapper, format).ok());
  EXPECT_TRUE(WaveInput::QueryFormat(0, format).ok());
  EXPECT_EQ(WaveInput::QueryFormat(5, format).error, ENODEV);
  SoundFormat wide = format;
  wide.bits_per_sample = 24;
  wide.block_align = 6;
  EXPECT_EQ(WaveInput::QueryFormat(kWaveMapper, wide).error, EINVAL);

  WaveLog log;
  {
    auto input = WaveInput::Open(0, format, OnWave, &log);
    ASSERT_TRUE(input) << input.error();
    log.input = input->get();
    std::vector<uint8_t> blocks[3];
    WaveHeader headers[3];
    for (int i = 0; i < 3; ++i) {
      // 1764 bytes is 441 frames of 4 bytes, which is 10 ms at 44100 Hz.
      blocks[i].assign(1764, 0xAA);
      headers[i].data = blocks[i].data();
      headers[i].buffer_length = 1764;
      headers[i].user = static_cast<uintptr_t>(i);
      EXPECT_EQ((*input)->AddBuffer(&headers[i]).error, EINVAL);  // not prepared
      ASSERT_TRUE((*input)->PrepareHeader(&headers[i]).ok());
      ASSERT_TRUE((*input)->AddBuffer(&headers[i]).ok());
    }
    // 1763 bytes is not a whole number of 4-byte frames, so PrepareHeader refuses it.
    WaveHeader odd{blocks[0].data(), 1763};
    EXPECT_EQ((*input)->PrepareHeader(&odd).error, EINVAL);
    ASSERT_TRUE((*input)->Start().ok());
    std::unique_lock<std::mutex> hold(log.lock);
    // Waits up to 5 s for the open message plus at least nine buffers. The lock is released before
    // reset because the callback takes the same lock.
    ASSERT_TRUE(log.changed.wait_for(hold, std::chrono::seconds(5), [&] { return log.events.size() >= 10; }));
    hold.unlock();
    input->reset();  // closes the device; the blocks must outlive it
  }
  std::lock_guard<std::mutex> hold(log.lock);
  // After reset the close message follows, giving at least 11 events.
  ASSERT_GE(log.events.size(), 11u);
  EXPECT_EQ(log.events.front().first, WaveInMessage::kOpen);
  EXPECT_EQ(log.events.back().first, WaveInMessage::kClose);
  for (size_t i = 1; i + 1 < log.events.size(); ++i) {
    EXPECT_EQ(log.events[i].first, WaveInMessage::kData);
    // Event i carries buffer (i - 1) % 3, so buffers come back in the order they were queued, over
    // and over.
    EXPECT_EQ(log.events[i].second, (i - 1) % 3) << i;  // in queue order, again and again
  }
  EXPECT_FALSE(log.bad_header);
}

}  // namespace
}  // namespace cv::platform
