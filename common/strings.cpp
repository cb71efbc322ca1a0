/*
 * Picks the UI language from the POSIX locale variables and looks texts up in per-program string
 * tables, falling back to English entry by entry.
 */
#include "common/strings.h"

#include <cstdlib>

namespace cv {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

UiLanguage LanguageFromLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const size_t end = locale.find_first_of("_.@");
  // With no separator, end is npos and substr takes the whole name, so "C" and "POSIX" fall
  // through to English.
  const std::string_view language = locale.substr(0, end);
  if (language == "de") return UiLanguage::kGerman;
  if (language == "fr") return UiLanguage::kFrench;
  if (language == "it") return UiLanguage::kItalian;
  if (language == "es") return UiLanguage::kSpanish;
  if (language == "ja") return UiLanguage::kJapanese;
  if (language == "ko") return UiLanguage::kKorean;
  if (language == "zh") {
    // For example, "zh_HK.UTF-8" gives rest "_HK.UTF-8", which is traditional; "zh_CN" or a plain
    // "zh" is simplified.
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : locale.substr(end);
    if (StartsWith(rest, "_TW") || StartsWith(rest, "_HK") || StartsWith(rest, "_MO") ||
        rest.find("Hant") != std::string_view::npos)
      return UiLanguage::kChineseTraditional;
    return UiLanguage::kChineseSimplified;
  }
  return UiLanguage::kEnglish;
}

UiLanguage UserLanguage() {
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    const std::string_view first = std::string_view(list).substr(0, std::string_view(list).find(':'));
    // An empty first item, as in ":de", skips LANGUAGE and falls through to the other variables.
    if (!first.empty()) return LanguageFromLocale(first);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LanguageFromLocale(value);
  }
  return UiLanguage::kEnglish;
}

const char* LoadTableString(std::span<const StringResource> table, uint32_t id, UiLanguage language) {
  // Linear scan in table order: the first entry whose id matches decides, even if later entries
  // repeat that id.
  for (const StringResource& entry : table) {
    if (entry.id != id) continue;
    const char* text = entry.text[static_cast<size_t>(language)];
    return text ? text : entry.text[static_cast<size_t>(UiLanguage::kEnglish)];
  }
  return nullptr;
}

}  // namespace cv
