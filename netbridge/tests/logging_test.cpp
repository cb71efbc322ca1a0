// The log's line layout and level, and the INI reading behind logging.ini.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "netbridge/base/ini_file.h"
#include "netbridge/base/logging.h"
#include "tests/support/test_env.h"

namespace talk_base {
namespace {

// The file written below puts a `level` under `[other]` before `[LOG]`, pads ` Level = 2` with
// spaces, and gives values with trailing junk, no digits and a sign. The expected values show that
// section and key names match without regard to case and that the spaces around key and value are
// dropped. "4x" reads as 4 and "abc" as 0, not as the default. A missing key or section gives the
// default 77, and the same key under another section stays apart.
TEST(IniFileTest, ValuesAreFoundWithoutRegardToCase) {
  cv::test::TempEnv env;
  const std::string path = env.Path("logging.ini");
  std::ofstream(path) << "; comment\n[other]\nlevel=1\n[LOG]\n Level = 2\nlogcontext=4x\nloghreads=abc\n"
                         "logtimestamps=-3\n";
  struct Case {
    const char* section;
    const char* key;
    int expected;
  } cases[] = {
      {"log", "level", 2},          {"Log", "LEVEL", 2},    {"log", "logcontext", 4},   {"log", "loghreads", 0},
      {"log", "logtimestamps", -3}, {"log", "missing", 77}, {"nosection", "level", 77}, {"other", "level", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(GetIniInt(path, c.section, c.key, 77), c.expected);
  }
  // A file that does not exist also gives the default.
  EXPECT_EQ(GetIniInt(env.Path("none.ini"), "log", "level", 5), 5);
}

TEST(LoggingTest, LinesReachTheFileFromItsLevelWithTheirPrefixes) {
  cv::test::TempEnv env;
  const std::string path = env.Path("out.log");
  FILE* f = std::fopen(path.c_str(), "w+");
  ASSERT_TRUE(f);
  // With context at LS_WARNING, the expectations show the file and line prefix on the LS_ERROR
  // line but not on the LS_INFO one.
  LogMessage::LogContext(LS_WARNING);
  LogMessage::LogThreads(false);
  LogMessage::LogTimestamps(false);
  // LS_INFO is the stream's lowest level, so the LS_VERBOSE line below is not written.
  LogMessage::LogToStream(f, LS_INFO);
  LOG(LS_VERBOSE) << "hidden";
  LOG(LS_INFO) << "plain " << 42;
  LOG(LS_ERROR) << "with context";
  LogMessage::LogTimestamps(true);
  LogMessage::LogThreads(true);
  LOG(LS_INFO) << "stamped";
  // Detaching with a null stream and LS_NONE keeps "after detach" out of the file, which the check
  // for a fourth line confirms.
  LogMessage::LogToStream(nullptr, LS_NONE);
  LOG(LS_ERROR) << "after detach";
  std::fclose(f);
  // These settings are static and outlive the test, so they are put back for later tests.
  LogMessage::LogTimestamps(false);
  LogMessage::LogThreads(false);

  std::istringstream lines(cv::test::ReadFileText(path));
  std::string l1, l2, l3, l4;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  EXPECT_FALSE(std::getline(lines, l4));
  EXPECT_EQ(l1, "plain 42");
  EXPECT_EQ(l2.rfind("Error(logging_test.cpp:", 0), 0u) << l2;
  EXPECT_NE(l2.find("): with context"), std::string::npos) << l2;
  // "[sss:mmm] [tid] stamped"
  EXPECT_EQ(l3[0], '[');
  // The three-digit seconds field puts the colon at index 4, as in "[sss:mmm]".
  EXPECT_EQ(l3[4], ':');
  EXPECT_NE(l3.find("] stamped"), std::string::npos) << l3;
}

}  // namespace
}  // namespace talk_base
