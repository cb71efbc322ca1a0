// bootwatch's console options against an install root: nothing on the
// system changes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/test_env.h"

namespace cv::bootwatch {
namespace {

namespace fs = std::filesystem;

struct Output {
  std::string text;
  int code = -1;
};

class Options : public ::testing::Test {
 protected:
  Output Run(const std::string& args, bool with_root = true) {
    const std::string command = (with_root ? "BOOTWATCH_ROOT='" + env_.root() + "' " : std::string()) +
                                "NOTIFY_SOCKET= '" + test::BinPath("bootwatch") + "' " + args + " 2>" +
                                env_.Path("stderr.txt");
    Output out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    const int status = ::pclose(p);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  std::string Unit() const { return env_.root() + "/etc/systemd/system/bootwatch.service"; }
  std::string Wants() const {
    return env_.root() + "/etc/systemd/system/multi-user.target.wants/bootwatch.service";
  }
  test::TempEnv env_;
};

// 1066 seen as 8 bits.
constexpr int kExit1066 = 1066 & 0xff;

TEST_F(Options, InstallWritesAVerifiedUnitAndEnablesIt) {
  const Output first = Run("-i");
  EXPECT_EQ(first.text, "bootwatch installed\n");
  EXPECT_EQ(first.code, kExit1066);
  ASSERT_TRUE(fs::exists(Unit()));
  EXPECT_TRUE(fs::is_symlink(Wants())) << "enabled";
  EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  std::ifstream in(Unit());
  const std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line : std::vector<std::string>{"Type=notify", "KillMode=process", "TimeoutStopSec=180",
                                 "ExecStart=\"" + fs::canonical(test::BinPath("bootwatch")).string() + "\"",
                                 "Description=Corvantel\u00ae Vuruze Service", "WantedBy=multi-user.target"}) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
  }
  const std::string verify = "systemd-analyze verify --man=no '" + Unit() + "' 2>&1";
  FILE* p = ::popen(verify.c_str(), "r");
  char buf[4096];
  std::string said;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(said, "");

  EXPECT_EQ(Run("-i").text, "bootwatch is already installed\n");
  EXPECT_EQ(Run("-I").text, "bootwatch is already installed\n") << "options ignore letter case";
}

TEST_F(Options, RemoveDisablesAndDeletesTheUnit) {
  EXPECT_EQ(Run("-u").text, "bootwatch is not installed\n");
  ASSERT_EQ(Run("-i").text, "bootwatch installed\n");
  const Output removed = Run("-U");
  EXPECT_EQ(removed.text, "bootwatch removed. (You must delete the file (" +
                              fs::canonical(test::BinPath("bootwatch")).string() + ") yourself.)\n");
  EXPECT_EQ(removed.code, kExit1066);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Wants())));
  EXPECT_EQ(Run("-u").text, "bootwatch is not installed\n");
}

TEST_F(Options, StartAndStopNeedAnInstalledUnitAndARunningServiceManager) {
  // Not installed: nothing is asked of systemctl.
  for (const char* option : {"-x", "-r", "-X", "-R"}) {
    const Output out = Run(option);
    EXPECT_EQ(out.text, "bootwatch is not installed\n") << option;
    EXPECT_EQ(out.code, kExit1066);
  }
  EXPECT_FALSE(fs::exists(env_.root() + "/etc"));
  // Installed in an install root: systemctl cannot start or query there.
  ASSERT_EQ(Run("-i").text, "bootwatch installed\n");
  EXPECT_EQ(Run("-r").text, "StartService failed, with error code 1.\nCould not run bootwatch. Error 1\n");
  EXPECT_EQ(Run("-x").text,
            "QueryServiceStatusEx failed, with error code 1.\nCould not stop bootwatch. Error 1\n");
}

TEST_F(Options, AnythingElseRunsTheDispatcherWhichFailsOutsideTheServiceManager) {
  for (const char* args : {"", "/i", "-install", "--i", "-q"}) {
    SCOPED_TRACE(args);
    const Output out = Run(args);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.code, kExit1066);
    std::ifstream in(env_.Path("stderr.txt"));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Calling StartServiceCtrlDispatcher()"), std::string::npos);
    EXPECT_NE(log.find("[CWindowsService] StartServiceCtrlDispatcher failed 1063"), std::string::npos);
    EXPECT_NE(log.find("WindowsService.StartService() return"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(env_.root() + "/etc"));
}

}  // namespace
}  // namespace cv::bootwatch
