// The settings store over the user hive: defaults, values of another type,
// names without regard to case, the key made on first access, and what an
// unusable hive gives.
#include "deskhost/server/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/case_names.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

namespace fs = std::filesystem;
using platform::HiveType;
using platform::HiveValue;
using platform::kProductKey;
using platform::SettingsHive;

// Fixture for the store tests; each test expects to begin with no hive file, as
// FirstAccessCreatesTheProductKey checks before its first read.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Stores a raw value as another program (or a person) would.
  void Put(std::string_view name, HiveType type, std::vector<uint8_t> data) {
    // ASSERT_TRUE inside this void helper ends only the helper on failure, so a test that calls
    // Put goes on running after a failed store.
    ASSERT_TRUE(SettingsHive::User().Set(kProductKey, name, HiveValue{type, std::move(data)}));
  }

  // Path() places a test's own files under this environment, as the symbolic-link test does.
  test::TempEnv env_;
};

// A read with no hive file returns the default and still leaves the product key in place with no
// values in it.
TEST_F(SettingsStoreTest, FirstAccessCreatesTheProductKey) {
  EXPECT_FALSE(fs::exists(SettingsHive::UserHivePath()));
  EXPECT_EQ(GetConsoleProfileInt("Port", kDefaultControlPort), kDefaultControlPort);
  SettingsHive hive = SettingsHive::User();
  EXPECT_TRUE(hive.KeyExists("Software\\Corvantel Inc.\\Corvantel Vuruze Server"));
  EXPECT_TRUE(hive.ValueNames(kProductKey).empty());
  // The section key names the same product key in the hive at UserHivePath().
  auto key = GetConsoleSectionKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path, kProductKey);
  EXPECT_EQ(key->hive.path(), SettingsHive::UserHivePath());
}

TEST_F(SettingsStoreTest, WrittenValuesReadBack) {
  EXPECT_TRUE(WriteConsoleProfileInt("HideWidnow", 1));
  // kProfileUnset is stored and read back like any other integer.
  EXPECT_TRUE(WriteConsoleProfileInt("AutoStart", kProfileUnset));
  EXPECT_TRUE(WriteConsoleProfileString("ProxyMail", "user@example.com"));
  const std::vector<uint8_t> pw(20, 0x5b);
  EXPECT_TRUE(WriteConsoleProfileBinary("PW", pw));

  EXPECT_EQ(GetConsoleProfileInt("HideWidnow", 0), 1u);
  EXPECT_EQ(GetConsoleProfileInt("AutoStart", 0), kProfileUnset);
  EXPECT_EQ(GetConsoleProfileString("ProxyMail", "x"), "user@example.com");
  std::vector<uint8_t> data;
  EXPECT_TRUE(GetConsoleProfileBinary("PW", &data));
  EXPECT_EQ(data, pw);

  // The types as stored: DWORD of 4 bytes, SZ with its NUL, BINARY as given.
  SettingsHive hive = SettingsHive::User();
  EXPECT_EQ(hive.Get(kProductKey, "HideWidnow")->type, HiveType::kDword);
  EXPECT_EQ(hive.Get(kProductKey, "ProxyMail")->type, HiveType::kSz);
  // The 16 characters each take one two-byte unit and the NUL takes one more: (16 + 1) * 2 = 34
  // bytes.
  EXPECT_EQ(hive.Get(kProductKey, "ProxyMail")->data.size(), (16u + 1) * 2);
  EXPECT_EQ(hive.Get(kProductKey, "PW")->type, HiveType::kBinary);
}

TEST_F(SettingsStoreTest, EmptyStringIsTwoBytesAndReadsBackEmpty) {
  EXPECT_TRUE(WriteConsoleProfileString("SoundDevName", ""));
  // An empty string is stored as its NUL alone, two zero bytes.
  EXPECT_EQ(SettingsHive::User().Get(kProductKey, "SoundDevName")->data, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(GetConsoleProfileString("SoundDevName", "default"), "");
  // The integer read goes by the size of the stored data, not its type, so two zero bytes read as
  // 0 and not the default 9.
  EXPECT_EQ(GetConsoleProfileInt("SoundDevName", 9), 0u);  // two bytes of any type are a number
}

TEST_F(SettingsStoreTest, NonAsciiTextIsStoredAsUtf16) {
  EXPECT_TRUE(WriteConsoleProfileString("SoundDevName", "Mikrofon (H\xc3\xb6rer) \xf0\x9f\x8e\xa4"));
  // 17 BMP characters, one outside it (two units), and the NUL.
  EXPECT_EQ(SettingsHive::User().Get(kProductKey, "SoundDevName")->data.size(), (17u + 2 + 1) * 2);
  // Reading converts the UTF-16 back to the same UTF-8 bytes, the two units of the character
  // outside the BMP included.
  EXPECT_EQ(GetConsoleProfileString("SoundDevName", ""), "Mikrofon (H\xc3\xb6rer) \xf0\x9f\x8e\xa4");
}

TEST_F(SettingsStoreTest, NullTextDeletesTheValue) {
  EXPECT_TRUE(WriteConsoleProfileString("ProxyMail", "a@b.c"));
  // std::nullopt removes the value, so the next read gives its default.
  EXPECT_TRUE(WriteConsoleProfileString("ProxyMail", std::nullopt));
  EXPECT_EQ(GetConsoleProfileString("ProxyMail", "gone"), "gone");
  // Removing a value that is no longer there still reports success.
  EXPECT_TRUE(WriteConsoleProfileString("ProxyMail", std::nullopt));  // already gone
}

TEST_F(SettingsStoreTest, NamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(WriteConsoleProfileInt("FirstTimeMonitor", 0));
  // A read in another case finds the value written as "FirstTimeMonitor".
  EXPECT_EQ(GetConsoleProfileInt("FIRSTTIMEMONITOR", 1), 0u);
  // A write in another case updates the existing value and keeps its first spelling, so the hive
  // still lists one name.
  EXPECT_TRUE(WriteConsoleProfileInt("firsttimemonitor", 1));
  EXPECT_EQ(SettingsHive::User().ValueNames(kProductKey), std::vector<std::string>{"FirstTimeMonitor"});
  EXPECT_EQ(GetConsoleProfileInt("FirstTimeMonitor", 0), 1u);
}

// A value stored with one type and size, read through each operation.
struct TypeCase {
  const char* what;
  HiveType type;
  std::vector<uint8_t> data;
  // The value GetConsoleProfileInt should give; 77 means the data could not be read as a number.
  uint32_t as_int;        // with default 77
  // The value GetConsoleProfileString should give; "dflt" never appears in the table, so every
  // case reads as some string.
  const char* as_string;  // with default "dflt"
};

class StoreTypeTest : public SettingsStoreTest, public ::testing::WithParamInterface<TypeCase> {};

// Put stores raw bytes directly in the hive, without going through the store, and each of the
// three reads must then give the table's result.
TEST_P(StoreTypeTest, ReadsFollowTheRegistryRules) {
  const TypeCase& c = GetParam();
  Put("V", c.type, c.data);
  EXPECT_EQ(GetConsoleProfileInt("V", 77), c.as_int);
  EXPECT_EQ(GetConsoleProfileString("V", "dflt"), c.as_string);
  // The vector starts non-empty, so the test shows that a binary read replaces its contents rather
  // than appending to them.
  std::vector<uint8_t> data{1};
  EXPECT_TRUE(GetConsoleProfileBinary("V", &data));
  EXPECT_EQ(data, c.data);
}

// By this table, data of zero to four bytes reads as a little-endian integer ({0x34, 0x12} gives
// 0x1234, {'h', 0, 'i'} gives 0x690068, empty gives 0), and anything longer gives the default 77.
// As a string, the bytes are read as UTF-16LE up to the first NUL or the end, a trailing odd byte
// is dropped, and a lone surrogate becomes U+FFFD. A binary read returns the stored bytes whatever
// their type.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreTypeTest,
    ::testing::Values(
        TypeCase{"dword", HiveType::kDword, {0x7f, 0x1a, 0, 0}, 6783, "\xe1\xa9\xbf"},  // U+1A7F
        TypeCase{"dword max", HiveType::kDword, {0xff, 0xff, 0xff, 0xff}, 0xffffffffu, "\xef\xbf\xbf\xef\xbf\xbf"},
        TypeCase{"sz one char", HiveType::kSz, {'a', 0, 0, 0}, 0x61, "a"},
        TypeCase{"sz empty", HiveType::kSz, {0, 0}, 0, ""},
        TypeCase{"sz longer than four bytes", HiveType::kSz, {'a', 0, 'b', 0, 0, 0}, 77, "ab"},
        TypeCase{"binary five bytes", HiveType::kBinary, {1, 2, 3, 4, 5}, 77, "\xc8\x81\xd0\x83"},
        TypeCase{"binary two bytes", HiveType::kBinary, {0x34, 0x12}, 0x1234, "\xe1\x88\xb4"},
        TypeCase{"binary empty", HiveType::kBinary, {}, 0, ""},
        TypeCase{"binary text without NUL", HiveType::kBinary, {'h', 0, 'i', 0, 'x', 0}, 77, "hix"},
        TypeCase{"binary odd size", HiveType::kBinary, {'h', 0, 'i'}, 0x690068, "h"},
        TypeCase{"binary lone surrogate",
                 HiveType::kBinary,
                 {0x00, 0xd8, 'a', 0},
                 0x61d800,
                 "\xef\xbf\xbd"
                 "a"}),
    cv::test::NameFromWhat());

// When the value is missing, each read gives its default, and the binary read returns false.
TEST_F(SettingsStoreTest, MissingValuesGiveTheDefaults) {
  EXPECT_EQ(GetConsoleProfileInt("AutoMute", kProfileUnset), kProfileUnset);
  EXPECT_EQ(GetConsoleProfileInt("Port", 0), 0u);
  EXPECT_EQ(GetConsoleProfileString("ProxyMail", ""), "");
  EXPECT_EQ(GetConsoleProfileString("ProxyMail", "x"), "x");
  std::vector<uint8_t> data{1, 2};
  EXPECT_FALSE(GetConsoleProfileBinary("ProxyPW", &data));
  // A failed binary read also empties the caller's vector.
  EXPECT_TRUE(data.empty());
}

// The hive file is rewritten by hand after the store's own write, and the next read sees the new
// number, so no copy of the values survives between calls.
TEST_F(SettingsStoreTest, EveryCallReadsTheFileAfresh) {
  EXPECT_TRUE(WriteConsoleProfileInt("Port", 6783));
  // The hive's text form: a bracketed key path line, then one line per value with its quoted name,
  // its type and its data.
  std::ofstream(SettingsHive::UserHivePath(), std::ios::trunc)
      << "[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n\"Port\" dword 7000\n";
  EXPECT_EQ(GetConsoleProfileInt("Port", 0), 7000u);
}

// A hive that cannot be opened: reads give their defaults, writes fail.
TEST_F(SettingsStoreTest, UnusableHiveGivesDefaultsAndFailedWrites) {
  const fs::path dir = fs::path(SettingsHive::UserHivePath()).parent_path();
  fs::create_directories(env_.Path("elsewhere"));
  // create_directory_symlink throws if the hive directory already exists, so this works only
  // because no store call in this test has made it yet.
  fs::create_directory_symlink(env_.Path("elsewhere"), dir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetConsoleProfileInt("Port", 6783), 6783u);
  EXPECT_EQ(GetConsoleProfileString("ProxyMail", "d"), "d");
  std::vector<uint8_t> data;
  EXPECT_FALSE(GetConsoleProfileBinary("PW", &data));
  EXPECT_FALSE(WriteConsoleProfileInt("Port", 1));
  EXPECT_FALSE(WriteConsoleProfileString("ProxyMail", "a"));
  EXPECT_FALSE(WriteConsoleProfileBinary("PW", data));
  // With the hive unusable, no application key can be had either.
  EXPECT_FALSE(GetConsoleAppRegistryKey());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
  // The store writes nothing through the link into the directory it points to.
  EXPECT_TRUE(fs::is_empty(env_.Path("elsewhere")));
}

// A line with an unclosed quote makes the hive unreadable: the read gives the default and not the
// stored 7000, the file is set aside with a log message, and the next write starts a new hive that
// reads back normally.
TEST_F(SettingsStoreTest, BrokenHiveIsSetAsideAndTheStoreGoesOnWithDefaults) {
  const std::string path = SettingsHive::UserHivePath();
  EXPECT_TRUE(WriteConsoleProfileInt("Port", 7000));
  std::ofstream(path, std::ios::app) << "\"Broken dword 1\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetConsoleProfileInt("Port", 6783), 6783u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("moved aside"), std::string::npos) << log;
  EXPECT_TRUE(WriteConsoleProfileInt("Port", 7001));
  EXPECT_EQ(GetConsoleProfileInt("Port", 6783), 7001u);
}

}  // namespace
}  // namespace cv::deskhost
