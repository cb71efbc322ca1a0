#pragma once
// audpump's message boxes: their texts, from the string table in the user's
// language, and their display in the user's session by the helper program
// cvmsgbox (installed beside audpump).
#include <string>

#include "common/strings.h"

namespace cv::audpump {

inline constexpr const char* kMessageBoxProgram = "cvmsgbox";

// The caption of every box (string 101).
std::string BoxCaption(UiLanguage language);
// String 102 with the channel count, a blank line, 103, a blank line, 104.
std::string ChannelBoxText(int channels, UiLanguage language);
// String 108 with the sample rate, a blank line, 109, a blank line, 110.
std::string SampleRateBoxText(int sample_rate, UiLanguage language);
// String 106 with the caption, a blank line, 107.
std::string SettingsBoxText(const std::string& caption, UiLanguage language);

// Shows an information box and returns once it was closed (at once when the
// helper cannot be started).
void ShowMessageBox(const std::string& caption, const std::string& text);

}  // namespace cv::audpump
