// The audpump program on a private sound server: what it plays arrives at
// deskhost's side as CELT packets, silence as empty packets, and a sound
// server or output that goes away stops the stream without ending it.
#include <gtest/gtest.h>

#include <algorithm>

#include "audpump/tests/program_session.h"
#include "platform/clock.h"

namespace cv::audpump::test {
namespace {

constexpr int kStartMs = 8000;  // the program waits 2 s before it connects

struct ToneCase {
  const char* name;
  uint32_t rate;
  bool decode;  // this libopus's decoder cannot take 44.1 kHz custom modes
};

class ToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneTest, PlayedToneArrivesAsPackets) {
  const ToneCase& c = GetParam();
  SessionOptions options;
  options.pulse.rate = c.rate;
  ProgramSession s(options);
  ASSERT_EQ(s.error(), "");
  auto format = s.peer().WaitFormat(kStartMs);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, c.rate);
  EXPECT_EQ(format->bits_per_sample, 32);
  EXPECT_EQ(format->frame_size, 480);
  // Idle first: the stream runs with empty packets.
  ASSERT_TRUE(s.peer().WaitPackets(20, 15000));

  constexpr double kTone = 880.0;
  constexpr double kSeconds = 2.5;
  auto player = s.pulse()->Play(cv::test::SineWave(kTone, c.rate, 2, kSeconds), c.rate, 2);
  ASSERT_TRUE(player);
  ASSERT_TRUE(s.peer().WaitAudioPackets(100, 20000)) << s.peer().PacketCount();
  EXPECT_TRUE(player->Wait(20000));
  // The tone's end and the silence after it.
  const size_t played = s.peer().PacketCount();
  EXPECT_TRUE(s.peer().WaitPackets(played + 30, 15000));

  const auto packets = s.peer().Packets();
  EXPECT_TRUE(s.peer().ProtocolError().empty());
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_GE(packets[i].stamp, packets[i - 1].stamp) << i;
  // From the first packet with sound to the last: the tone is one run of
  // sound, whatever sizes the server's fragments have.
  size_t first = packets.size(), last = 0, audio = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].length == 0) continue;
    first = std::min(first, i);
    last = i;
    ++audio;
  }
  ASSERT_GE(audio, 100u);
  const std::vector<AudioLinkPeer::Packet> tone(packets.begin() + static_cast<long>(first),
                                                packets.begin() + static_cast<long>(last) + 1);
  // A zero sample in a tiny fragment is no silence: only a rare real gap of
  // the player may show as one.
  EXPECT_LE((tone.size() - audio) * 50, tone.size()) << "the tone was cut by packets of silence";
  // As many frames of sound as it lasts (the capture's pieces need not start
  // with it), never more. The capture buffer is bounded, as a live stream's
  // is: a capture starved on a busy machine loses what overflowed it, so
  // only a tenth of the tone may be missing.
  const double tone_frames = kSeconds * c.rate / 480;
  EXPECT_LE(static_cast<double>(audio), tone_frames + 2.5) << "of " << tone.size() << " packets";
  EXPECT_GE(static_cast<double>(audio), tone_frames * 0.9) << "of " << tone.size() << " packets";
  // The stamps advance with the sound: about 10 ms a frame (15 ms at 32 kHz).
  double steps = 0;
  size_t pairs = 0;
  for (size_t i = 1; i < tone.size(); ++i) {
    if (tone[i].length == 0 || tone[i - 1].length == 0) continue;
    steps += tone[i].stamp - tone[i - 1].stamp;
    ++pairs;
  }
  ASSERT_GT(pairs, 50u);
  EXPECT_NEAR(steps / static_cast<double>(pairs), 480000.0 / c.rate, 2.0);
  if (c.decode) {
    int errors = 0;
    const auto decoded = DecodeCelt(tone, c.rate, &errors);
    EXPECT_EQ(errors, 0);
    ASSERT_GT(decoded.size(), 4800u * 2);
    const std::vector<float> steady(decoded.begin() + 4800, decoded.end() - 4800);
    EXPECT_NEAR(DominantFrequency(steady, c.rate), kTone, 10);
  }
  EXPECT_FALSE(s.program().Poll());
  EXPECT_EQ(s.program().Terminate(), 2);  // deskhost's "end with code 2"
}

INSTANTIATE_TEST_SUITE_P(Rates, ToneTest,
                         ::testing::Values(ToneCase{"Rate48k", 48000, true}, ToneCase{"Rate32k", 32000, true},
                                           ToneCase{"Rate44k", 44100, false}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST(IdleTest, SilenceGivesEmptyPacketsAtTheFrameRate) {
  ProgramSession s;
  ASSERT_EQ(s.error(), "");
  ASSERT_TRUE(s.peer().WaitFormat(kStartMs));
  ASSERT_TRUE(s.peer().WaitPackets(1, 3000));
  const size_t before = s.peer().PacketCount();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto packets = s.peer().Packets();
  const size_t in_one_second = packets.size() - before;
  EXPECT_GT(in_one_second, 80u);
  EXPECT_LT(in_one_second, 120u);
  for (const auto& p : packets) EXPECT_EQ(p.length, 0u);
  // Relative stamps: they start near 0.
  EXPECT_LT(packets.front().stamp, 1000u);
}

TEST(AvSyncTest, StampsAreTheSharedClockWithAvSync) {
  SessionOptions options;
  options.args = {"-c", "0x0000000e,0x00000000"};
  ProgramSession s(options);
  ASSERT_EQ(s.error(), "");
  ASSERT_TRUE(s.peer().WaitFormat(kStartMs));
  ASSERT_TRUE(s.peer().WaitPackets(10, 3000));
  const uint32_t now = platform::MultimediaMs();
  const auto last = s.peer().Packets().back();
  EXPECT_LT(now - last.stamp, 1000u) << now << " " << last.stamp;
  EXPECT_TRUE(s.logs().WaitFor("client AV sync enable [*]", 1000)) << s.logs().All();
}

// A sound server or output that goes away mid-stream: the settings box,
// no more packets, the connection stays open and the program alive.
enum class Loss { kOutputRemoved, kServerStopped };

class StreamLossTest : public ::testing::TestWithParam<Loss> {};

TEST_P(StreamLossTest, StopsSendingAndStaysAlive) {
  ProgramSession s;
  ASSERT_EQ(s.error(), "");
  ASSERT_TRUE(s.peer().WaitFormat(kStartMs));
  ASSERT_TRUE(s.peer().WaitPackets(20, 15000));
  if (GetParam() == Loss::kOutputRemoved)
    ASSERT_EQ(s.pulse()->Pactl({"unload-module", "module-null-sink"}), 0);
  else
    s.pulse()->Stop();
  const std::string boxes = s.WaitBoxes(20000);  // a loaded machine notices the loss late
  EXPECT_EQ(boxes,
            "Corvantel Vuruze\n"
            "Corvantel Vuruze has detected that your computer has changed the audio settings.\n\n"
            "For streaming sound to remote devices, the audio channels has to be set to Stereo and the sampling "
            "rate must be between 32000 and 48000Hz.\n\f\n");
  const size_t count = s.peer().PacketCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(s.peer().PacketCount(), count);
  EXPECT_FALSE(s.peer().Closed());
  EXPECT_FALSE(s.program().Poll());
  EXPECT_TRUE(s.logs().Contains("capture client get next packet size fail")) << s.logs().All();
  EXPECT_TRUE(s.logs().Contains("error, but not exit. Go to sleep"));
  EXPECT_EQ(s.program().Terminate(), 2);
}

INSTANTIATE_TEST_SUITE_P(Losses, StreamLossTest, ::testing::Values(Loss::kOutputRemoved, Loss::kServerStopped),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                           return info.param == Loss::kOutputRemoved ? "OutputRemoved" : "ServerStopped";
                         });

}  // namespace
}  // namespace cv::audpump::test
