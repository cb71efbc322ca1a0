// The XP path on a private sound server: the device named by SoundDevice in
// the user's hive (or the default one) recorded at 44,100 Hz 16-bit into
// three buffers that the callback encodes and sends.
#include <gtest/gtest.h>

#include "audpump/audio_capture.h"
#include "audpump/audpump_state.h"
#include "audpump/tests/audio_link_peer.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/settings_hive.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"

namespace cv::audpump {
namespace {

using platform::kProductKey;
using platform::SettingsHive;

// The monitor source that the test expects FindMatchedWaveinIdByName to find at index 0 on the
// test server.
constexpr const char* kMonitorName = "Monitor of Null Output";

// Each test gets its own sound server, and PULSE_SERVER points the code under test at it. The
// ASSERT in SetUp ends the test when the server did not start.
class XpEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.started()) << pulse_.error();
    env_.Set("PULSE_SERVER", pulse_.address());
  }
  cv::test::TempEnv env_;
  cv::test::PulseServer pulse_;
};

struct NameCase {
  const char* name;
  std::optional<platform::HiveValue> value;
  int result;
  std::string device;
};

// Widens ASCII text to UTF-16LE bytes, with a zero byte after each character and a two-byte
// terminator; "ab" gives 61 00 62 00 00 00.
std::vector<uint8_t> Utf16(const std::string& ascii) {
  std::vector<uint8_t> v;
  for (char ch : ascii) {
    v.push_back(static_cast<uint8_t>(ch));
    v.push_back(0);
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

class DeviceNameTest : public ::testing::TestWithParam<NameCase> {};

// On failure GetAudioDevName must leave the output untouched, which the "unchanged" sentinel
// shows.
TEST_P(DeviceNameTest, ReadsSoundDeviceFromTheUserHive) {
  cv::test::TempEnv env;
  const NameCase& c = GetParam();
  if (c.value) {
    ASSERT_TRUE(SettingsHive::User().Set(kProductKey, "SoundDevice", *c.value));
  }
  std::string name = "unchanged";
  EXPECT_EQ(GetAudioDevName(&name), c.result);
  EXPECT_EQ(name, c.result == 0 ? c.device : "unchanged");
}

// A missing value fails, a 31-character string is read whole, a 32-character string is rejected,
// and a DWORD value is rejected because it is not a string.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceNameTest,
    ::testing::Values(NameCase{"Missing", std::nullopt, -1, ""},
                      NameCase{"Text", platform::HiveValue{platform::HiveType::kSz, Utf16("Line In")}, 0, "Line In"},
                      NameCase{"ThirtyOneCharacters",
                               platform::HiveValue{platform::HiveType::kSz, Utf16(std::string(31, 'a'))}, 0,
                               std::string(31, 'a')},
                      NameCase{"TooLongForTheBuffer",
                               platform::HiveValue{platform::HiveType::kSz, Utf16(std::string(32, 'a'))}, -1, ""},
                      NameCase{"NotText", platform::HiveValue{platform::HiveType::kDword, {1, 0, 0, 0}}, -1, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Loading a second null sink described as "Speakers" adds a second monitor at index 1. Matching is
// exact: a different case or a prefix gives -1.
TEST_F(XpEnvTest, DeviceIsFoundByItsExactProductName) {
  ASSERT_EQ(pulse_.Pactl(
                {"load-module", "module-null-sink", "sink_name=second", "sink_properties=device.description=Speakers"}),
            0);
  EXPECT_EQ(FindMatchedWaveinIdByName(kMonitorName), 0);
  EXPECT_EQ(FindMatchedWaveinIdByName("Monitor of Speakers"), 1);
  EXPECT_EQ(FindMatchedWaveinIdByName("monitor of null output"), -1);
  EXPECT_EQ(FindMatchedWaveinIdByName("Monitor of Null"), -1);
}

// RecordAudioStreamXP never returns: it runs in a program of its own
// (audpump_xp_child, beside this test).
std::string TestDir() { return platform::ExecutableDir(); }

// A SoundDevice value to store (none when nullopt), the log line that must name the device id, and
// whether the registry warning must appear.
struct StreamCase {
  const char* name;
  std::optional<std::string> sound_device;
  const char* device_line;
  bool warning;
};

class XpStreamTest : public XpEnvTest, public ::testing::WithParamInterface<StreamCase> {};

// Stores the hive value, starts the link peer and the log collector, and spawns the child with the
// peer's port. It then waits up to 8 s for the format, plays a 1 s 660 Hz stereo sine at 44,100
// Hz, and expects 60 packets within 5 s. At the end the child must still be running.
TEST_P(XpStreamTest, ToneArrivesAsPacketsOf16BitFrames) {
  const StreamCase& c = GetParam();
  if (c.sound_device) {
    ASSERT_TRUE(SettingsHive::User().SetString(kProductKey, "SoundDevice", *c.sound_device));
  }
  test::AudioLinkPeer peer;
  test::LogCollector logs;
  ASSERT_TRUE(peer.listening() && logs.listening());
  peer.Start();
  logs.Start();
  auto child = platform::ChildProcess::Spawn("audpump_xp_child", {std::to_string(peer.port())}, TestDir());
  ASSERT_TRUE(child);
  auto format = peer.WaitFormat(8000);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 44100u);
  EXPECT_EQ(format->bits_per_sample, 16);
  EXPECT_EQ(format->frame_size, 480);
  auto player = pulse_.Play(cv::test::SineWave(660, 44100, 2, 1.0), 44100, 2);
  ASSERT_TRUE(player);
  EXPECT_TRUE(peer.WaitAudioPackets(60, 5000)) << peer.PacketCount();
  EXPECT_TRUE(peer.ProtocolError().empty());
  EXPECT_TRUE(logs.WaitFor(c.device_line, 1000)) << logs.All();
  EXPECT_EQ(logs.Contains("can not read wavein device name in registry"), c.warning);
  EXPECT_FALSE(child->Poll());
}

// A named device is found as id 0. With no value the id is -1 and the warning is logged. An
// unknown name is also -1, but without the warning, since the value itself was read.
INSTANTIATE_TEST_SUITE_P(
    Devices, XpStreamTest,
    ::testing::Values(StreamCase{"Named", std::string(kMonitorName), "wavein device id is 0", false},
                      StreamCase{"Missing", std::nullopt, "wavein device id is -1", true},
                      StreamCase{"NoSuchDevice", std::string("USB Microphone"), "wavein device id is -1", false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cv::audpump
