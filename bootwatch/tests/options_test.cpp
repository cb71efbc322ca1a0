// bootwatch's console options against an install root: nothing on the
// system changes. Each test runs its own copy of bootwatch from a folder it
// owns, so the owners and modes on the way to it are the test's.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr uid_t kNobody = 65534;

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Program().parent_path());
    fs::copy_file(test::BinPath("bootwatch"), Program());
    for (const fs::path& p : {Program(), Program().parent_path(), Program().parent_path().parent_path()}) {
      ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    }
  }
  fs::path Program() const { return env_.Path("opt/vuruze/bin/bootwatch"); }
  Output Run(const std::string& args, bool with_root = true) {
    const std::string command = (with_root ? "BOOTWATCH_ROOT='" + env_.root() + "' " : std::string()) +
                                "NOTIFY_SOCKET= '" + Program().string() + "' " + args + " 2>" + env_.Path("stderr.txt");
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
  std::string Wants() const { return env_.root() + "/etc/systemd/system/multi-user.target.wants/bootwatch.service"; }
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
  for (const std::string& line : std::vector<std::string>{
           "Type=notify", "KillMode=process", "TimeoutStopSec=180", "ExecStart=\"" + Program().string() + "\"",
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

// The program, its folder and the folder above, each with an owner and a mode.
struct Place {
  uid_t owner;
  mode_t mode;
};
struct InstallCase {
  const char* name;
  Place program, folder, above;
  const char* refused;  // the offending path after the folder above, and why; nullptr: installs
};

TEST_F(Options, InstallsOnlyAProgramThatNoOneButRootCanReplace) {
  const Place ok{0, 0755};
  const Place ok_dir{0, 0755};
  const InstallCase cases[] = {
      {"RootsAll0755", ok, ok_dir, ok_dir, nullptr},
      {"StickyFolderAbove", ok, ok_dir, {0, 01777}, nullptr},
      {"ProgramWritableByAll", {0, 0777}, ok_dir, ok_dir, "/bin/bootwatch may be written by others"},
      {"ProgramWritableByGroup", {0, 0775}, ok_dir, ok_dir, "/bin/bootwatch may be written by others"},
      {"ProgramOwnedByNobody", {kNobody, 0755}, ok_dir, ok_dir, "/bin/bootwatch belongs to user 65534"},
      {"FolderWritableByAll", ok, {0, 0777}, ok_dir, "/bin may be written by others"},
      {"FolderStickyIsNotEnough", ok, {0, 01777}, ok_dir, "/bin may be written by others"},
      {"FolderWritableByGroup", ok, {0, 0775}, ok_dir, "/bin may be written by others"},
      {"FolderOwnedByNobody", ok, {kNobody, 0755}, ok_dir, "/bin belongs to user 65534"},
      {"FolderAboveWritableByAll", ok, ok_dir, {0, 0777}, " may be written by others"},
      {"FolderAboveOwnedByNobody", ok, ok_dir, {kNobody, 0755}, " belongs to user 65534"},
      {"StickyFolderAboveOwnedByNobody", ok, ok_dir, {kNobody, 01777}, " belongs to user 65534"},
      {"AllOpenAsReported", {0, 0777}, {0, 01777}, {0, 01777}, "/bin/bootwatch may be written by others"},
  };
  const fs::path above = Program().parent_path().parent_path();
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<fs::path, Place> places[] = {
        {Program(), c.program}, {Program().parent_path(), c.folder}, {above, c.above}};
    for (const auto& [path, place] : places) {
      ASSERT_EQ(::chown(path.c_str(), place.owner, 0), 0);
      ASSERT_EQ(::chmod(path.c_str(), place.mode), 0);
    }
    const Output out = Run("-i");
    if (!c.refused) {
      EXPECT_EQ(out.text, "bootwatch installed\n");
      EXPECT_TRUE(fs::exists(Unit()));
      ASSERT_EQ(Run("-u").code, kExit1066);
    } else {
      EXPECT_EQ(out.text, "bootwatch not installed: " + above.string() + c.refused + "\n");
      EXPECT_NE(out.code, 0);
      EXPECT_FALSE(fs::exists(Unit()));
      EXPECT_FALSE(fs::exists(fs::symlink_status(Wants())));
    }
    for (const auto& [path, place] : places) {
      ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
  }
}

TEST_F(Options, RemoveDisablesAndDeletesTheUnit) {
  EXPECT_EQ(Run("-u").text, "bootwatch is not installed\n");
  ASSERT_EQ(Run("-i").text, "bootwatch installed\n");
  const Output removed = Run("-U");
  EXPECT_EQ(removed.text, "bootwatch removed. (You must delete the file (" + Program().string() + ") yourself.)\n");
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
  EXPECT_EQ(Run("-x").text, "QueryServiceStatusEx failed, with error code 1.\nCould not stop bootwatch. Error 1\n");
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
