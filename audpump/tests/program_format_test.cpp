// The audpump program's format checks and its runs without sound: it
// announces no audio, shows its box in the user's language, and stays.
#include <gtest/gtest.h>

#include "audpump/message_box.h"
#include "audpump/tests/program_session.h"

namespace cv::audpump::test {
namespace {

// The time allowed for the format message after start.
constexpr int kStartMs = 8000;

// name becomes the test's suffix, rate and channels configure the private sound server, lang is
// the program's LANG, language picks the expected box text, and log_line must appear in the
// program's log.
struct FormatCase {
  const char* name;
  uint32_t rate;
  int channels;
  const char* lang;
  UiLanguage language;
  const char* log_line;
};

class FormatCheckTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCheckTest, UnsupportedOutputGivesNoAudioAndItsBox) {
  const FormatCase& c = GetParam();
  SessionOptions options;
  options.pulse.rate = c.rate;
  options.pulse.channels = c.channels;
  options.lang = c.lang;
  ProgramSession s(options);
  ASSERT_EQ(s.error(), "");
  // The format message is still sent for an unsupported output. sample_rate 0 marks no audio,
  // while the bit depth and frame size keep their usual values.
  auto format = s.peer().WaitFormat(kStartMs);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 0u);  // no audio
  EXPECT_EQ(format->bits_per_sample, 32);
  EXPECT_EQ(format->frame_size, 480);
  const long long announced = NowMs();
  const std::string boxes = s.WaitBoxes(20000);
  // The 1.5 s floor leaves room for the time that passes between the announcement arriving and
  // NowMs being read.
  EXPECT_GE(NowMs() - announced, 1500);  // the box follows after 2 s
  // Any channel count other than 2 picks the channel box, whatever the rate. SixChannels (48000
  // Hz, 6 channels) gives ChannelBoxText(6, ...), and Rate96k (2 channels) gives
  // SampleRateBoxText(96000, ...).
  const std::string text = c.channels != 2 ? ChannelBoxText(c.channels, c.language)
                                           : SampleRateBoxText(static_cast<int>(c.rate), c.language);
  EXPECT_EQ(boxes, "Corvantel Vuruze\n" + text + "\n\f\n");
  EXPECT_TRUE(s.logs().WaitFor(c.log_line, 1000)) << s.logs().All();
  // The 300 ms wait gives a late packet time to arrive. After it, no packet, an open link and a
  // running program are expected.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.peer().PacketCount(), 0u);
  EXPECT_FALSE(s.peer().Closed());
  EXPECT_FALSE(s.program().Poll());
}

// Rate96k runs under LANG=C and still expects English text. The final lambda names each instance
// from its name field.
INSTANTIATE_TEST_SUITE_P(Outputs, FormatCheckTest,
                         ::testing::Values(FormatCase{"SixChannels", 48000, 6, "en_US.UTF-8", UiLanguage::kEnglish,
                                                      "Channels number 6 is not supported"},
                                           FormatCase{"Rate96k", 96000, 2, "C", UiLanguage::kEnglish,
                                                      "Sampling rate (96000) is not supported by celt"},
                                           FormatCase{"Rate22kGerman", 22050, 2, "de_DE.UTF-8", UiLanguage::kGerman,
                                                      "Sampling rate (22050) is not supported by celt"},
                                           FormatCase{"SixChannelsTraditionalChinese", 48000, 6, "zh_TW.UTF-8",
                                                      UiLanguage::kChineseTraditional,
                                                      "Channels number 6 is not supported"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(NoSoundServerTest, AnnouncesNoAudioAndStays) {
  SessionOptions options;
  // The session points PULSE_SERVER at a socket that does not exist, so no sound server can be
  // reached.
  options.sound_server = false;
  ProgramSession s(options);
  ASSERT_EQ(s.error(), "");
  auto format = s.peer().WaitFormat(kStartMs);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sample_rate, 0u);
  EXPECT_TRUE(s.logs().WaitFor("CoCreateInstance fail", 1000)) << s.logs().All();
  EXPECT_TRUE(s.logs().WaitFor("Force running without audio support", 1000));
  EXPECT_TRUE(s.logs().WaitFor("Enter a dummy while loop", 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(s.peer().PacketCount(), 0u);
  EXPECT_FALSE(s.peer().Closed());
  EXPECT_FALSE(s.program().Poll());
  // Without any sound server, no box is recorded at all, unlike the unsupported-format cases.
  EXPECT_EQ(s.Boxes(), "");
}

TEST(BadOptionTest, UnknownLetterEndsWithOneAtOnce) {
  SessionOptions options;
  options.sound_server = false;
  // -P is an option letter the program does not know. The program must exit with 1 within 1.5 s,
  // having sent no format message and logged nothing.
  options.args = {"-P", "16785"};
  ProgramSession s(options);
  ASSERT_EQ(s.error(), "");
  EXPECT_EQ(s.program().Wait(1500), std::optional<int>(1));
  EXPECT_FALSE(s.peer().WaitFormat(300));
  EXPECT_EQ(s.logs().All(), "");
}

}  // namespace
}  // namespace cv::audpump::test
