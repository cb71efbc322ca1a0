// String tables: every text in every language, translations that keep the
// English conversions and fit the original text buffers, and the language
// chosen from the locale.
#include "common/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace cv {
namespace {

// In the same order as the table columns, English through traditional Chinese.
constexpr UiLanguage kAllLanguages[] = {
    UiLanguage::kEnglish,           UiLanguage::kGerman,   UiLanguage::kFrench, UiLanguage::kItalian,
    UiLanguage::kSpanish,           UiLanguage::kJapanese, UiLanguage::kKorean, UiLanguage::kChineseSimplified,
    UiLanguage::kChineseTraditional};

// UTF-16 code units of a UTF-8 text; -1 when it is not well-formed UTF-8.
long Utf16Units(const std::string& s) {
  long units = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four. Any other lead byte returns -1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    // A four-byte character needs two UTF-16 units. "é" (2 bytes) and "声" (3 bytes) each count 1,
    // while a 4-byte emoji counts 2.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// The printf conversions of a text, in order ("%d", "%s"; "%%" is none).
std::vector<std::string> Conversions(const std::string& s) {
  std::vector<std::string> out;
  // Stops one short of the end, so a lone '%' in the last position is ignored.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both characters of "%%" are skipped, so "100%% %d" gives only {"%d"}.
    if (s[i + 1] == '%') {
      ++i;
      continue;
    }
    // Keeps only '%' and the character after it, so a width or flag would be reported as its first
    // character.
    out.push_back(s.substr(i, 2));
  }
  return out;
}

// Row 101 is left out of the translation check because the caption is the same text in every
// language.
TEST(AudpumpStringsTest, EveryTextExistsInEveryLanguage) {
  for (uint32_t id : {101u, 102u, 103u, 104u, 106u, 107u, 108u, 109u, 110u}) {
    for (UiLanguage language : kAllLanguages) {
      const char* text = LoadTableString(AudpumpStringTable(), id, language);
      ASSERT_NE(text, nullptr) << id;
      EXPECT_GT(Utf16Units(text), 0) << id << " language " << static_cast<int>(language);
      if (language != UiLanguage::kEnglish && id != 101) {
        EXPECT_STRNE(text, LoadTableString(AudpumpStringTable(), id, UiLanguage::kEnglish))
            << id << " is not translated into language " << static_cast<int>(language);
      }
    }
  }
  // Ids with no row in the table load as nullptr in any language.
  EXPECT_EQ(LoadTableString(AudpumpStringTable(), 105, UiLanguage::kEnglish), nullptr);
  EXPECT_EQ(LoadTableString(AudpumpStringTable(), 111, UiLanguage::kGerman), nullptr);
}

TEST(AudpumpStringsTest, TranslationsKeepTheConversionsAndFitTheirBuffers) {
  for (const StringResource& entry : AudpumpStringTable()) {
    // text[0] is the English column, the reference every translation is compared with.
    const auto english = Conversions(entry.text[0]);
    for (UiLanguage language : kAllLanguages) {
      const std::string text = entry.text[static_cast<size_t>(language)];
      EXPECT_EQ(Conversions(text), english) << entry.id << " language " << static_cast<int>(language);
      // The caption's buffer holds 31 characters, every other part 255.
      EXPECT_LE(Utf16Units(text), entry.id == 101 ? 31 : 255) << entry.id;
    }
  }
  EXPECT_STREQ(LoadTableString(AudpumpStringTable(), 101, UiLanguage::kKorean), "Corvantel Vuruze");
}

struct LocaleCase {
  const char* locale;
  UiLanguage language;
};

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

// Only the language and, for Chinese, the region or script decide the result. A codeset or
// modifier such as .eucJP or @euro is ignored, and unknown languages fall back to English.
TEST_P(LocaleTest, PicksTheTable) { EXPECT_EQ(LanguageFromLocale(GetParam().locale), GetParam().language); }

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleTest,
    ::testing::Values(LocaleCase{"en_US.UTF-8", UiLanguage::kEnglish}, LocaleCase{"de_DE.UTF-8", UiLanguage::kGerman},
                      LocaleCase{"de_AT", UiLanguage::kGerman}, LocaleCase{"fr_CA.UTF-8", UiLanguage::kFrench},
                      LocaleCase{"it_IT@euro", UiLanguage::kItalian}, LocaleCase{"es_MX.UTF-8", UiLanguage::kSpanish},
                      LocaleCase{"ja_JP.eucJP", UiLanguage::kJapanese}, LocaleCase{"ko_KR.UTF-8", UiLanguage::kKorean},
                      LocaleCase{"zh_CN.UTF-8", UiLanguage::kChineseSimplified},
                      LocaleCase{"zh_SG", UiLanguage::kChineseSimplified},
                      LocaleCase{"zh_TW.UTF-8", UiLanguage::kChineseTraditional},
                      LocaleCase{"zh_HK.Big5-HKSCS", UiLanguage::kChineseTraditional},
                      LocaleCase{"zh_MO", UiLanguage::kChineseTraditional},
                      LocaleCase{"zh@Hant", UiLanguage::kChineseTraditional},
                      LocaleCase{"zh", UiLanguage::kChineseSimplified}, LocaleCase{"pt_BR.UTF-8", UiLanguage::kEnglish},
                      LocaleCase{"C", UiLanguage::kEnglish}, LocaleCase{"POSIX", UiLanguage::kEnglish},
                      LocaleCase{"C.UTF-8", UiLanguage::kEnglish}, LocaleCase{"", UiLanguage::kEnglish},
                      LocaleCase{"dex_DE", UiLanguage::kEnglish}));

// Precedence is LC_ALL, then LC_MESSAGES, then LANG. A variable that is set but empty is skipped;
// with none set the result is English.
TEST(UserLanguageTest, LcAllThenLcMessagesThenLang) {
  test::TempEnv env;
  env.Set("LANGUAGE", std::nullopt);
  env.Set("LC_ALL", std::nullopt);
  env.Set("LC_MESSAGES", std::nullopt);
  env.Set("LANG", std::nullopt);
  EXPECT_EQ(UserLanguage(), UiLanguage::kEnglish);
  env.Set("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(UserLanguage(), UiLanguage::kFrench);
  env.Set("LC_MESSAGES", "ja_JP.UTF-8");
  EXPECT_EQ(UserLanguage(), UiLanguage::kJapanese);
  env.Set("LC_ALL", "");  // set but empty: skipped
  EXPECT_EQ(UserLanguage(), UiLanguage::kJapanese);
  env.Set("LC_ALL", "ko_KR.UTF-8");
  EXPECT_EQ(UserLanguage(), UiLanguage::kKorean);
}

// The first item of LANGUAGE overrides LC_ALL. An unsupported first item gives English and does
// not fall through to later items. An empty value, or an empty first item, counts as unset, so
// LC_ALL decides.
TEST(UserLanguageTest, TheFirstItemOfLanguageComesFirst) {
  test::TempEnv env;
  env.Set("LC_ALL", "ko_KR.UTF-8");
  env.Set("LANGUAGE", "de_AT:fr:en");
  EXPECT_EQ(UserLanguage(), UiLanguage::kGerman);
  env.Set("LANGUAGE", "zh_TW:zh_CN");
  EXPECT_EQ(UserLanguage(), UiLanguage::kChineseTraditional);
  env.Set("LANGUAGE", "pt_BR:de");  // only the first item counts
  EXPECT_EQ(UserLanguage(), UiLanguage::kEnglish);
  env.Set("LANGUAGE", "");
  EXPECT_EQ(UserLanguage(), UiLanguage::kKorean);
  env.Set("LANGUAGE", ":fr");  // an empty first item: as if unset
  EXPECT_EQ(UserLanguage(), UiLanguage::kKorean);
}

// Every text deskhost's window loads, and the names of its firewall entries.
constexpr uint32_t kDeskhostIds[] = {
    102, 103, 104, 106, 107, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 166, 167, 168, 169, 170, 171};

// Texts that are names and stay the same in every language.
bool SameInEveryLanguage(uint32_t id) { return id == 120 || id == 127 || id == 128 || id == 167 || id == 171; }

TEST(DeskhostStringsTest, EveryTextExistsInEveryLanguageWithTheSameConversions) {
  // Requiring equal sizes means the table has no rows beyond these ids.
  EXPECT_EQ(DeskhostStringTable().size(), std::size(kDeskhostIds));
  for (uint32_t id : kDeskhostIds) {
    const char* english = LoadTableString(DeskhostStringTable(), id, UiLanguage::kEnglish);
    ASSERT_NE(english, nullptr) << id;
    for (UiLanguage language : kAllLanguages) {
      // The row is always found here, because the English lookup for the same id succeeded just
      // above.
      const auto& entry = *std::find_if(DeskhostStringTable().begin(), DeskhostStringTable().end(),
                                        [id](const StringResource& e) { return e.id == id; });
      const char* own = entry.text[static_cast<size_t>(language)];
      ASSERT_NE(own, nullptr) << id << " has no text in language " << static_cast<int>(language);
      EXPECT_GT(Utf16Units(own), 0) << id << " language " << static_cast<int>(language);
      EXPECT_EQ(Conversions(own), Conversions(english)) << id << " language " << static_cast<int>(language);
      // Names such as product and firewall entries must equal English exactly, not just keep its
      // conversions.
      if (SameInEveryLanguage(id)) {
        EXPECT_STREQ(own, english) << id;
      }
    }
  }
}

// Callers format these rows with these exact arguments, so a changed conversion would break their
// printf call.
TEST(DeskhostStringsTest, TheConversionsTheCallersFormat) {
  const auto conversions = [](uint32_t id) {
    return Conversions(LoadTableString(DeskhostStringTable(), id, UiLanguage::kEnglish));
  };
  EXPECT_EQ(conversions(123), (std::vector<std::string>{"%s"}));
  EXPECT_EQ(conversions(129), (std::vector<std::string>{"%d", "%d"}));
  EXPECT_EQ(conversions(132), (std::vector<std::string>{"%d", "%d"}));
  EXPECT_EQ(conversions(169), (std::vector<std::string>{"%d"}));
}

TEST(DeskhostStringsTest, TrayTextsFitTheirFields) {
  for (UiLanguage language : kAllLanguages) {
    const auto units = [language](uint32_t id) {
      return Utf16Units(LoadTableString(DeskhostStringTable(), id, language));
    };
    // Tip 128 units with its terminator; 110 is followed by an address of up
    // to 15 characters and a line feed.
    EXPECT_LE(units(102), 127);
    // 16 units are reserved for an address of up to 15 characters plus a line feed, all within the
    // 127-unit tip.
    EXPECT_LE(units(110) + 16, 127);
    EXPECT_LE(units(133), 255);  // balloon text
    EXPECT_LE(units(120), 63);   // balloon title
  }
  EXPECT_STREQ(LoadTableString(DeskhostStringTable(), 120, UiLanguage::kJapanese), "Corvantel® Vuruze");
  EXPECT_STREQ(LoadTableString(DeskhostStringTable(), 128, UiLanguage::kGerman), "Corvantel® Audio Server ");
  // 165 has no row, unlike its neighbours, so the lookup returns nullptr.
  EXPECT_EQ(LoadTableString(DeskhostStringTable(), 165, UiLanguage::kEnglish), nullptr);
}

}  // namespace
}  // namespace cv
