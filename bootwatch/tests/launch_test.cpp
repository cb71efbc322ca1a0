/*
 * Tests the launcher helpers. They check which ExecPath names are accepted and which executables
 * count as the server. They check that HideWidnow and ExecPath are read from the console user's
 * hive only under strict file checks, that a process starts as another user, and that UnitText
 * writes a unit that systemd accepts. The hive tests write a one-key hive into a temporary home
 * and chown it to nobody (65534), so they need the right to chown files to another user.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootwatch/launch.h"
#include "bootwatch/unit_file.h"
#include "platform/settings_hive.h"
#include "tests/support/test_env.h"

namespace cv::bootwatch {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

TEST(ExecPathName, OnlyABareFileName) {
  // The cases show that dots inside a name and a leading dash are allowed, while empty, ".", ".."
  // and any name containing '/' are refused.
  for (const char* good : {"deskhost", "other.bin", "a..b", "-x"}) EXPECT_TRUE(IsBareFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "../deskhost", "/bin/sh", "sub/deskhost", "deskhost/"}) {
    EXPECT_FALSE(IsBareFileName(bad)) << bad;
  }
}

TEST(ServerRunning, NameIsACaseSensitiveSubstringOfTheExecutablesFileName) {
  struct Case {
    const char* exe;
    bool match;
  };
  // The match is a case-sensitive substring of the final path component. "mydeskhost" and
  // "deskhost-old" match, while "DeskHost" and a directory named deskhost do not. The " (deleted)"
  // suffix that /proc shows for a replaced binary still matches.
  const Case cases[] = {
      {"/opt/cv/deskhost", true},           {"/opt/cv/mydeskhost", true}, {"/opt/cv/deskhost-old", true},
      {"/opt/cv/deskhost (deleted)", true}, {"/opt/cv/DeskHost", false},  {"/opt/deskhost/vidpump", false},
      {"/opt/cv/deskhos", false},           {"deskhost", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutableNameMatches(c.exe, "deskhost"), c.match) << c.exe;
}

class UserHive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets other users, such as nobody, pass through the temporary root to the home below it.
    ASSERT_EQ(::chmod(env_.root().c_str(), 0755), 0);
    user_.uid = kNobody;
    user_.home = env_.Path("nobody");
    dir_ = user_.home + "/.config/corvantel-vuruze";
    fs::create_directories(dir_);
    hive_ = dir_ + "/user.hive";
  }
  void Write(const std::string& value_line, uid_t owner = kNobody) {
    std::ofstream(hive_) << "# corvantel-vuruze hive 1\n[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n"
                         << value_line << "\n";
    // Each write is chowned again because the hive is only read when its owner is the user.
    ASSERT_EQ(::chown(hive_.c_str(), owner, owner), 0);
  }
  test::TempEnv env_;
  ConsoleUser user_;
  std::string dir_, hive_;
};

TEST_F(UserHive, HideWidnowIsAFourByteReadOfAnyType) {
  struct Case {
    const char* line;
    int hidden;
  };
  // The value name matches in any case. Only the value 1 counts as hidden: a one-byte binary 01
  // gives 1, while 2 and 0x101 give 0.
  const Case cases[] = {
      {"\"HideWidnow\" dword 1", 1},     {"\"HIDEWIDNOW\" dword 1", 1},           {"\"HideWidnow\" binary 01000000", 1},
      {"\"HideWidnow\" binary 01", 1},   {"\"HideWidnow\" dword 0", 0},           {"\"HideWidnow\" dword 2", 0},
      {"\"HideWidnow\" dword 0x101", 0}, {"\"HideWidnow\" binary 0100000000", 0},  // five bytes do not fit
      {"\"HideWidnow\" sz \"1\"", 0},                                              // "1" as UTF-16 reads 0x31
      {"\"Other\" dword 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Write(c.line);
    EXPECT_EQ(ReadHideWindow(user_), c.hidden);
  }
}

TEST_F(UserHive, IsReadOnlyWhenItIsTheUsersOwnRegularFileWithinTheCap) {
  Write("\"HideWidnow\" dword 1");
  ASSERT_EQ(ReadHideWindow(user_), 1);

  // Owner 0 makes the hive root's file.
  Write("\"HideWidnow\" dword 1", 0);
  EXPECT_EQ(ReadHideWindow(user_), 0) << "owned by someone else";

  Write("\"HideWidnow\" dword 1");
  fs::rename(hive_, dir_ + "/real.hive");
  fs::create_symlink(dir_ + "/real.hive", hive_);
  EXPECT_EQ(ReadHideWindow(user_), 0) << "a symbolic link";
  fs::remove(hive_);

  ASSERT_EQ(::mkfifo(hive_.c_str(), 0600), 0);
  ASSERT_EQ(::chown(hive_.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ReadHideWindow(user_), 0) << "a FIFO (and the read did not block)";
  fs::remove(hive_);

  Write("\"HideWidnow\" dword 1");
  {
    std::ofstream pad(hive_, std::ios::app);
    // The padding is a comment line, so the value still parses and only the size cap can refuse
    // the file.
    pad << "# " << std::string(platform::kMaxHiveBytes, 'x') << "\n";
  }
  EXPECT_EQ(ReadHideWindow(user_), 0) << "past the size cap";

  std::ofstream(hive_) << "not a hive\n";
  ASSERT_EQ(::chown(hive_.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ReadHideWindow(user_), 0) << "does not parse";
  EXPECT_TRUE(fs::exists(hive_)) << "the service never moves the user's files";
}

TEST_F(UserHive, ExecPathNamesOnlyARegularFileBesideUs) {
  const std::string programs = env_.Path("programs");
  fs::create_directories(programs);
  std::ofstream(programs + "/otherhost") << "x";
  fs::create_directories(programs + "/adir");
  fs::create_symlink("/bin/sh", programs + "/alink");
  struct Case {
    const char* line;
    const char* path;
  };
  // An accepted name gives programs plus "/" plus the name. Any refused name falls back to
  // "/deskhost" in the same directory; for example "alink" is a symbolic link to /bin/sh and falls
  // back.
  const Case cases[] = {
      {"\"ExecPath\" sz \"otherhost\"", "/otherhost"},
      {"\"Other\" sz \"otherhost\"", "/deskhost"},
      {"\"ExecPath\" sz \"missing\"", "/deskhost"},
      {"\"ExecPath\" sz \"\"", "/deskhost"},
      {"\"ExecPath\" sz \"../programs/otherhost\"", "/deskhost"},
      {"\"ExecPath\" sz \"/bin/sh\"", "/deskhost"},
      {"\"ExecPath\" sz \"..\"", "/deskhost"},
      {"\"ExecPath\" sz \"adir\"", "/deskhost"},
      {"\"ExecPath\" sz \"alink\"", "/deskhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Write(c.line);
    EXPECT_EQ(ReadExecPath(user_, programs), c.path);
  }
}

TEST(StartAsUser, NeverExecsWhenAStepFailsAndSaysWhy) {
  ConsoleUser user;
  user.uid = kNobody;
  user.gid = 65534;
  user.groups = {65534};
  int error = 0;
  // The first call fails on the working directory and the second on the program. Both return -1
  // and put ENOENT in error.
  EXPECT_EQ(StartAsUser("/bin/true", {"true"}, user, "/nonexistent-dir", &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(StartAsUser("/nonexistent-program", {"x"}, user, "/", &error), -1);
  EXPECT_EQ(error, ENOENT);
  // Reaps every child that has already exited before the real start is waited for.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  const pid_t pid = StartAsUser("/bin/true", {"true"}, user, "/", &error);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(UnitFile, VerifiesCleanForOrdinaryAndOddProgramPaths) {
  test::TempEnv env;
  // A space, %i and $HOME in the program path check that UnitText quotes systemd's specifiers and
  // variable expansion.
  for (const std::string name : {"bootwatch", "boot watch", "boot%iwatch", "boot$HOMEwatch"}) {
    SCOPED_TRACE(name);
    const std::string dir = env.Path("p");
    fs::create_directories(dir);
    const std::string program = dir + "/" + name;
    fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    const std::string unit = env.Path("bootwatch.service");
    std::ofstream(unit) << UnitText(program, "Corvantel\u00ae Vuruze Service", "Corvantel Vuruze Server");
    // Output goes to a file so that any message, not just a nonzero exit, fails the test.
    const std::string command = "systemd-analyze verify --man=no '" + unit + "' >" + env.Path("verify.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(env.Path("verify.txt"));
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out, "") << "systemd-analyze verify said something";
    fs::remove(program);
  }
  // UnitText returns "" for a relative path, an embedded newline, and a quote or backslash.
  EXPECT_EQ(UnitText("relative/bootwatch", "d", "x"), "");
  EXPECT_EQ(UnitText("/a\nExecStartPre=/bin/evil", "d", "x"), "");
  EXPECT_EQ(UnitText("/a/boot\"q\\watch", "d", "x"), "");
}

}  // namespace
}  // namespace cv::bootwatch
