#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"
#include "tests/support/xvfb_server.h"

namespace cv::test {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

TEST(TempEnvTest, PointsUserPlacesIntoTempTreeAndRestoresThem) {
  const char* kVars[] = {
      "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "CV_MACHINE_HIVE", "CV_SUPPORT_TEST_EXTRA"};
  std::string before[std::size(kVars)];
  for (size_t i = 0; i < std::size(kVars); ++i) before[i] = Env(kVars[i]);
  std::string root;
  {
    TempEnv env;
    root = env.root();
    EXPECT_EQ(Env("HOME"), env.home());
    EXPECT_EQ(Env("XDG_CONFIG_HOME"), env.config_home());
    EXPECT_EQ(Env("XDG_STATE_HOME"), env.state_home());
    EXPECT_EQ(Env("XDG_RUNTIME_DIR"), env.runtime_dir());
    EXPECT_EQ(Env("CV_MACHINE_HIVE"), env.machine_hive());
    struct stat st {};
    ASSERT_EQ(lstat(env.runtime_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    env.Set("CV_SUPPORT_TEST_EXTRA", "x");
    env.Set("CV_SUPPORT_TEST_EXTRA", "y");  // the first old value is kept
    EXPECT_EQ(Env("CV_SUPPORT_TEST_EXTRA"), "y");
    // A read-only directory left behind does not stop the clean-up.
    std::filesystem::create_directories(env.Path("a/b"));
    chmod(env.Path("a").c_str(), 0500);
  }
  for (size_t i = 0; i < std::size(kVars); ++i) EXPECT_EQ(Env(kVars[i]), before[i]) << kVars[i];
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(BinPathTest, UsesBinDir) {
  TempEnv env;
  env.Set("CV_BIN_DIR", "/some/bin");
  EXPECT_EQ(BinPath("vidpump"), "/some/bin/vidpump");
  env.Set("CV_BIN_DIR", std::nullopt);
  EXPECT_TRUE(BinPath("vidpump").ends_with("/../bin/vidpump")) << BinPath("vidpump");
}

TEST(XvfbServerTest, TwoServersGetOwnDisplaysAndStopCleanly) {
  XvfbServer a;
  XvfbOptions small;
  small.width = 640;
  small.height = 480;
  XvfbServer b(small);
  ASSERT_TRUE(a.started()) << a.error();
  ASSERT_TRUE(b.started()) << b.error();
  EXPECT_NE(a.display(), b.display());
  EXPECT_EQ(a.display(), ":" + std::to_string(a.display_number()));
  std::string cmd = "xdpyinfo -display " + b.display() + " | grep -q 'dimensions: *640x480'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  pid_t pid = a.pid();
  std::string sock = "/tmp/.X11-unix/X" + std::to_string(a.display_number());
  struct stat before {};
  ASSERT_EQ(stat(sock.c_str(), &before), 0) << sock;
  a.Stop();
  EXPECT_FALSE(a.started());
  EXPECT_NE(kill(pid, 0), 0);  // reaped: no such process (or another's)
  // A server started meanwhile by another suite may take the freed number at
  // once; only our own socket must be gone. The file system hands a freed
  // inode number straight to the next file, so the change time tells them apart.
  struct stat after {};
  if (stat(sock.c_str(), &after) == 0) {
    const bool same_file = after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    EXPECT_FALSE(same_file) << sock << " outlived its server";
  }
}

TEST(XvfbServerTest, BadArgumentsReportFailureWithOutput) {
  XvfbOptions bad;
  bad.extra_args = {"-no-such-option"};
  bad.start_timeout_ms = 5000;
  XvfbServer x(bad);
  EXPECT_FALSE(x.started());
  EXPECT_NE(x.error().find("no-such-option"), std::string::npos) << x.error();
}

// Reserved ports stay out of the kernel's ephemeral range, never repeat
// within a run, and are free when handed out.
TEST(ReservePortTest, BlocksAreFreeDistinctAndBelowTheEphemeralRange) {
  std::vector<uint16_t> bases;
  for (int i = 0; i < 20; ++i) {
    const uint16_t base = ReservePortBlock(4);
    for (uint16_t p = base; p < base + 4; ++p) {
      EXPECT_TRUE(platform::Socket::Listen("127.0.0.1", p).ok()) << p;
      EXPECT_TRUE(p < 16784 || p > 16785) << p;
    }
    EXPECT_LT(base + 3, 32768);
    for (uint16_t other : bases) EXPECT_TRUE(base + 4 <= other || other + 4 <= base) << base << " " << other;
    bases.push_back(base);
  }
  auto ephemeral = platform::Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(ephemeral.ok());
  EXPECT_GE(ephemeral->LocalPort(), 32000);
}

TEST(ReservePortTest, BlockTakenByAnotherListenerIsSkipped) {
  const uint16_t first = ReservePortBlock(2);
  // Hold the next ports the counter will hand out, then ask again.
  std::vector<platform::Socket> held;
  for (uint16_t p = first + 2; p < first + 6; ++p) {
    if (auto s = platform::Socket::Listen("0.0.0.0", p)) held.push_back(std::move(*s));
  }
  const uint16_t next = ReservePortBlock(2);
  EXPECT_TRUE(next + 2 <= first + 2 || next >= first + 6) << first << " " << next;
  EXPECT_TRUE(platform::Socket::Listen("0.0.0.0", next).ok());
}

}  // namespace
}  // namespace cv::test
