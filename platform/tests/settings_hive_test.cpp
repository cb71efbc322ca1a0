// The settings hive against its contract: typed raw values, the text form,
// safe file handling, bad input, and many writers (threads, processes, and
// processes killed in the middle of a write).
#include "platform/settings_hive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/case_names.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;
// Every test addresses values through this key path, and several tests respell it in other letter
// cases to show that key lookup ignores case.
constexpr std::string_view kKey = kProductKey;

using test::ReadFileText;

// As a person would, with the directory made private (mkdir -m 700).
void WriteText(const std::string& path, const std::string& text) {
  // Only the immediate parent is made 0700. Upper directories keep whatever mode
  // create_directories gave them, which is enough because the hive's private-directory check looks
  // at the directory that holds the file.
  fs::create_directories(fs::path(path).parent_path());
  fs::permissions(fs::path(path).parent_path(), fs::perms(0700));
  // The bytes are written exactly as given, with no newline added and no encoding change. The BOM,
  // CRLF and NUL cases depend on this.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Files in the hive's directory whose names start with "<hive>.bad-".
std::vector<std::string> AsideFiles(const SettingsHive& hive) {
  // The error_code overload makes a missing directory yield an empty list instead of throwing. A
  // hive that never wrote anything therefore reports no aside files.
  std::vector<std::string> out;
  const fs::path p(hive.path());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
    if (e.path().filename().string().rfind(p.filename().string() + ".bad-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// Each stderr line ends in '\n', so this count is the number of log lines the tests compare
// against.
int CountLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link reports its own mode and not its target's.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // results compare directly with literals such as 0600 or 01777.
  return st.st_mode & 07777;
}

// Members are built in declaration order, so env_ exists before hive_ takes its path from
// SettingsHive::User(). A test that changes XDG_CONFIG_HOME builds a new SettingsHive, as
// MissingParentsAreCreated does.
class HiveTest : public ::testing::Test {
 protected:
  test::TempEnv env_;
  SettingsHive hive_ = SettingsHive::User();
};

// The user hive path comes from XDG_CONFIG_HOME, or from HOME/.config when that variable is unset.
// The system path comes from whatever machine_hive() names.
TEST_F(HiveTest, PathsFollowTheEnvironment) {
  EXPECT_EQ(SettingsHive::UserHivePath(), env_.config_home() + "/corvantel-vuruze/user.hive");
  EXPECT_EQ(SettingsHive::SystemHivePath(), env_.machine_hive());
  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(SettingsHive::UserHivePath(), env_.home() + "/.config/corvantel-vuruze/user.hive");
  // A relative XDG_CONFIG_HOME falls back to the HOME-based path, the same as an unset one.
  env_.Set("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
  EXPECT_EQ(SettingsHive::UserHivePath(), env_.home() + "/.config/corvantel-vuruze/user.hive");
  EXPECT_EQ(SettingsHive::System().scope(), HiveScope::kShared);
  EXPECT_EQ(SettingsHive::User().scope(), HiveScope::kPrivate);
}

TEST_F(HiveTest, MissingHiveReadsAsEmptyAndCreatesNothing) {
  EXPECT_FALSE(hive_.Get(kKey, "Port"));
  EXPECT_FALSE(hive_.KeyExists(kKey));
  EXPECT_TRUE(hive_.SubKeys("Software").empty());
  // Reading a hive that does not exist must not create even its directory.
  EXPECT_FALSE(fs::exists(fs::path(hive_.path()).parent_path()));
}

TEST_F(HiveTest, ValuesKeepTypeAndRawBytes) {
  ASSERT_TRUE(hive_.SetDword(kKey, "Port", 6783));
  ASSERT_TRUE(hive_.SetString(kKey, "ProxyMail", "user@example.com"));
  ASSERT_TRUE(hive_.SetBinary(kKey, "PW", {0x5b, 0xaa, 0x00, 0xff}));
  ASSERT_TRUE(hive_.SetString(kKey, "Empty", ""));

  auto port = hive_.Get(kKey, "Port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->type, HiveType::kDword);
  // A DWORD is four little-endian bytes: 6783 = 0x1A7F is stored as 7f 1a 00 00.
  EXPECT_EQ(port->data, (std::vector<uint8_t>{0x7f, 0x1a, 0, 0}));
  EXPECT_EQ(hive_.GetDword(kKey, "Port"), 6783u);

  auto mail = hive_.Get(kKey, "ProxyMail");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->type, HiveType::kSz);
  // An sz is stored as UTF-16 with a terminating NUL unit: 16 characters plus the NUL, at 2 bytes
  // each, make 34 bytes.
  EXPECT_EQ(mail->data.size(), (16u + 1) * 2);
  EXPECT_EQ(hive_.GetString(kKey, "ProxyMail"), "user@example.com");

  auto empty = hive_.Get(kKey, "Empty");
  ASSERT_TRUE(empty);
  // An empty string is still stored, as a lone NUL unit.
  EXPECT_EQ(empty->data, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(hive_.GetString(kKey, "Empty"), "");

  EXPECT_EQ(hive_.GetBinary(kKey, "PW"), (std::vector<uint8_t>{0x5b, 0xaa, 0x00, 0xff}));
  EXPECT_EQ(hive_.Get(kKey, "PW")->type, HiveType::kBinary);
}

TEST_F(HiveTest, ReadingAsAnotherTypeSeesTheBytes) {
  ASSERT_TRUE(hive_.SetString(kKey, "A", "a"));             // 61 00 00 00
  ASSERT_TRUE(hive_.SetBinary(kKey, "Two", {0x34, 0x12}));  // shorter than a DWORD
  ASSERT_TRUE(hive_.SetBinary(kKey, "Five", {1, 2, 3, 4, 5}));
  ASSERT_TRUE(hive_.SetString(kKey, "Long", "abc"));  // 8 bytes
  ASSERT_TRUE(hive_.SetBinary(kKey, "Text", {'h', 0, 'i', 0, 0, 0, 'x', 0}));
  ASSERT_TRUE(hive_.SetBinary(kKey, "Odd", {'h', 0, 'i'}));
  ASSERT_TRUE(hive_.SetDword(kKey, "Num", 0x00410042));

  // GetDword zero-extends any value of at most four bytes, read little-endian. "a" is 61 00 00 00,
  // so 0x61; {34 12} gives 0x1234. The 5-byte and 8-byte values give nullopt.
  EXPECT_EQ(hive_.GetDword(kKey, "A"), 0x61u);
  EXPECT_EQ(hive_.GetDword(kKey, "Two"), 0x1234u);
  EXPECT_EQ(hive_.GetDword(kKey, "Five"), std::nullopt);
  EXPECT_EQ(hive_.GetDword(kKey, "Long"), std::nullopt);
  EXPECT_EQ(hive_.GetString(kKey, "Text"), "hi");  // up to the first NUL
  EXPECT_EQ(hive_.GetString(kKey, "Odd"), "h");    // size / 2 units
  // 0x00410042 is stored as 42 00 41 00. Read as UTF-16LE, that is 'B' then 'A'.
  EXPECT_EQ(hive_.GetString(kKey, "Num"), "BA");
  EXPECT_EQ(hive_.GetBinary(kKey, "A"), (std::vector<uint8_t>{0x61, 0, 0, 0}));
}

// Key paths and value names compare without regard to case. Overwriting under another spelling
// keeps the stored name and replaces only the data.
TEST_F(HiveTest, NamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(hive_.SetDword(kKey, "HideWidnow", 1));
  EXPECT_EQ(hive_.GetDword("SOFTWARE\\corvantel inc.\\CORVANTEL VURUZE SERVER", "hidewidnow"), 1u);
  ASSERT_TRUE(hive_.SetDword("software\\Corvantel Inc.\\Corvantel Vuruze Server", "HIDEWIDNOW", 0));
  EXPECT_EQ(hive_.ValueNames(kKey), std::vector<std::string>{"HideWidnow"});  // first spelling kept
  EXPECT_EQ(hive_.GetDword(kKey, "HideWidnow"), 0u);
  ASSERT_TRUE(hive_.Delete(kKey, "hIdEwIdNoW"));
  EXPECT_FALSE(hive_.Get(kKey, "HideWidnow"));
}

TEST_F(HiveTest, KeysAndDefaultValues) {
  const std::string plugins = std::string(kKey) + "\\CommPlugins";
  // The empty value name is the key's default value; in the text form it is written as "@".
  // Setting a value under a deep key creates that key.
  ASSERT_TRUE(hive_.SetString(plugins + "\\demo", "", "/usr/lib/demo.so"));
  ASSERT_TRUE(hive_.CreateKey(plugins + "\\Other"));
  EXPECT_TRUE(hive_.KeyExists(kKey));  // a parent exists through its children
  EXPECT_TRUE(hive_.KeyExists("software"));
  EXPECT_FALSE(hive_.KeyExists("Soft"));
  EXPECT_EQ(hive_.SubKeys(plugins), (std::vector<std::string>{"demo", "Other"}));
  EXPECT_EQ(hive_.SubKeys("SOFTWARE\\Corvantel Inc."), std::vector<std::string>{"Corvantel Vuruze Server"});
  EXPECT_EQ(hive_.GetString(plugins + "\\DEMO", ""), "/usr/lib/demo.so");
  EXPECT_EQ(hive_.ValueNames(plugins + "\\demo"), std::vector<std::string>{""});
  ASSERT_TRUE(hive_.Delete(plugins + "\\demo", ""));
  // Deleting the last value leaves the key in place.
  EXPECT_TRUE(hive_.KeyExists(plugins + "\\demo"));  // an empty key stays
  // Deleting a value or key that is not there still reports success.
  EXPECT_TRUE(hive_.Delete(plugins + "\\demo", "missing"));
  EXPECT_TRUE(hive_.Delete("No\\Such\\Key", "x"));
}

TEST_F(HiveTest, WrittenFileIsTheDocumentedText) {
  ASSERT_TRUE(hive_.SetDword(kKey, "Port", 6783));
  ASSERT_TRUE(hive_.SetBinary(kKey, "PW", {0x5b, 0xaa, 0x61, 0xe4}));
  ASSERT_TRUE(hive_.SetString(kKey, "ProxyMail", "a\"b\\c\nd\x01\xc3\xa9"));
  ASSERT_TRUE(hive_.SetBinary(kKey, "Nothing", {}));
  ASSERT_TRUE(hive_.SetString(std::string(kKey) + "\\CommPlugins\\demo", "", "/x.so"));
  // Expected file layout: a header line, then a blank line before each bracketed section. Each
  // value sits on one line as quoted name, type, data. In sz data, quote, backslash and newline
  // are escaped, a control byte becomes \x01, and non-ASCII UTF-8 is written raw. An empty binary
  // has no data field.
  EXPECT_EQ(ReadFileText(hive_.path()),
            "# corvantel-vuruze hive 1\n"
            "\n[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n"
            "\"Port\" dword 6783\n"
            "\"PW\" binary 5baa61e4\n"
            "\"ProxyMail\" sz \"a\\\"b\\\\c\\nd\\x01\xc3\xa9\"\n"
            "\"Nothing\" binary\n"
            "\n[Software\\Corvantel Inc.\\Corvantel Vuruze Server\\CommPlugins\\demo]\n"
            "@ sz \"/x.so\"\n");
  EXPECT_EQ(hive_.GetString(kKey, "ProxyMail"), "a\"b\\c\nd\x01\xc3\xa9");
}

TEST_F(HiveTest, HandWrittenFileIsRead) {
  // The reader accepts a UTF-8 BOM, CRLF endings, surrounding blanks and tabs, an uppercase type
  // name and a 0x-prefixed DWORD. Hex bytes may be spaced and in mixed case. A section that
  // appears again, in any case, merges into the same key; a section with no values still creates
  // its key.
  WriteText(hive_.path(),
            "\xef\xbb\xbf# corvantel-vuruze hive 1\r\n"
            "[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\r\n"
            "  \"Port\"   DWORD   0x1A7F  \r\n"
            "\"PW\" binary 5B AA 61 e4\n"
            "\"ProxyMail\" sz \"user@example.com\"\n"
            "\t\"Tab\"\tsz\t\"x\\x41\\n\"\n"
            "# a comment\n"
            "\n"
            "\"Empty\" binary\n"
            "[Software\\Corvantel Inc.\\Corvantel Vuruze Server\\CommPlugins\\demo]\n"
            "@ sz \"/usr/lib/corvantel-vuruze/plugins/demo.so\"\n"
            "[software\\corvantel inc.\\corvantel vuruze server]\n"  // the same key again
            "\"Later\" dword 4294967295\n"
            "[Empty\\Key]\n");
  EXPECT_EQ(hive_.GetDword(kKey, "Port"), 6783u);
  EXPECT_EQ(hive_.GetBinary(kKey, "PW"), (std::vector<uint8_t>{0x5b, 0xaa, 0x61, 0xe4}));
  EXPECT_EQ(hive_.GetString(kKey, "ProxyMail"), "user@example.com");
  EXPECT_EQ(hive_.GetString(kKey, "Tab"), "xA\n");
  EXPECT_EQ(hive_.GetBinary(kKey, "Empty"), std::vector<uint8_t>{});
  EXPECT_EQ(hive_.GetDword(kKey, "Later"), 0xffffffffu);
  EXPECT_EQ(hive_.GetString(std::string(kKey) + "\\CommPlugins\\demo", ""),
            "/usr/lib/corvantel-vuruze/plugins/demo.so");
  EXPECT_TRUE(hive_.KeyExists("empty\\key"));
  // A file that parses is left in place, with nothing moved aside.
  EXPECT_TRUE(AsideFiles(hive_).empty());
}

TEST_F(HiveTest, FilesArePrivateAndSystemHiveIsReadable) {
  ASSERT_TRUE(hive_.SetDword(kKey, "Port", 1));
  // The user hive, its .lock file and its directory must be private to the owner.
  EXPECT_EQ(ModeOf(hive_.path()), 0600u);
  EXPECT_EQ(ModeOf(hive_.path() + ".lock"), 0600u);
  EXPECT_EQ(ModeOf(fs::path(hive_.path()).parent_path()), 0700u);

  env_.Set("CV_MACHINE_HIVE", env_.Path("etc/corvantel-vuruze/machine.hive"));
  SettingsHive system = SettingsHive::System();
  ASSERT_TRUE(system.SetDword(kKey, "VideoQuality", 25));
  // The shared system hive is written as 0644 in a 0755 directory, so other users can read it but
  // not change it.
  EXPECT_EQ(ModeOf(system.path()), 0644u);
  EXPECT_EQ(ModeOf(env_.Path("etc/corvantel-vuruze")), 0755u);
  EXPECT_EQ(system.GetDword(kKey, "videoquality"), 25u);
}

TEST_F(HiveTest, UserHiveDirectoryMustBePrivate) {
  const fs::path dir = fs::path(hive_.path()).parent_path();
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  testing::internal::CaptureStderr();
  // An existing user-hive directory open to others makes the write fail with one stderr line. The
  // directory's mode is left alone and no hive file is created.
  EXPECT_FALSE(hive_.SetDword(kKey, "Port", 1));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("not a private directory"), std::string::npos) << log;
  EXPECT_EQ(ModeOf(dir), 0755u);  // not changed behind the user's back
  EXPECT_FALSE(fs::exists(hive_.path()));
}

TEST_F(HiveTest, MissingParentsAreCreated) {
  env_.Set("XDG_CONFIG_HOME", env_.Path("fresh/.config"));
  SettingsHive h = SettingsHive::User();
  ASSERT_TRUE(h.SetDword(kKey, "Port", 2));
  EXPECT_EQ(h.GetDword(kKey, "Port"), 2u);
  // Missing parent directories of the user hive are created as 0700.
  EXPECT_EQ(ModeOf(env_.Path("fresh/.config")), 0700u);
}

TEST_F(HiveTest, RewriteDoesNotKeepWiderPermissions) {
  WriteText(hive_.path(), "[A]\n\"x\" dword 1\n");
  fs::permissions(hive_.path(), fs::perms(0640));
  ASSERT_TRUE(hive_.SetDword("A", "y", 2));
  // A rewrite produces a 0600 file even when the file it replaces was 0640.
  EXPECT_EQ(ModeOf(hive_.path()), 0600u);
}

// A hive that someone other than its reader could have written is not read
// (its PW could be anyone's) and not rewritten (that would bless the planted
// values with the reader's own file): one line on stderr, read as empty.
struct TrustCase {
  // Test label, also used as the test name through PrintTo and NameFromWhat.
  const char* what;
  HiveScope scope;
  // Applied to the hive's directory after the file is written; the tests use private-hive
  // directories for the user scope.
  unsigned dir_mode;
  unsigned file_mode;
  bool file_of_nobody;  // the file belongs to uid nobody (needs root)
  // Whether reads must see the stored PW and key.
  bool trusted;
  // A fragment the stderr line must contain when the hive is refused; it is empty for trusted
  // cases.
  const char* logged;  // in the stderr line when refused
};

const TrustCase kTrustCases[] = {
    {"private hive, private directory", HiveScope::kPrivate, 0700, 0600, false, true, ""},
    {"private hive readable by others", HiveScope::kPrivate, 0755, 0644, false, true, ""},
    {"directory writable by group", HiveScope::kPrivate, 0770, 0600, false, false, "writable by group or others"},
    {"directory writable by others", HiveScope::kPrivate, 0703, 0600, false, false, "writable by group or others"},
    {"sticky world-writable directory", HiveScope::kPrivate, 01777, 0600, false, false, "mode 1777"},
    {"file writable by group", HiveScope::kPrivate, 0700, 0620, false, false, "writable by group or others"},
    {"file writable by others", HiveScope::kPrivate, 0700, 0602, false, false, "writable by group or others"},
    {"file of another user", HiveScope::kPrivate, 0700, 0600, true, false, "owned by uid 65534"},
    {"system hive readable by all", HiveScope::kShared, 0755, 0644, false, true, ""},
    {"system directory writable by group", HiveScope::kShared, 0775, 0644, false, false, "writable by group"},
    {"system hive writable by others", HiveScope::kShared, 0755, 0666, false, false, "writable by group"},
    {"system hive of another user", HiveScope::kShared, 0755, 0644, true, false, "owned by uid 65534"},
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.what; }

class HiveTrustTest : public ::testing::TestWithParam<TrustCase> {
 protected:
  test::TempEnv env_;
};

TEST_P(HiveTrustTest, OnlyAHiveNoOtherUserCouldWriteIsReadOrWritten) {
  const TrustCase& c = GetParam();
  // Only root can chown the file to uid 65534, so those cases are skipped for other users.
  if (c.file_of_nobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const std::string dir = env_.Path("hivedir");
  const std::string path = dir + "/the.hive";
  const std::string text = "[A]\n\"PW\" binary 5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8\n";
  WriteText(path, text);
  // The file's mode is set while WriteText's 0700 directory still allows it. Only then is the
  // directory given the case's mode.
  ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
  ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
  if (c.file_of_nobody) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  SettingsHive hive(path, c.scope);

  testing::internal::CaptureStderr();
  const auto pw = hive.GetBinary("A", "PW");
  // Refusal is logged once per hive object. The second read must add no line, so the log count
  // below stays at two.
  const bool key = hive.KeyExists("A");  // a second read: no second line
  const bool wrote = hive.SetDword("A", "Port", 1);
  const std::string log = testing::internal::GetCapturedStderr();

  if (c.trusted) {
    EXPECT_TRUE(pw);
    EXPECT_TRUE(key);
    // A private hive in a 0755 directory is readable but, as UserHiveDirectoryMustBePrivate shows,
    // may not be written. The write is therefore only required for the shared scope or a 0700
    // directory.
    if (c.scope == HiveScope::kShared || c.dir_mode == 0700) {
      EXPECT_TRUE(wrote) << log;
    }
    return;
  }
  EXPECT_FALSE(pw);
  EXPECT_FALSE(key);
  EXPECT_FALSE(wrote);
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_NE(log.find("reading it as empty"), std::string::npos) << log;
  // One line from the two reads together and one from the refused write.
  EXPECT_EQ(CountLines(log), 2) << log;  // the reads' one line and the write's
  // An untrusted file is neither moved aside nor rewritten, and keeps its mode, unlike the
  // bad-input cases below.
  EXPECT_EQ(ReadFileText(path), text);   // neither moved aside nor rewritten
  EXPECT_EQ(ModeOf(path), c.file_mode);
  EXPECT_TRUE(AsideFiles(hive).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HiveTrustTest, ::testing::ValuesIn(kTrustCases), cv::test::NameFromWhat());

TEST_F(HiveTest, SymlinkedHiveIsRefused) {
  const std::string target = env_.Path("elsewhere.hive");
  WriteText(target, "[A]\n\"x\" dword 7\n");
  // Writing a sibling file first makes WriteText create the hive's directory as 0700, so the link
  // is the only thing the hive can object to.
  WriteText(hive_.path() + ".unrelated", "");
  fs::create_symlink(target, hive_.path());

  testing::internal::CaptureStderr();
  EXPECT_FALSE(hive_.GetDword("A", "x"));
  EXPECT_FALSE(hive_.GetDword("A", "x"));  // logged once, not per read
  EXPECT_FALSE(hive_.SetDword("A", "x", 8));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
  // The refused read logs once even though it is repeated. The write adds a second line.
  EXPECT_EQ(CountLines(log), 2) << log;  // the read's line and the write's line
  // The link's target must keep its bytes and the link must remain, so the hive never follows the
  // link to read or write.
  EXPECT_EQ(ReadFileText(target), "[A]\n\"x\" dword 7\n");
  EXPECT_TRUE(fs::is_symlink(hive_.path()));
}

TEST_F(HiveTest, SymlinkedDirectoryIsRefused) {
  const std::string real = env_.Path("realdir");
  WriteText(real + "/user.hive", "[A]\n\"x\" dword 7\n");
  // Here the hive's directory itself is a symbolic link to a real directory that holds a valid
  // hive.
  fs::create_directory_symlink(real, fs::path(hive_.path()).parent_path());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hive_.GetDword("A", "x"));
  EXPECT_FALSE(hive_.SetDword("A", "x", 8));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
  EXPECT_EQ(ReadFileText(real + "/user.hive"), "[A]\n\"x\" dword 7\n");
}

TEST_F(HiveTest, HiveThatIsNotAFileIsRefused) {
  WriteText(hive_.path() + ".unrelated", "");
  // A directory sits where the hive file belongs; reads and writes are refused and the directory
  // is left standing.
  fs::create_directories(hive_.path());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hive_.Get("A", "x"));
  EXPECT_FALSE(hive_.SetDword("A", "x", 1));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(hive_.path()));
}

// Writes the API must refuse, leaving the hive as it was.
struct RefusedWrite {
  const char* what;
  // Each write returns the API's success flag; every case below must return false.
  std::function<bool(SettingsHive&)> write;
};

TEST_F(HiveTest, InvalidWritesAreRefusedAndChangeNothing) {
  const std::vector<RefusedWrite> cases = {
      {"dword of 3 bytes",
       [](SettingsHive& h) {
         return h.Set(kKey, "v", {HiveType::kDword, {1, 2, 3}});
       }},
      {"sz without NUL",
       [](SettingsHive& h) {
         // {'a', 0} is a single UTF-16 unit with no terminating NUL unit.
         return h.Set(kKey, "v", {HiveType::kSz, {'a', 0}});
       }},
      {"sz of odd size",
       [](SettingsHive& h) {
         // Three bytes cannot be whole UTF-16 units.
         return h.Set(kKey, "v", {HiveType::kSz, {'a', 0, 0}});
       }},
      {"sz of no bytes",
       [](SettingsHive& h) {
         return h.Set(kKey, "v", {HiveType::kSz, {}});
       }},
      {"sz lone surrogate",
       [](SettingsHive& h) {
         // Bytes 00 d8 are the unit 0xD800, a high surrogate with no low surrogate after it,
         // followed by the NUL unit.
         return h.Set(kKey, "v", {HiveType::kSz, {0x00, 0xd8, 0, 0}});
       }},
      {"string not UTF-8", [](SettingsHive& h) { return h.SetString(kKey, "v", "\xff\xfe"); }},
      {"name not UTF-8", [](SettingsHive& h) { return h.SetDword(kKey, "\xc3", 1); }},
      {"empty key", [](SettingsHive& h) { return h.SetDword("", "v", 1); }},
      {"empty component", [](SettingsHive& h) { return h.SetDword("A\\\\B", "v", 1); }},
      {"trailing backslash", [](SettingsHive& h) { return h.SetDword("A\\", "v", 1); }},
      {"control char in key", [](SettingsHive& h) { return h.CreateKey("A\nB"); }},
      {"value too large",
       [](SettingsHive& h) { return h.SetBinary(kKey, "v", std::vector<uint8_t>(kMaxValueBytes + 1)); }},
  };
  // Seeds the file so that before holds real content and each refused write can be checked against
  // it byte for byte.
  ASSERT_TRUE(hive_.SetDword(kKey, "Keep", 5));
  const std::string before = ReadFileText(hive_.path());
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.write(hive_)) << c.what;
    const std::string log = testing::internal::GetCapturedStderr();
    // Each refused write logs exactly one line.
    EXPECT_EQ(CountLines(log), 1) << c.what << ": " << log;
    EXPECT_EQ(ReadFileText(hive_.path()), before) << c.what;
  }
}

TEST_F(HiveTest, HiveSizeIsCapped) {
  // Each value fits the per-value cap on its own. Two of them together exceed the whole-file cap
  // that the log names as 1048576 bytes.
  const std::vector<uint8_t> big(kMaxValueBytes, 0xab);  // 512 KiB of text each
  ASSERT_TRUE(hive_.SetBinary(kKey, "One", big));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hive_.SetBinary(kKey, "Two", big));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("1048576"), std::string::npos) << log;
  // The refused second write leaves the first value readable and does not add the second.
  EXPECT_EQ(hive_.GetBinary(kKey, "One"), big);
  EXPECT_FALSE(hive_.Get(kKey, "Two"));
  EXPECT_LE(fs::file_size(hive_.path()), kMaxHiveBytes);
  // Smaller values still fit.
  EXPECT_TRUE(hive_.SetDword(kKey, "Small", 1));
}

// A file a person or another program left: does it parse, and to what.
struct BadInput {
  const char* what;
  std::string text;
  // Substring the single log line must contain.
  const char* reason;  // part of the log line
};

class HiveBadInputTest : public HiveTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(HiveBadInputTest, IsMovedAsideWithOneLogLineAndTheStoreGoesOnEmpty) {
  const BadInput& c = GetParam();
  WriteText(hive_.path(), c.text);

  testing::internal::CaptureStderr();
  // Two reads, one log line: the first read moves the file aside and the second finds no hive.
  EXPECT_FALSE(hive_.Get(kKey, "Port"));
  EXPECT_FALSE(hive_.Get(kKey, "Port"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  EXPECT_NE(log.find("moved aside"), std::string::npos) << log;

  const auto aside = AsideFiles(hive_);
  ASSERT_EQ(aside.size(), 1u);
  // The aside copy keeps the original bytes and the hive path no longer exists.
  EXPECT_EQ(ReadFileText(aside[0]), c.text);  // kept byte for byte
  EXPECT_FALSE(fs::exists(hive_.path()));

  // After the move the hive starts empty. A write creates a fresh file and leaves the aside copy
  // untouched.
  ASSERT_TRUE(hive_.SetDword(kKey, "Port", 6783));
  EXPECT_EQ(hive_.GetDword(kKey, "Port"), 6783u);
  EXPECT_EQ(ReadFileText(aside[0]), c.text);

  // Broken again: a write moves it aside too, beside the first, and then
  // writes a fresh hive holding only its own change.
  WriteText(hive_.path(), c.text);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(hive_.SetDword(kKey, "Other", 1));
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_EQ(AsideFiles(hive_).size(), 2u);
  // The fresh hive holds only the new value. Nothing is salvaged from the broken file, and Port
  // from the earlier write is gone with it.
  EXPECT_EQ(hive_.ValueNames(kKey), std::vector<std::string>{"Other"});
}

const std::string kSec = "[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HiveBadInputTest,
    ::testing::Values(
        BadInput{"garbage line", kSec + "\"Port\" dword 1\nthis is not a value\n", "line 3: not a section"},
        BadInput{"unknown type", kSec + "\"Port\" qword 1\n", "unknown type"},
        BadInput{"dword too big", kSec + "\"Port\" dword 4294967296\n", "dword needs"},
        BadInput{"dword negative", kSec + "\"Port\" dword -1\n", "dword needs"},
        BadInput{"dword junk", kSec + "\"Port\" dword 12ab\n", "dword needs"},
        BadInput{"dword missing", kSec + "\"Port\" dword\n", "dword needs"},
        BadInput{"odd hex", kSec + "\"PW\" binary abc\n", "odd number"},
        BadInput{"not hex", kSec + "\"PW\" binary zz\n", "not a hex digit"},
        BadInput{"missing quote", kSec + "\"ProxyMail\" sz \"abc\n", "missing closing quote"},
        BadInput{"unquoted sz", kSec + "\"ProxyMail\" sz abc\n", "quoted string"},
        BadInput{"text after sz", kSec + "\"ProxyMail\" sz \"a\" b\n", "after the closing quote"},
        BadInput{"bad escape", kSec + "\"ProxyMail\" sz \"a\\tb\"\n", "unknown escape"},
        BadInput{"raw non-UTF-8", kSec + "\"ProxyMail\" sz \"caf\xe9\"\n", "not valid UTF-8"},
        BadInput{"escaped non-UTF-8", kSec + "\"ProxyMail\" sz \"\\xff\"\n", "not valid UTF-8"},
        BadInput{"overlong UTF-8", kSec + "\"ProxyMail\" sz \"\xc0\xaf\"\n", "not valid UTF-8"},
        BadInput{"raw control char",
                 kSec + "\"ProxyMail\" sz \"a\x01"
                        "b\"\n",
                 "control character"},
        BadInput{"NUL byte", kSec + std::string("\"Port\" dword 1\0\n", 16), "dword needs"},
        BadInput{"no blank after name", kSec + "\"Port\"dword 1\n", "expected a blank"},
        BadInput{"value before section", "\"Port\" dword 1\n" + kSec, "before the first"},
        BadInput{"value twice", kSec + "\"Port\" dword 1\n\"PORT\" dword 2\n", "appears twice"},
        BadInput{"open section", "[Software\\Corvantel Inc.\n", "closing ]"},
        BadInput{"empty section", "[]\n", "empty key path"},
        BadInput{"empty component", "[Software\\\\X]\n", "empty component"},
        BadInput{"binary value too large", kSec + "\"PW\" binary " + std::string(2 * (kMaxValueBytes + 1), 'a') + "\n",
                 "larger than"},
        BadInput{"file too large", kSec + std::string(kMaxHiveBytes, '#') + "\n", "larger than 1048576"},
        BadInput{"binary junk",
                 std::string("\x7f"
                             "ELF\x02\x01\x01\0\0\0",
                             10),
                 "line 1"}),
    cv::test::NameFromWhat());

TEST_F(HiveTest, UnreadableSystemHiveReadsAsEmptyWithoutBeingMoved) {
  // A hive in a directory this process may not change (the system hive seen
  // by a user): logged once, read as empty, left where it is.
  const std::string dir = env_.Path("ro");
  // The lock file is made before the directory turns read-only, because nothing can be created in
  // it afterwards.
  WriteText(dir + "/machine.hive", "broken\n");
  WriteText(dir + "/machine.hive.lock", "");
  // Root ignores directory permissions, so the test means nothing for it.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  fs::permissions(dir, fs::perms(0555));
  SettingsHive system(dir + "/machine.hive", HiveScope::kShared);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(system.Get("A", "x"));
  EXPECT_FALSE(system.Get("A", "x"));
  const std::string log = testing::internal::GetCapturedStderr();
  // The broken file cannot be moved out of a 0555 directory. It is logged once, read as empty and
  // left as it was.
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_EQ(ReadFileText(dir + "/machine.hive"), "broken\n");
}

TEST_F(HiveTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      // Each thread uses its own SettingsHive on the same file, and the value names never collide.
      // All 4 × 25 = 100 values must survive.
      SettingsHive h = SettingsHive::User();
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(h.SetDword(kKey, "t" + std::to_string(t) + "_" + std::to_string(i), i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(hive_.ValueNames(kKey).size(), size_t{kThreads * kEach});
}

// Runs `body` in a child process; returns its pid.
template <class F>
pid_t Spawn(F body) {
  // The child runs body and leaves with _exit(0), skipping the parent's atexit handlers and gtest
  // teardown. body may _exit earlier with its own code.
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Returns the exit status, or 128 plus the signal number for a killed child, so SIGKILL gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(HiveTest, ProcessesWritingAtOnceLoseNothingAndReadersSeeWholeFiles) {
  constexpr int kProcs = 6, kEach = 30;
  // Seed is written before any writer starts, so every later read must find it.
  ASSERT_TRUE(hive_.SetString(kKey, "Seed", "present"));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p)
    pids.push_back(Spawn([p] {
      SettingsHive h = SettingsHive::User();
      for (int i = 0; i < kEach; ++i)
        if (!h.SetDword(kKey, "p" + std::to_string(p) + "_" + std::to_string(i), p * 1000 + i)) ::_exit(3);
    }));
  // Meanwhile this process reads: every read sees a whole hive.
  std::vector<int> codes(kProcs, -1);
  // The loop polls the writers with WNOHANG between reads until all have exited, bounded at 100000
  // reads. Every pass checks that the reader saw a complete hive.
  for (int reads = 0, running = kProcs; running > 0 && reads < 100000; ++reads) {
    EXPECT_EQ(hive_.GetString(kKey, "Seed"), "present") << "read " << reads;
    running = 0;
    for (int p = 0; p < kProcs; ++p) {
      int status = 0;
      if (codes[p] < 0 && ::waitpid(pids[p], &status, WNOHANG) == pids[p])
        codes[p] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      running += codes[p] < 0;
    }
  }
  for (int p = 0; p < kProcs; ++p) {
    if (codes[p] < 0) codes[p] = WaitExit(pids[p]);
    EXPECT_EQ(codes[p], 0) << "writer " << p;
  }
  for (int p = 0; p < kProcs; ++p)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(hive_.GetDword(kKey, "p" + std::to_string(p) + "_" + std::to_string(i)), uint32_t(p * 1000 + i));
  // Six writers of 30 values plus Seed make 181 names. No aside file or leftover .tmp file may
  // remain.
  EXPECT_EQ(hive_.ValueNames(kKey).size(), size_t{kProcs * kEach + 1});
  EXPECT_TRUE(AsideFiles(hive_).empty());
  EXPECT_FALSE(fs::exists(hive_.path() + ".tmp"));
}

TEST_F(HiveTest, WriterKilledAtAnyPointLosesOnlyItsOwnChange) {
  constexpr int kRounds = 40;
  // Fixed seed, so the kill delays repeat from run to run.
  std::mt19937 rng(12345);
  int next = 0;  // the first value index the next writer writes
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Each round's writer continues numbering from the number of values already present.
    const int start = next;
    const pid_t pid = Spawn([&] {
      ::close(fds[0]);
      SettingsHive h = SettingsHive::User();
      for (int i = start; i < start + 100000; ++i) {
        // Each value differs in size so the file changes length every time.
        if (!h.SetString(kKey, "v" + std::to_string(i), std::string(1 + i % 37, 'x'))) ::_exit(3);
        // The index is sent only after SetString has returned true, so each number in the pipe is
        // a completed write.
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
    });
    ::close(fds[1]);
    // The writer is killed after a random 0 to 30 ms, at an arbitrary point in a write.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
    ::kill(pid, SIGKILL);
    const int code = WaitExit(pid);
    // The writer must die from the signal; ending on its own with 0, 3 or 4 fails the round.
    ASSERT_EQ(code, 128 + SIGKILL) << "writer ended on its own with " << code;
    // start - 1 means nothing has been confirmed yet.
    int confirmed = start - 1, i;
    while (::read(fds[0], &i, sizeof i) == sizeof i) confirmed = i;
    ::close(fds[0]);

    // The hive parses and holds every confirmed value; the interrupted one
    // may or may not be there; nothing else.
    const auto names = hive_.ValueNames(kKey);
    ASSERT_TRUE(AsideFiles(hive_).empty()) << "round " << round;
    for (int v = 0; v <= confirmed; ++v)
      ASSERT_EQ(hive_.GetString(kKey, "v" + std::to_string(v)), std::string(1 + v % 37, 'x'))
          << "round " << round << " value " << v;
    const size_t n = names.size();
    // Example: with start 10 and the last piped index 14, v0 to v14 must read back. The count is
    // 15, or 16 if the killed write landed before its index was sent.
    ASSERT_TRUE(n == size_t(confirmed + 1) || n == size_t(confirmed + 2))
        << "round " << round << ": " << n << " values, " << confirmed + 1 << " confirmed";
    // n values means v0 to v(n-1) exist, so the next writer starts at v(n).
    next = static_cast<int>(n);
  }
  // A writer after all this works, and cleans what the killed ones left.
  ASSERT_TRUE(hive_.SetDword(kKey, "after", 1));
  // The surviving write leaves no .tmp from the killed writers, and adds exactly one value.
  EXPECT_FALSE(fs::exists(hive_.path() + ".tmp"));
  EXPECT_EQ(hive_.ValueNames(kKey).size(), size_t(next + 1));
}

}  // namespace
}  // namespace cv::platform
