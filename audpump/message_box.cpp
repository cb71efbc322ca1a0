/*
 * Builds the text of the error boxes from string-table entries in the user's language, joining
 * parts with blank lines, and shows a box by running a program and waiting for it.
 */
#include "audpump/message_box.h"

#include <cstdarg>
#include <cstdio>

#include "platform/child_process.h"

namespace cv::audpump {
namespace {

constexpr const char* kBlankLine = "\n\n";

std::string Load(uint32_t id, UiLanguage language) {
  const char* text = LoadTableString(AudpumpStringTable(), id, language);
  // A missing entry yields an empty string, leaving that part blank.
  return text ? text : "";
}

// `format` comes from our own string table, whose tests check that every
// translation keeps the English conversions.
std::string Format(uint32_t id, UiLanguage language, ...) {
  const std::string format = Load(id, language);
  va_list args;
  va_start(args, language);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures the length; it uses a copy because args is read again below.
  const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  // A count of zero or less leaves the text empty; size plus one makes room for the terminator
  // std::string keeps.
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format.c_str(), args);
  va_end(args);
  return text;
}

}  // namespace

std::string BoxCaption(UiLanguage language) { return Load(101, language); }

std::string ChannelBoxText(int channels, UiLanguage language) {
  return Format(102, language, channels) + kBlankLine + Load(103, language) + kBlankLine + Load(104, language);
}

std::string SampleRateBoxText(int sample_rate, UiLanguage language) {
  return Format(108, language, sample_rate) + kBlankLine + Load(109, language) + kBlankLine + Load(110, language);
}

std::string SettingsBoxText(const std::string& caption, UiLanguage language) {
  return Format(106, language, caption.c_str()) + kBlankLine + Load(107, language);
}

void ShowMessageBox(const std::string& caption, const std::string& text) {
  auto box = platform::ChildProcess::Spawn(kMessageBoxProgram, {caption, text});
  if (box) box->Wait(-1);
}

}  // namespace cv::audpump
