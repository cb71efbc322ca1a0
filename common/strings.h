#pragma once
// String tables: the texts a program shows, by number, in the nine
// languages of the product, chosen by the user's locale. Each program has a
// table of its own (numbers are per program, as resources are per module).
// Texts are UTF-8; some are printf formats (%d, %s) that every translation
// keeps in the same order.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cv {

enum class UiLanguage : int {
  kEnglish = 0,
  kGerman,
  kFrench,
  kItalian,
  kSpanish,
  kJapanese,
  kKorean,
  kChineseSimplified,
  kChineseTraditional,
};
inline constexpr size_t kUiLanguageCount = 9;

// The language of a POSIX locale name ("de_DE.UTF-8", "zh_TW", "pt_BR"...):
// Chinese of Taiwan, Hong Kong and Macau, or with the Hant script, is the
// traditional table; other Chinese the simplified one; a language without a
// table, "C" and "POSIX" are English.
UiLanguage LanguageFromLocale(std::string_view locale);

// The user's language: the first item of LANGUAGE (a colon-separated list),
// else the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
UiLanguage UserLanguage();

struct StringResource {
  uint32_t id;
  std::array<const char*, kUiLanguageCount> text;  // indexed by UiLanguage
};

// The text of `id` in `language` (the English one when that language has
// none); nullptr when the table has no such id.
const char* LoadTableString(std::span<const StringResource> table, uint32_t id, UiLanguage language);

// audpump's table: 101 (the caption of its message boxes) to 110.
std::span<const StringResource> AudpumpStringTable();

// deskhost's table: its window's texts (102 to 170) and the names of its
// firewall entries (120, 127, 128, 167, 171).
std::span<const StringResource> DeskhostStringTable();

}  // namespace cv
