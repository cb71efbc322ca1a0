// A viewer's whole session with the real programs: deskhost starts the real
// audpump (and vidpump, under Xvfb) for the test viewer, a private sound
// server plays a tone, and the viewer's audio connection carries the format
// message and CELT packets that decode back to that tone, stamped from the
// clock that the whole machine shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audpump/tests/audio_link_peer.h"
#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"

namespace cv::audpump::test {
namespace {

constexpr const char* kPassword = cv::test::kDeskhostPassword;

struct Received {
  AudioLinkPeer::Packet packet;
  uint32_t clock_ms = 0;  // the shared clock when it was complete
};

// Reads packets from the viewer's audio connection until `count` arrived
// (with a payload, when `audio_only`) or timeout_ms ran out. Stops at a
// broken packet or a closed connection, saying so in `error`.
std::vector<Received> ReadPackets(platform::Socket& audio, size_t count, bool audio_only, int timeout_ms,
                                  std::string* error) {
  std::vector<Received> out;
  size_t counted = 0;
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  // A packet that has begun is complete within moments.
  audio.SetRecvTimeout(2000);
  while (counted < count) {
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline) break;
    auto ready = audio.WaitReadable(static_cast<int>(deadline - now));
    if (!ready || !*ready) break;
    uint8_t head[AudioPacket::kHeaderSize];
    if (!audio.RecvAll(head, sizeof head).ok()) {
      *error = "the audio connection closed or stalled in a header";
      break;
    }
    const auto header = AudioPacket::Decode(wire::Bytes(head, sizeof head));
    if (!header) {
      *error = "a packet length above the maximum";
      break;
    }
    Received r;
    r.packet.length = header->length;
    r.packet.stamp = header->timestamp;
    r.packet.payload.resize(header->length);
    if (header->length > 0 && !audio.RecvAll(r.packet.payload.data(), header->length).ok()) {
      *error = "the audio connection closed or stalled in a payload";
      break;
    }
    r.clock_ms = platform::MultimediaMs();
    if (!audio_only || r.packet.length > 0) ++counted;
    out.push_back(std::move(r));
  }
  return out;
}

TEST(SessionAudioTest, TheViewerOfAWholeSessionHearsWhatThePcPlays) {
  cv::test::DeskhostOptions options;
  options.display_width = 640;
  options.display_height = 480;
  options.companions = {"vidpump", "audpump"};  // with cvmsgbox beside audpump
  cv::test::DeskhostFixture host(options);
  ASSERT_EQ(host.error(), "");
  cv::test::TempEnv& env = host.env();
  cv::test::PulseServer pulse;  // a 48 kHz stereo null sink
  ASSERT_TRUE(pulse.started()) << pulse.error();
  // deskhost hands its environment on to audpump.
  env.Set("PULSE_SERVER", pulse.address());
  env.Set("CV_MSGBOX_RECORD", env.Path("boxes.txt"));
  ASSERT_TRUE(host.Start());
  const uint16_t port = host.port();
  cv::test::ProgramDir& programs = host.programs();

  // With AV sync the stamps are the shared clock itself.
  cv::test::Viewer viewer("127.0.0.1", port);
  auto request = cv::test::MakeAuthRequest(kPassword, 640, 480, FEATURE_AV_SYNC);
  request.use_host_resolution = 1;
  auto reply = viewer.Authenticate(request);
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  ASSERT_TRUE(viewer.OpenSessionLinks()) << viewer.error();

  // The format message as audpump wrote it: 48,000 Hz, 32 bits, 480
  // samples, big-endian.
  uint8_t format[AudioFormatMessage::kSize] = {};
  viewer.audio().SetRecvTimeout(15000);
  ASSERT_TRUE(viewer.audio().RecvAll(format, sizeof format).ok()) << host.Log();
  const uint8_t expected_format[] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x20, 0x01, 0xE0};
  EXPECT_EQ(std::memcmp(format, expected_format, sizeof format), 0);

  // Idle: empty packets. The output may still render one long block of
  // silence before packets flow.
  std::string error;
  const auto idle = ReadPackets(viewer.audio(), 30, false, 20000, &error);
  ASSERT_EQ(error, "");
  ASSERT_GE(idle.size(), 30u);
  for (const auto& r : idle) EXPECT_EQ(r.packet.length, 0u);

  constexpr double kTone = 880.0;
  constexpr double kSeconds = 2.5;
  auto player = pulse.Play(cv::test::SineWave(kTone, 48000, 2, kSeconds), 48000, 2);
  ASSERT_TRUE(player);
  // Every frame of the tone, and the silence after it.
  constexpr size_t kToneFrames = static_cast<size_t>(kSeconds * 48000 / 480);
  auto played = ReadPackets(viewer.audio(), kToneFrames - 5, true, 20000, &error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(player->Wait(20000));
  const auto after = ReadPackets(viewer.audio(), 50, false, 15000, &error);
  ASSERT_EQ(error, "");
  played.insert(played.end(), after.begin(), after.end());

  std::vector<AudioLinkPeer::Packet> tone;
  size_t first = played.size(), last = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i].packet.length == 0) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, played.size());
  for (size_t i = first; i <= last; ++i) tone.push_back(played[i].packet);
  // As many frames of sound as it lasts (the capture's pieces need not start
  // with it), in one run of sound. A capture starved on a busy machine loses
  // what overflowed its bounded buffer: only a tenth may be missing.
  size_t silent_inside = 0;
  for (const auto& p : tone) silent_inside += p.length == 0 ? 1 : 0;
  const size_t sound_frames = tone.size() - silent_inside;
  EXPECT_GE(sound_frames * 10, kToneFrames * 9);
  EXPECT_LE(sound_frames, kToneFrames + 2);
  EXPECT_LE(silent_inside * 50, tone.size()) << "the tone was cut by packets of silence";

  // Stamps: the shared clock at capture, before the packet reached the
  // viewer and not long before (seconds on a busy machine); in order; about
  // 10 ms a frame.
  for (size_t i = 0; i < played.size(); ++i) {
    const uint32_t age = played[i].clock_ms - played[i].packet.stamp;
    EXPECT_LT(age, 5000u) << "packet " << i << " stamp " << played[i].packet.stamp << " at " << played[i].clock_ms;
    if (i > 0) {
      EXPECT_GE(static_cast<int32_t>(played[i].packet.stamp - played[i - 1].packet.stamp), 0) << i;
    }
  }
  const double per_frame =
      static_cast<double>(tone.back().stamp - tone.front().stamp) / static_cast<double>(tone.size() - 1);
  EXPECT_NEAR(per_frame, 10.0, 1.0);

  // The viewer's decoder gets the tone back.
  int errors = 0;
  const auto decoded = DecodeCelt(tone, 48000, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_GT(decoded.size(), 4800u * 4);
  const std::vector<float> steady(decoded.begin() + 4800, decoded.end() - 4800);
  EXPECT_NEAR(DominantFrequency(steady, 48000), kTone, 10);

  EXPECT_EQ(programs.Running("audpump").size(), 1u);
  EXPECT_EQ(cv::test::ReadFileText(env.Path("boxes.txt")), "");
  // The viewer leaves: deskhost ends audpump with the session.
  viewer.CloseAll();
  EXPECT_TRUE(programs.WaitNoneRunning({"vidpump", "audpump"}, 15000));
  EXPECT_TRUE(host.WaitIdle());
  host.Stop();  // deskhost ends before the sound server it may use
}

}  // namespace
}  // namespace cv::audpump::test
