// cvmsgbox, the helper that shows audpump's boxes: on a real (virtual)
// display, recorded to a file for tests, and gone with its program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "audpump/tests/program_session.h"
#include "platform/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

namespace cv::audpump::test {
namespace {

using ::cv::test::ReadFileText;

// True once a window titled exactly `title` exists on the display.
bool WaitForWindow(const std::string& title, int timeout_ms) {
  // The title is anchored with ^ and $, so a window whose name only contains it does not count;
  // xdotool exits with 0 only when its search finds a match.
  const std::string dir = cv::test::FindOnPath("xdotool");
  const long long deadline = NowMs() + timeout_ms;
  while (NowMs() < deadline) {
    auto search = platform::ChildProcess::Spawn("xdotool", {"search", "--name", "^" + title + "$"}, dir);
    // A failed spawn, a nonzero exit or no exit within 5 s all count as not found yet, and the
    // search is retried every 200 ms until the deadline.
    if (search && search->Wait(5000) == std::optional<int>(0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// A process that has ended (or is a zombie waiting for its parent).
bool Ended(pid_t pid) {
  // An empty read means /proc has no entry for the pid, so the process is gone and reaped. The
  // state letter sits two characters after the last ')' of the command name, so rfind is used in
  // case the name itself holds a ')'. For example, in "4321 (cvmsgbox) Z 1 ...", paren + 2 points
  // at 'Z'.
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

TEST(MessageBoxHelperTest, RecordsTheBoxesWhenAsked) {
  cv::test::TempEnv env;
  const std::string file = env.Path("boxes.txt");
  env.Set("CV_MSGBOX_RECORD", file);
  // Each recorded box is caption, newline, text, newline, form feed, newline. The text's blank
  // line is kept as is, and ä is written as its UTF-8 bytes C3 A4.
  for (const char* text : {"first\n\nbox", "zweite Box mit Umlaut ä"}) {
    auto box = platform::ChildProcess::Spawn("cvmsgbox", {"Corvantel Vuruze", text}, BinDir());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Wait(5000), std::optional<int>(0));
  }
  EXPECT_EQ(ReadFileText(file),
            "Corvantel Vuruze\nfirst\n\nbox\n\f\nCorvantel Vuruze\nzweite Box mit Umlaut \xC3\xA4\n\f\n");
}

TEST(MessageBoxHelperTest, WithoutADisplayThereIsNoBox) {
  cv::test::TempEnv env;
  // With neither a record file nor a display there is nothing to show on, and cvmsgbox is expected
  // to exit with 1.
  env.Set("CV_MSGBOX_RECORD", std::nullopt);
  env.Set("DISPLAY", std::nullopt);
  auto box = platform::ChildProcess::Spawn("cvmsgbox", {"Corvantel Vuruze", "text"}, BinDir());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Wait(5000), std::optional<int>(1));
}

class MessageBoxDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT here stops the test before it runs if Xvfb failed to start. Recording is unset so
    // the box is really drawn on that display.
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    env_.Set("DISPLAY", xvfb_.display());
    env_.Set("CV_MSGBOX_RECORD", std::nullopt);
  }
  cv::test::TempEnv env_;
  cv::test::XvfbServer xvfb_;
};

TEST_F(MessageBoxDisplayTest, ShowsTheBoxUntilItIsClosed) {
  auto box = platform::ChildProcess::Spawn("cvmsgbox", {"Corvantel Vuruze", "-style fusion"}, BinDir());
  ASSERT_TRUE(box);
  EXPECT_TRUE(WaitForWindow("Corvantel Vuruze", 15000));
  // Poll returning false means the box is still running, so it is ended with Terminate and a 2 s
  // limit.
  EXPECT_FALSE(box->Poll());  // waits for the user
  box->Terminate(2000);
}

TEST_F(MessageBoxDisplayTest, BoxGoesWhenItsProgramEnds) {
  // The box's program: a shell that opens it and ends.
  const std::string pid_file = env_.Path("box.pid");
  // Inside sh -c, $0 is the cvmsgbox path and $1 is the pid file. The shell starts the box in the
  // background, writes its pid, sleeps 3 s and exits with 0, leaving the box without its parent
  // program.
  auto program = platform::ChildProcess::Spawn(
      "sh", {"-c", "\"$0\" 'Corvantel Vuruze' text & echo $! > \"$1\"; sleep 3", BinDir() + "/cvmsgbox", pid_file},
      cv::test::FindOnPath("sh"));
  ASSERT_TRUE(program);
  EXPECT_TRUE(WaitForWindow("Corvantel Vuruze", 15000));
  EXPECT_EQ(program->Wait(10000), std::optional<int>(0));
  // atoi yields 0 for an empty or unreadable file, which the ASSERT_GT below catches.
  const pid_t box = static_cast<pid_t>(std::atoi(ReadFileText(pid_file).c_str()));
  ASSERT_GT(box, 0);
  const long long deadline = NowMs() + 5000;
  while (!Ended(box) && NowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Ended(box));
  // The box is killed only when it outlived the 5 s wait, so it is not left running after the
  // test.
  if (!Ended(box)) kill(box, SIGKILL);
}

}  // namespace
}  // namespace cv::audpump::test
