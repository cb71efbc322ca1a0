// The diagnostic dump: event records from journal files made by the test
// (limit, order, message forms, bytes of the file), the inventory of this
// machine, and the parsers behind the inventory.
#include "deskhost/server/diagnostic_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/system_inventory.h"
#include "tests/support/journal_files.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

namespace fs = std::filesystem;

// The file's text after its byte-order mark, as UTF-8; "<no BOM>" without one.
std::string ReadUtf16File(const std::string& path) {
  // The whole file is read as raw bytes, and it must begin with the little-endian byte-order mark
  // FF FE. Otherwise the sentinel "<no BOM>" is returned, so a comparison against expected text
  // fails visibly instead of matching garbage.
  const std::string bytes = cv::test::ReadFileText(path);
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xFF\xFE") return "<no BOM>";
  std::string out;
  // Code units are read as little-endian byte pairs starting after the mark. A trailing odd byte
  // is never read, because the loop needs both bytes of a unit.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // A high surrogate is joined with the next unit into one code point. For D83D followed by
    // DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra `i += 2` then skips the low unit.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // The code point is re-encoded as UTF-8 by range. For example, U+00EF becomes 0xC0|(0xEF>>6) =
    // C3 and 0x80|(0xEF&0x3F) = AF, which is how the test's "\xC3\xAF" comes back out.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one byte past each hit, so overlapping occurrences are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Bare LF, bare CR and unterminated last lines are all rejected. Text passes only if every '\n'
// follows a '\r', every '\r' precedes a '\n', and non-empty text ends in '\n'. Empty text passes.
bool EveryLineEndsInCrLf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return text.empty() || text.back() == '\n';
}

// Journal timestamps are in microseconds. Entries below sit at whole seconds after this base, so
// entry i prints as 22:13:20 plus i seconds.
constexpr uint64_t kBaseUsec = 1700000000ull * 1000000;  // 2023-11-14 22:13:20 UTC

class DiagnosticDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dump formats local dates and times, so fixing TZ to UTC lets the expected strings be
    // literal. `tzset` makes the C library re-read TZ.
    env_.Set("TZ", "UTC");
    ::tzset();
    // The dumps write into the platform state directory, and every expected path is built from it.
    auto dir = platform::StateDir();
    ASSERT_TRUE(dir);
    state_dir_ = *dir;
  }
  void TearDown() override { ::tzset(); }

  // Joins a file name onto the state directory, which is where DumpEventLog and DumpSystemInfo put
  // their output.
  std::string StateFile(const std::string& name) const { return state_dir_ + "/" + name; }

  test::TempEnv env_;
  std::string state_dir_;
};

// 3005 entries are written and only the newest 3000 are kept. That drops records 1 to 5, so record
// 6 must be the last one in the file.
TEST_F(DiagnosticDumpTest, JournalDumpKeepsTheNewest3000RecordsWithTheirMessageForms) {
  if (test::JournalRemoteDir().empty()) GTEST_SKIP() << "systemd-journal-remote is not installed";
  std::vector<test::TestJournalEntry> entries;
  for (int i = 1; i <= 3002; ++i)
    entries.push_back(
        {kBaseUsec + i * 1000000ull, {{"MESSAGE", "entry " + std::to_string(i)}, {"SYSLOG_IDENTIFIER", "tst"}}});
  // A message with mixed line ends and trailing blank lines. The expected output has CRLF
  // throughout and keeps only one empty line ending the record.
  entries.push_back(
      {kBaseUsec + 3003000000ull, {{"MESSAGE", "line one\nline two\r\n\r\n"}, {"SYSLOG_IDENTIFIER", "multi"}}});
  // This entry has no MESSAGE and no SYSLOG_IDENTIFIER. The source name falls back to _COMM and
  // the message prints as "Message = [Empty]".
  entries.push_back({kBaseUsec + 3004000000ull, {{"_COMM", "daemon"}}});
  // Valid two-, three- and four-byte UTF-8 followed by a lone 0xFF byte. The expected output shows
  // that byte replaced by U+FFFD (EF BF BD).
  entries.push_back({kBaseUsec + 3005000000ull,
                     {{"MESSAGE", "na\xC3\xAFve \xE2\x98\x83 \xF0\x9F\x98\x80 \xFF"}, {"SYSLOG_IDENTIFIER", "tst"}}});
  const std::string dir = env_.Path("journal");
  // MakeJournal reports failure as a non-empty message, so an empty string means the journal was
  // written.
  ASSERT_EQ(test::MakeJournal(dir, entries), "");

  ASSERT_EQ(DumpEventLog(platform::JournalSource{platform::JournalSource::Kind::kDirectory, dir}, "Application.txt"),
            0);
  const std::string path = StateFile("Application.txt");
  const std::string bytes = cv::test::ReadFileText(path);
  ASSERT_GE(bytes.size(), 4u);
  // The BOM followed by 'R' as a UTF-16LE unit ('R', 0) proves the first record starts right after
  // the mark.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFER\0", 4));
  const std::string text = ReadUtf16File(path);
  EXPECT_TRUE(EveryLineEndsInCrLf(text));

  // Newest first: entry 3005 (23:03:25), then 3004, 3003 ...
  const std::string newest =
      "RecordNumber = 3005\r\nDate = 2023/11/14\r\nTime = 23:03:25\r\nSourceName = tst\r\n"
      "Message:\r\nna\xC3\xAFve \xE2\x98\x83 \xF0\x9F\x98\x80 \xEF\xBF\xBD\r\n\r\n"
      "RecordNumber = 3004\r\nDate = 2023/11/14\r\nTime = 23:03:24\r\nSourceName = daemon\r\n"
      "Message = [Empty]\r\n\r\n"
      "RecordNumber = 3003\r\nDate = 2023/11/14\r\nTime = 23:03:23\r\nSourceName = multi\r\n"
      "Message:\r\nline one\r\nline two\r\n\r\n"
      "RecordNumber = 3002\r\n";
  // Entry 3005 is 3005 s (50 min 5 s) after 22:13:20, which gives 23:03:25.
  EXPECT_EQ(text.substr(0, newest.size()), newest);
  EXPECT_EQ(Count(text, "RecordNumber = "), 3000u);
  const std::string oldest =
      "RecordNumber = 6\r\nDate = 2023/11/14\r\nTime = 22:13:26\r\nSourceName = tst\r\n"
      "Message:\r\nentry 6\r\n\r\n";
  ASSERT_GE(text.size(), oldest.size());
  // Record 6 is 22:13:20 + 6 s. The file must end with its empty line, with nothing after it.
  EXPECT_EQ(text.substr(text.size() - oldest.size()), oldest);

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared, and the dump must be readable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Embedded NULs cut both fields: "before\0after\n" prints as "before" and "src\0x" as "src". The
// record still gets its closing empty line.
TEST_F(DiagnosticDumpTest, TextEndsAtANulAndTheRecordStillEndsInItsEmptyLine) {
  if (test::JournalRemoteDir().empty()) GTEST_SKIP() << "systemd-journal-remote is not installed";
  const std::string dir = env_.Path("journal");
  ASSERT_EQ(
      test::MakeJournal(
          dir, {{kBaseUsec,
                 {{"MESSAGE", std::string("before\0after\n", 13)}, {"SYSLOG_IDENTIFIER", std::string("src\0x", 5)}}}}),
      "");
  ASSERT_EQ(DumpEventLog(platform::JournalSource{platform::JournalSource::Kind::kDirectory, dir}, "System.txt"), 0);
  EXPECT_EQ(ReadUtf16File(StateFile("System.txt")),
            "RecordNumber = 1\r\nDate = 2023/11/14\r\nTime = 22:13:20\r\nSourceName = src\r\n"
            "Message:\r\nbefore\r\n\r\n");
}

TEST_F(DiagnosticDumpTest, AnExistingFileIsReplacedAndMadePrivate) {
  const std::string path = StateFile("System.txt");
  { std::ofstream(path) << "an older dump that was much longer than an empty one"; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(
      DumpEventLog(platform::JournalSource{platform::JournalSource::Kind::kDirectory, env_.Path("none")}, "System.txt"),
      0);
  // The BOM alone means the file was rewritten from scratch even though no record was found.
  EXPECT_EQ(cv::test::ReadFileText(path), "\xFF\xFE");  // a missing journal is a log without records
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DiagnosticDumpTest, TheMachinesOwnLogsAreDumped) {
  // Only the form and the 3000-record limit are checked, because this machine's real log contents
  // are unknown.
  EXPECT_EQ(DumpEventLog("Application", "Application.txt"), 0);
  EXPECT_EQ(DumpEventLog("System", "System.txt"), 0);
  for (const char* name : {"Application.txt", "System.txt"}) {
    const std::string text = ReadUtf16File(StateFile(name));
    EXPECT_NE(text, "<no BOM>") << name;
    EXPECT_TRUE(EveryLineEndsInCrLf(text)) << name;
    EXPECT_LE(Count(text, "RecordNumber = "), 3000u);
  }
}

TEST_F(DiagnosticDumpTest, FailuresWriteNothing) {
  // An unsupported log name returns -1 and must not leave a file behind.
  EXPECT_EQ(DumpEventLog("Security", "Security.txt"), -1);
  EXPECT_FALSE(fs::exists(StateFile("Security.txt")));
  // A directory occupying the target path makes the write fail. A name containing ".." is refused
  // as well.
  fs::create_directory(StateFile("System.txt"));  // cannot be created as a file
  EXPECT_EQ(DumpEventLog("System", "System.txt"), -1);
  EXPECT_EQ(DumpEventLog("System", "../System.txt"), -1);
  Utf16TextFile file;
  EXPECT_EQ(WriteEventRecord(nullptr, file), -1);
}

TEST_F(DiagnosticDumpTest, DateAndTimeLayouts) {
  std::string date = "-", time = "-";
  // The layout is yyyymmddHHMMSS.ffffff followed by a signed offset. A string shorter than that
  // returns false and leaves the outputs as they were, which is why date still holds the earlier
  // value.
  EXPECT_TRUE(FormatWmiDateTime("20231114221320.000000+000", &date, &time));
  EXPECT_EQ(date, "2023/11/14");
  EXPECT_EQ(time, "22:13:20");
  EXPECT_FALSE(FormatWmiDateTime("2023111422132", &date, &time));
  EXPECT_EQ(date, "2023/11/14");
  // The microsecond remainder 123456 becomes the six-digit fraction.
  EXPECT_EQ(WmiDateTimeFromRealtime(kBaseUsec + 123456), "20231114221320.123456+000");
  // POSIX "UTC-2" means two hours east of UTC. Local time is therefore 00:13:20 the next day, and
  // the offset is written as +120 minutes.
  env_.Set("TZ", "UTC-2");
  ::tzset();
  EXPECT_EQ(WmiDateTimeFromRealtime(kBaseUsec), "20231115001320.000000+120");
}

TEST_F(DiagnosticDumpTest, InventoryStartsWithTheSystemsNameAndListsThisMachine) {
  ASSERT_EQ(DumpSystemInfo(), 0);
  const std::string text = ReadUtf16File(StateFile("WinInfo.txt"));
  EXPECT_TRUE(EveryLineEndsInCrLf(text));
  // os-release's PRETTY_NAME, read here without the dump's parser.
  std::string pretty;
  // The expected name is computed independently from os-release, so a bug in the dump's own parser
  // cannot hide itself.
  std::ifstream os_release(fs::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release");
  for (std::string line; std::getline(os_release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = line.substr(12);
  }
  // Only a surrounding pair of double quotes is stripped here. Escapes are not undone, so a pretty
  // name containing them would not match.
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  ASSERT_FALSE(pretty.empty());
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Windows : " + pretty);
  EXPECT_GE(Count(text, "\r\nName : "), 1u);
  EXPECT_GE(Count(text, " bytes\r\n"), 1u);
  // Exactly one dpkg line means this test needs a machine where dpkg is installed.
  EXPECT_EQ(Count(text, "\r\nApp : dpkg "), 1u);
  struct stat st;
  ASSERT_EQ(::stat(StateFile("WinInfo.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(InventoryParsersTest, OsReleasePrettyName) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted \\ text'\n", "Single quoted \\ text"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"", "Say \"hi\" $HOME"},
      {"# PRETTY_NAME=\"commented\"\nPRETTY_NAME=Plain\n", "Plain"},
      {"NAME=Nothing\n", "Linux"},
  };
  // The cases cover double quotes with backslash escapes undone, single quotes kept literal,
  // commented lines skipped, and "Linux" when there is no PRETTY_NAME.
  for (const Case& c : cases) EXPECT_EQ(platform::ParseOsReleasePrettyName(c.text), c.name) << c.text;
}

TEST(InventoryParsersTest, OneProcessorNamePerPackage) {
  const std::string two_packages =
      "processor\t: 0\nmodel name\t: CPU A\nphysical id\t: 0\n\n"
      "processor\t: 1\nmodel name\t: CPU A\nphysical id\t: 0\n\n"
      "processor\t: 2\nmodel name\t: CPU B\nphysical id\t: 1\n\n";
  // Processors sharing a physical id yield one name. Without any ids, each processor block yields
  // its own name, and blocks without a model name yield none.
  EXPECT_EQ(platform::ParseCpuInfoModelNames(two_packages), (std::vector<std::string>{"CPU A", "CPU B"}));
  const std::string no_package_ids = "processor : 0\nmodel name : X\n\nprocessor : 1\nmodel name : X\n";
  EXPECT_EQ(platform::ParseCpuInfoModelNames(no_package_ids), (std::vector<std::string>{"X", "X"}));
  EXPECT_TRUE(platform::ParseCpuInfoModelNames("processor : 0\nBogoMIPS : 2.0\n").empty());
}

TEST(InventoryParsersTest, MemorySizes) {
  // MemTotal is given in kB and converted at 1024 bytes each. Without that line the result is
  // empty.
  EXPECT_EQ(platform::ParseMemTotalBytes("MemTotal:       16318412 kB\nMemFree: 1 kB\n"), 16318412ull * 1024);
  EXPECT_FALSE(platform::ParseMemTotalBytes("MemFree: 1 kB\n"));

  // DMI type 17: Size word at 0x0C, Extended Size at 0x1C.
  auto device = [](uint16_t size, uint32_t extended, uint8_t length = 0x28) {
    // Builds a zeroed type 17 structure of the given length. The extended size is written only
    // when the structure is long enough to hold it.
    std::vector<uint8_t> raw(length, 0);
    raw[0] = 17;
    raw[1] = length;
    raw[0x0C] = size & 0xFF;
    raw[0x0D] = size >> 8;
    if (length >= 0x20) {
      for (int i = 0; i < 4; ++i) raw[0x1C + i] = (extended >> (8 * i)) & 0xFF;
    }
    return raw;
  };
  constexpr uint64_t kMiB = 1024 * 1024;
  // Without flags, the size word counts MiB, so 8192 gives 8 GiB.
  EXPECT_EQ(platform::ParseDmiMemoryDeviceBytes(device(8192, 0)), 8192 * kMiB);
  // Bit 15 switches the unit to KiB, so 0x8000|512 gives 512 KiB.
  EXPECT_EQ(platform::ParseDmiMemoryDeviceBytes(device(0x8000 | 512, 0)), 512u * 1024);
  // 0x7FFF defers to the 32-bit extended size in MiB. A structure of length 0x1C ends before that
  // field, so no size results.
  EXPECT_EQ(platform::ParseDmiMemoryDeviceBytes(device(0x7FFF, 65536)), 65536 * kMiB);
  EXPECT_FALSE(platform::ParseDmiMemoryDeviceBytes(device(0x7FFF, 65536, 0x1C)));
  EXPECT_FALSE(platform::ParseDmiMemoryDeviceBytes(device(0, 0)));       // empty slot
  EXPECT_FALSE(platform::ParseDmiMemoryDeviceBytes(device(0xFFFF, 0)));  // unknown
  auto wrong_type = device(1024, 0);
  wrong_type[0] = 16;
  EXPECT_FALSE(platform::ParseDmiMemoryDeviceBytes(wrong_type));
  // Thirteen bytes end before the size word's high byte at 0x0D, so the data is too short to
  // parse.
  EXPECT_FALSE(platform::ParseDmiMemoryDeviceBytes(std::vector<uint8_t>(0x0D, 17)));
}

TEST(InventoryParsersTest, InstalledPackagesOnly) {
  const std::string status =
      "Package: dpkg\nStatus: install ok installed\nVersion: 1.21.22\nDescription: tool\n more text\n\n"
      "Package: gone\nStatus: deinstall ok config-files\nVersion: 1.0\n\n"
      "Package: noversion\nStatus: hold ok installed\n\n"
      "Package: half\nStatus: install ok half-installed\nVersion: 2\n";
  // Only entries whose Status ends in "installed" are kept, hold included; half-installed and
  // config-files are dropped. A missing Version yields an empty optional, and description
  // continuation lines are ignored.
  const auto packages = platform::ParseDpkgStatus(status);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "dpkg");
  EXPECT_EQ(packages[0].version, "1.21.22");
  EXPECT_EQ(packages[1].name, "noversion");
  EXPECT_FALSE(packages[1].version);
}

}  // namespace
}  // namespace cv::deskhost
