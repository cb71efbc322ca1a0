// MyAudioSink and its FIFO in-process: the stream it writes to a real
// loopback listener, with a test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audpump/audio_sink.h"
#include "audpump/audpump_state.h"
#include "audpump/tests/audio_link_peer.h"
#include "tests/support/test_env.h"

namespace cv::audpump {
namespace {

using test::AudioLinkPeer;

uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }
void NoSleep(uint32_t) {}
constexpr SinkServices kTestServices{TestClock, NoSleep};

// Interleaved stereo float samples of a sine.
std::vector<float> FloatSine(double frequency, uint32_t rate, size_t frames, size_t offset = 0) {
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * double(i + offset) / rate));
  return v;
}

const uint8_t* Bytes(const std::vector<float>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    State() = AudpumpState{};
    ASSERT_TRUE(peer_.listening());
    peer_.Start();
  }
  void TearDown() override { State() = AudpumpState{}; }

  // A sink set up for `rate` and connected to the peer.
  std::unique_ptr<MyAudioSink> Connected(int32_t rate, int32_t bits = 32, int32_t block_align = 8,
                                         int32_t type = kSampleTypeFloat) {
    auto sink = std::make_unique<MyAudioSink>(peer_.port(), kTestServices);
    sink->AudioInit(rate, bits, block_align, type);
    sink->Connect();
    return sink;
  }

  AudioLinkPeer peer_;
};

TEST(AudioFifoTest, HoldsAtMostTwoFramesAndPopsInOrder) {
  AudioFifo fifo;
  ASSERT_EQ(fifo.Init(4), 0);
  const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(fifo.Push(a, 6), 0);
  EXPECT_TRUE(fifo.IsFull());
  EXPECT_EQ(fifo.Push(a, 3), -1);  // 9 > 8: refused whole
  EXPECT_EQ(fifo.fill(), 6);
  EXPECT_EQ(fifo.Push(a, 2), 0);  // exactly two frames
  uint8_t out[4] = {};
  ASSERT_EQ(fifo.Pop(out, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(fifo.Pop(out, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{5, 6, 1, 2}));
  EXPECT_FALSE(fifo.IsFull());
  EXPECT_EQ(fifo.Pop(out, 1), -1);
  fifo.Reset();
  EXPECT_EQ(fifo.fill(), 0);
}

TEST(AudioFifoTest, UninitialisedFifoTakesNothing) {
  AudioFifo fifo;
  const uint8_t a[1] = {1};
  EXPECT_EQ(fifo.Push(a, 1), -1);
  EXPECT_FALSE(fifo.IsFull());
  EXPECT_EQ(fifo.Init(0), -1);
}

TEST_F(SinkTest, FormatMessageAnnouncesTheCaptureFormat) {
  auto sink = Connected(48000);
  auto format = peer_.WaitFormat(5000);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 48000u);
  EXPECT_EQ(format->bits_per_sample, 32);
  EXPECT_EQ(format->frame_size, 480);
}

TEST_F(SinkTest, RateZeroAnnouncesNoAudioAndSendsNothing) {
  auto sink = Connected(0, 16, 4, kSampleTypeInt16);
  auto format = peer_.WaitFormat(5000);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 0u);
  EXPECT_EQ(format->bits_per_sample, 16);
  EXPECT_EQ(format->frame_size, 480);
  EXPECT_FALSE(sink->has_encoder());
  const auto pcm = FloatSine(1000, 48000, 480);
  sink->CopyData(Bytes(pcm), 480);
  sink->CopyData(nullptr, 480);
  EXPECT_FALSE(peer_.WaitPackets(1, 300));
}

// Per call: frames delivered and the clock at that call; then the packets
// expected (stamp, with audio or silent).
struct StampCase {
  const char* name;
  int32_t rate;
  bool av_sync;
  std::vector<uint32_t> frames;  // 0 = a silent buffer
  std::vector<std::pair<uint32_t, bool>> packets;
};

class SinkStampTest : public SinkTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(SinkStampTest, PacketsCarryTheirStamps) {
  const StampCase& c = GetParam();
  State().AvSync = c.av_sync;
  auto sink = Connected(c.rate);
  ASSERT_TRUE(peer_.WaitFormat(5000));
  size_t offset = 0;
  for (uint32_t frames : c.frames) {
    if (frames == 0) {
      sink->CopyData(nullptr, 480);
    } else {
      const auto pcm = FloatSine(1000, static_cast<uint32_t>(c.rate), frames, offset);
      offset += frames;
      sink->CopyData(Bytes(pcm), frames);
    }
    g_now += 10;
  }
  ASSERT_TRUE(peer_.WaitPackets(c.packets.size(), 5000)) << peer_.PacketCount();
  EXPECT_FALSE(peer_.WaitPackets(c.packets.size() + 1, 200));
  const auto packets = peer_.Packets();
  for (size_t i = 0; i < c.packets.size(); ++i) {
    EXPECT_EQ(packets[i].stamp, c.packets[i].first) << "packet " << i;
    EXPECT_EQ(packets[i].length > 0, c.packets[i].second) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, SinkStampTest,
    ::testing::Values(
        // 480 frames per call: one packet per call, stamped with its time.
        StampCase{"Rate48kAvSync", 48000, true, {480, 480, 480}, {{1000, true}, {1010, true}, {1020, true}}},
        StampCase{"Rate48kRelative", 48000, false, {480, 480, 480}, {{0, true}, {10, true}, {20, true}}},
        // 441 frames: the first call holds its stamp for the second call's packet.
        StampCase{"Rate44kAvSync", 44100, true, {441, 441, 441}, {{1000, true}, {1020, true}}},
        // Relative: the first held stamp is 0, which counts as none.
        StampCase{"Rate44kRelative", 44100, false, {441, 441, 441}, {{10, true}, {20, true}}},
        // Silence in the middle of a frame: the partial frame goes, {0, now} is sent,
        // and a frame needs 480 new frames after it.
        StampCase{"SilenceMidFrame", 48000, true, {200, 0, 300, 180}, {{1010, false}, {1020, true}}},
        // 1,000 frames of 8 bytes do not fit the 7,680-byte FIFO: dropped whole.
        StampCase{"OversizedCallDropped", 48000, true, {1000, 480}, {{1000, true}}}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The stream decodes back to the tone it carried, through both sample types.
struct RoundTripCase {
  const char* name;
  int32_t rate;
  int32_t type;
};

class SinkRoundTripTest : public SinkTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SinkRoundTripTest, EncodedStreamDecodesToTheTone) {
  const RoundTripCase& c = GetParam();
  const bool int16 = c.type == kSampleTypeInt16;
  auto sink = Connected(c.rate, int16 ? 16 : 32, int16 ? 4 : 8, c.type);
  ASSERT_TRUE(peer_.WaitFormat(5000));
  const uint32_t rate = static_cast<uint32_t>(c.rate);
  const size_t chunk = rate / 100;  // 10 ms per call, as the capture delivers
  constexpr double kTone = 1234.0;
  size_t calls = 0;
  for (size_t offset = 0; offset < rate; offset += chunk, ++calls) {
    const auto f = FloatSine(kTone, rate, chunk, offset);
    if (int16) {
      std::vector<int16_t> s(f.size());
      for (size_t i = 0; i < f.size(); ++i) s[i] = static_cast<int16_t>(std::lround(f[i] * 32767));
      sink->CopyData(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(chunk));
    } else {
      sink->CopyData(Bytes(f), static_cast<uint32_t>(chunk));
    }
  }
  const size_t expected = rate / 480;  // whole frames in one second
  ASSERT_TRUE(peer_.WaitPackets(expected, 5000)) << peer_.PacketCount();
  auto packets = peer_.Packets();
  for (const auto& p : packets) {
    EXPECT_GT(p.length, 0u);
    EXPECT_LE(p.length, static_cast<uint32_t>(kMaxCeltBytes));
  }
  // About 64 kbit/s.
  size_t bytes = 0;
  for (const auto& p : packets) bytes += p.length;
  EXPECT_GT(bytes * 8, 30000u);
  EXPECT_LT(bytes * 8, 130000u);
  int errors = 0;
  const auto decoded = test::DecodeCelt(packets, rate, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_GT(decoded.size(), rate / 2);
  const std::vector<float> steady(decoded.begin() + 4800, decoded.end());
  EXPECT_NEAR(test::DominantFrequency(steady, rate), kTone, 10);
}

INSTANTIATE_TEST_SUITE_P(Codec, SinkRoundTripTest,
                         ::testing::Values(RoundTripCase{"Float48k", 48000, kSampleTypeFloat},
                                           RoundTripCase{"Int16At48k", 48000, kSampleTypeInt16},
                                           RoundTripCase{"Float32k", 32000, kSampleTypeFloat}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

// An encoder that reports an error code instead of a byte count.
class FailingEncoderSink : public MyAudioSink {
 public:
  using MyAudioSink::MyAudioSink;

 protected:
  int32_t EncodeFrame(const uint8_t*, uint8_t*, int32_t) override { return OPUS_INTERNAL_ERROR; }
};

// The program's logger sends to a log server of the test's own: one for
// the suite, as the logger list is process-wide.
class SinkLogTest : public SinkTest {
 protected:
  static void SetUpTestSuite() {
    env_ = new cv::test::TempEnv();  // before any thread: it sets the environment
    logs_ = new test::LogCollector();
    ASSERT_TRUE(logs_->listening());
    logs_->Start();
    LoggerList& list = Logger();
    ASSERT_EQ(list.size(), 0u);
    list.SetTag("audpump");
    ASSERT_EQ(list.AddServerLogger("/nonexistent/audpump_log.txt"), 0);
  }
  static void TearDownTestSuite() {
    delete logs_;
    delete env_;
    logs_ = nullptr;
    env_ = nullptr;
  }

  static inline cv::test::TempEnv* env_ = nullptr;
  static inline test::LogCollector* logs_ = nullptr;
};

TEST_F(SinkLogTest, EncoderErrorGoesOutAsSilenceAndIsLogged) {
  State().AvSync = true;
  FailingEncoderSink sink(peer_.port(), kTestServices);
  sink.AudioInit(48000, 32, 8, kSampleTypeFloat);
  sink.Connect();
  const auto pcm = FloatSine(1000, 48000, 480);
  sink.CopyData(Bytes(pcm), 480);
  ASSERT_TRUE(peer_.WaitPackets(1, 5000));
  const auto p = peer_.Packets().front();
  EXPECT_EQ(p.length, 0u);
  EXPECT_EQ(p.stamp, 1000u);
  EXPECT_TRUE(peer_.ProtocolError().empty());
  EXPECT_TRUE(logs_->WaitFor("celt encode fail", 3000)) << logs_->All();
}

// A format the encoder cannot be made for: the sink announces no audio,
// says why, and sends nothing after the format message.
TEST_F(SinkLogTest, FormatWithoutAnEncoderAnnouncesNoAudioAndIsLogged) {
  struct Case {
    int32_t rate;
    int32_t block_align;
    const char* log_line;
  };
  const Case cases[] = {
      // CELT frames of 480 samples exist from about 10 kHz to 96 kHz.
      {100000, 8, "celt_mode_create fail"},
      {8000, 8, "celt_mode_create fail"},
      // 480 frames of 24 bytes do not fit the 10,000-byte encoder input.
      {48000, 24, "audio block align fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    AudioLinkPeer peer;
    ASSERT_TRUE(peer.listening());
    peer.Start();
    MyAudioSink sink(peer.port(), kTestServices);
    sink.AudioInit(c.rate, 32, c.block_align, kSampleTypeFloat);
    EXPECT_FALSE(sink.has_encoder());
    EXPECT_EQ(sink.sample_rate(), 0);
    sink.Connect();
    auto format = peer.WaitFormat(5000);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sample_rate, 0u);
    EXPECT_EQ(format->frame_size, 480);
    std::vector<uint8_t> pcm(static_cast<size_t>(480 * c.block_align), 0x11);
    sink.CopyData(pcm.data(), 480);
    sink.CopyData(nullptr, 480);
    EXPECT_FALSE(peer.WaitPackets(1, 300));
    EXPECT_TRUE(logs_->WaitFor(std::to_string(c.rate) + " Hz", 3000));
    EXPECT_TRUE(logs_->WaitFor(c.log_line, 3000)) << logs_->All();
  }
}

TEST(SinkConnectTest, SendWithoutAListenerEndsTheProgramWithMinusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint16_t port = 0;
  {
    AudioLinkPeer unused;  // a port that nothing listens on once it is closed
    port = unused.port();
  }
  EXPECT_EXIT(
      {
        MyAudioSink sink(port, kTestServices);
        sink.AudioInit(48000, 32, 8, kSampleTypeFloat);
        sink.Connect();
      },
      ::testing::ExitedWithCode(254), "");
}

}  // namespace
}  // namespace cv::audpump
