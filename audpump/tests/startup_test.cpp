// audpump's command line, the choice of capture path, and the texts of its
// message boxes.
#include <gtest/gtest.h>

#include <vector>

#include "audpump/audio_capture.h"
#include "audpump/message_box.h"
#include "audpump/startup.h"

namespace cv::audpump {
namespace {

// One row of the command-line table: the arguments after the program name, whether
// ParseCommandLine must succeed, and the port, trial flag and two feature masks it must then leave
// in the state.
struct ArgsCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  bool ok;
  uint16_t port;
  bool trial;
  uint32_t optional;
  uint32_t mandatory;
};

class CommandLineTest : public ::testing::TestWithParam<ArgsCase> {};

// Prepends "audpump" as argv[0], so the case's arguments arrive where a real main would pass them;
// the fields are checked only after a successful parse, because a failed case gives no expected
// state.
TEST_P(CommandLineTest, ReadsOptions) {
  const ArgsCase& c = GetParam();
  std::vector<const char*> argv = {"audpump"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  AudpumpState state;
  EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), state), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(state.Port, c.port);
  EXPECT_EQ(state.FirstTime, c.trial);
  EXPECT_EQ(state.OptionalFeatures, c.optional);
  EXPECT_EQ(state.MandatoryFeatures, c.mandatory);
}

// Traced cases: no arguments leave port 6794 and both masks 0; "-c 0x0000000e,0x00000001" fills
// the optional mask then the mandatory one (0xe, 1); "/p" acts like "-p"; "-P" and "-x" fail the
// parse; a bare number is skipped; a trailing "-p" with no value is ignored; the port is read like
// atoi ("123abc" gives 123); 70000 gives port 0; and "-p -f" takes "-f" as the port value, so the
// port is 0 and the trial flag stays false.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(ArgsCase{"Nothing", {}, true, 6794, false, 0, 0},
                      ArgsCase{"Session", {"-p", "16785", "-c", "0x0000000e,0x00000001"}, true, 16785, false, 0xe, 1},
                      ArgsCase{"TrialAlone", {"-f"}, true, 6794, true, 0, 0},
                      ArgsCase{"SlashLikeDash", {"/p", "16785"}, true, 16785, false, 0, 0},
                      ArgsCase{"UpperCaseLetterEnds", {"-P", "16785"}, false, 0, false, 0, 0},
                      ArgsCase{"UnknownLetterEnds", {"-x"}, false, 0, false, 0, 0},
                      ArgsCase{"BareNumberIgnored", {"1234", "-p", "99"}, true, 99, false, 0, 0},
                      ArgsCase{"ValueOptionLastIgnored", {"-f", "-p"}, true, 6794, true, 0, 0},
                      ArgsCase{"PortLikeAtoi", {"-p", "123abc"}, true, 123, false, 0, 0},
                      ArgsCase{"PortOutOfRangeIsNoPort", {"-p", "70000"}, true, 0, false, 0, 0},
                      ArgsCase{"ValueIsSkipped", {"-p", "-f"}, true, 0, false, 0, 0}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

// An OS version and whether IsXpVersion must choose the XP capture path for it.
struct OsCase {
  const char* name;
  OsVersion version;
  bool xp;
};

class OsTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsTest, ChoosesTheCapturePath) { EXPECT_EQ(IsXpVersion(GetParam().version), GetParam().xp); }

// The first field tells whether the system is NT, and the second whether its version could be
// read. An NT system below 5.1 also takes the XP path, 5.2 does only in the one combination shown,
// 6.x never does, an unreadable NT version falls back to XP, and a non-NT system never takes it.
INSTANTIATE_TEST_SUITE_P(Versions, OsTest,
                         ::testing::Values(OsCase{"Nt4", {true, true, 4, 0, false, false}, true},
                                           OsCase{"Win2000", {true, true, 5, 0, false, false}, true},
                                           OsCase{"WinXp", {true, true, 5, 1, false, false}, true},
                                           OsCase{"XpProfessionalX64", {true, true, 5, 2, false, true}, true},
                                           OsCase{"Server2003R2", {true, true, 5, 2, true, true}, false},
                                           OsCase{"Server2003X86", {true, true, 5, 2, false, false}, false},
                                           OsCase{"Vista", {true, true, 6, 0, false, false}, false},
                                           OsCase{"Win7", {true, true, 6, 1, false, true}, false},
                                           OsCase{"VersionUnreadable", {true, false, 0, 0, false, false}, true},
                                           // Kernel numbers are no NT version: 5.1 here is not XP.
                                           OsCase{"Linux51", {false, true, 5, 1, false, true}, false}),
                         [](const ::testing::TestParamInfo<OsCase>& info) { return std::string(info.param.name); });

// On this host QueryOsVersion reports a non-NT system with a positive major number, so the
// loopback path is chosen.
TEST(OsTest, ThisSystemTakesTheLoopbackPath) {
  const OsVersion v = QueryOsVersion();
  EXPECT_FALSE(v.windows_nt);
  EXPECT_FALSE(IsXpVersion(v));
  EXPECT_GT(v.major, 0u);
}

// The three paragraphs are joined by "\n\n", and the channel count is inserted into the first one.
TEST(MessageBoxTextTest, ChannelBoxJoinsItsStringsWithBlankLines) {
  EXPECT_EQ(ChannelBoxText(6, UiLanguage::kEnglish),
            "Your computer sound is configured to use 6 audio channels.\n\n"
            "For streaming sound to remote devices, the audio channels has to be set to Stereo.\n\n"
            "To change the audio channels, open the Sound control panel, select Speakers (or whatever output device "
            "you are using) and click the Configure button.");
}

TEST(MessageBoxTextTest, SampleRateBoxCarriesTheRate) {
  EXPECT_EQ(SampleRateBoxText(96000, UiLanguage::kEnglish),
            "Your computer sound is configured to use a sampling rate of 96000 Hz.\n\n"
            "For streaming sound to remote devices, the sampling rate must be between 32000 and 48000Hz.\n\n"
            "To change the sampling rate, open the Sound control panel, select Speakers (or whatever output device "
            "you are using), click Properties, and go to the Advanced tab.");
}

// The German check uses rfind(..., 0), which can only match at position 0, so it tests that the
// text starts with the product name.
TEST(MessageBoxTextTest, SettingsBoxNamesTheProduct) {
  EXPECT_EQ(BoxCaption(UiLanguage::kJapanese), "Corvantel Vuruze");
  EXPECT_EQ(SettingsBoxText("Corvantel Vuruze", UiLanguage::kEnglish),
            "Corvantel Vuruze has detected that your computer has changed the audio settings.\n\n"
            "For streaming sound to remote devices, the audio channels has to be set to Stereo and the sampling rate "
            "must be between 32000 and 48000Hz.");
  EXPECT_EQ(SettingsBoxText("Corvantel Vuruze", UiLanguage::kGerman).rfind("Corvantel Vuruze hat festgestellt", 0), 0u);
}

// UTF-16 code units of a UTF-8 text.
size_t Utf16Units(const std::string& s) {
  // Counts every byte that is not a continuation byte (10xxxxxx) as one unit, and adds a second
  // unit for a four-byte lead (11110xxx), whose character needs a surrogate pair. For example, "é"
  // (C3 A9) counts 1 and U+1F600 (F0 9F 98 80) counts 2.
  size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++units;  // a character starts
    if ((c & 0xF8) == 0xF0) ++units;  // past the BMP: a surrogate pair
  }
  return units;
}

// For each language, the caption must fit in 31 units and each box text in 511. INT_MIN
// (-2147483648, 11 characters) is the longest text an int can format to.
TEST(MessageBoxTextTest, EveryLanguagesBoxesFitTheTextBuffer) {
  for (int i = 0; i < static_cast<int>(kUiLanguageCount); ++i) {
    const auto language = static_cast<UiLanguage>(i);
    const std::string caption = BoxCaption(language);
    EXPECT_LE(Utf16Units(caption), 31u);
    // Widest numbers the boxes can carry.
    for (const std::string& text : {ChannelBoxText(-2147483647 - 1, language),
                                    SampleRateBoxText(-2147483647 - 1, language), SettingsBoxText(caption, language)})
      EXPECT_LE(Utf16Units(text), 511u) << "language " << i << ": " << text;
  }
}

// 0 maps to 0, and errno values map to negative results; ENODEV maps exactly to its negation.
TEST(HResultTest, PlatformErrorsAreNegative) {
  EXPECT_EQ(HrFromError(0), 0);
  EXPECT_EQ(HrFromError(ENODEV), -ENODEV);
  EXPECT_LT(HrFromError(ECONNRESET), 0);
}

}  // namespace
}  // namespace cv::audpump
