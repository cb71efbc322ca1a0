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

#include "bootwatch/tests/service_fixture.h"
#include "tests/support/test_env.h"

namespace cv::bootwatch {
namespace {

namespace fs = std::filesystem;

// What Run captured: the command's standard output, and its exit status, or -1 when it did not
// exit normally.
struct Output {
  std::string text;
  int code = -1;
};

// The owner given to paths in the ownership cases; refusals name it as "user 65534".
constexpr uid_t kNobody = 65534;

// Each test gets a fresh TempEnv holding its own copy of bootwatch. Every run sets BOOTWATCH_ROOT
// to that root, so unit files are written below it rather than under the system's /etc.
class Options : public ::testing::Test {
 protected:
  // Program, folder and folder above are exactly the three paths the install check inspects.
  // Setting them to 0755 starts every test from a permitted state, whatever modes the copy and
  // directory creation left.
  void SetUp() override {
    fs::create_directories(Program().parent_path());
    fs::copy_file(cv::test::BinPath("bootwatch"), Program());
    for (const fs::path& p : {Program(), Program().parent_path(), Program().parent_path().parent_path()}) {
      ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    }
  }
  fs::path Program() const { return env_.Path("opt/vuruze/bin/bootwatch"); }
  // With `systemctl`, a script that bootwatch finds in the place of the
  // system's systemctl (bound over it in a mount namespace of its own).
  Output Run(const std::string& args, bool with_root = true, const std::string& systemctl = "") {
    // Stays empty for the real systemctl. Otherwise it prefixes bootwatch with a private mount
    // namespace in which the script is bound over systemctl before bootwatch is exec'd.
    std::string stand_in;
    if (!systemctl.empty()) {
      const std::string script = env_.Path("systemctl");
      std::ofstream(script) << "#!/bin/sh\n" << systemctl << "\n";
      ::chmod(script.c_str(), 0755);
      // The bind needs an existing target, so the path bootwatch would find is covered.
      const char* real = ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
      stand_in =
          "/usr/bin/unshare --mount --propagation private -- /bin/sh -c "
          "'mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"' sh '" +
          script + "' " + real + " ";
    }
    const std::string command = (with_root ? "BOOTWATCH_ROOT='" + env_.root() + "' " : std::string()) +
                                "NOTIFY_SOCKET= " + stand_in + "'" + Program().string() + "' " + args + " 2>" +
                                env_.Path("stderr.txt");
    Output out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    // pclose returns a wait status, which the next line turns into an exit code.
    const int status = ::pclose(p);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  std::string Unit() const { return env_.root() + "/etc/systemd/system/bootwatch.service"; }
  // This symlink is what makes the unit count as enabled.
  std::string Wants() const { return env_.root() + "/etc/systemd/system/multi-user.target.wants/bootwatch.service"; }
  cv::test::TempEnv env_;
};

// 1066 seen as 8 bits: the dispatcher's failure.
constexpr int kExit1066 = 1066 & 0xff;
// An option that did, or did not do, what was asked.
constexpr int kDone = 0;
// Install scripts tell success from failure by these two exit codes alone.
constexpr int kNotDone = 1;

TEST_F(Options, InstallWritesAVerifiedUnitAndEnablesIt) {
  const Output first = Run("-i");
  EXPECT_EQ(first.text, "bootwatch installed\n");
  EXPECT_EQ(first.code, kDone);
  ASSERT_TRUE(fs::exists(Unit()));
  EXPECT_TRUE(fs::is_symlink(Wants())) << "enabled";
  // Expects mode 0644: the unit may be read by all and written only by its owner.
  EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  std::ifstream in(Unit());
  const std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each line is searched with a newline on both sides, so only whole lines match.
  for (const std::string& line : std::vector<std::string>{
           "Type=notify", "KillMode=process", "TimeoutStopSec=180", "ExecStart=\"" + Program().string() + "\"",
           "Description=Corvantel\u00ae Vuruze Service", "WantedBy=multi-user.target"}) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
  }
  // Both a zero exit and empty combined output are required, so any warning from systemd-analyze
  // fails the test.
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
  // The expected message is the folder above's path followed by this text.
  const char* refused;  // the offending path after the folder above, and why; nullptr: installs
};

// Each case sets owner and mode on the three paths, runs -i and compares the result. Example:
// FolderWritableByGroup sets the folder to 0775 and expects "bootwatch not installed: <above>/bin
// may be written by others". A sticky bit is accepted on the folder above (01777 installs) but not
// on the program's folder.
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
      // Group 0 in every case, so only the owner and the mode vary.
      ASSERT_EQ(::chown(path.c_str(), place.owner, 0), 0);
      ASSERT_EQ(::chmod(path.c_str(), place.mode), 0);
    }
    const Output out = Run("-i");
    if (!c.refused) {
      EXPECT_EQ(out.text, "bootwatch installed\n");
      EXPECT_TRUE(fs::exists(Unit()));
      // Uninstalling resets the next case; otherwise its -i would report "already installed".
      ASSERT_EQ(Run("-u").code, kDone);
    } else {
      // For cases about the folder above, the suffix starts with a space, so the message reads
      // "<above> may be written by others".
      EXPECT_EQ(out.text, "bootwatch not installed: " + above.string() + c.refused + "\n");
      EXPECT_EQ(out.code, kNotDone);
      EXPECT_FALSE(fs::exists(Unit()));
      // symlink_status looks at the link itself, so even a dangling enable link would be caught.
      EXPECT_FALSE(fs::exists(fs::symlink_status(Wants())));
    }
    // Root ownership and 0755 are restored so the next case starts from the permitted state.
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
  EXPECT_EQ(removed.code, kDone);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Wants())));
  EXPECT_EQ(Run("-u").text, "bootwatch is not installed\n");
}

// The first four runs check that bootwatch reports "not installed" before ever calling systemctl.
TEST_F(Options, StartAndStopNeedAnInstalledUnitAndARunningServiceManager) {
  // Not installed: nothing is asked of systemctl.
  for (const char* option : {"-x", "-r", "-X", "-R"}) {
    const Output out = Run(option);
    EXPECT_EQ(out.text, "bootwatch is not installed\n") << option;
    EXPECT_EQ(out.code, kNotDone);
  }
  // No /etc below the root shows that the refused options wrote nothing.
  EXPECT_FALSE(fs::exists(env_.root() + "/etc"));
  // Installed in an install root: systemctl cannot start or query there.
  ASSERT_EQ(Run("-i").text, "bootwatch installed\n");
  // With the real systemctl, starting a unit that exists only in the install root fails with code
  // 1, and the message shows that code.
  EXPECT_EQ(Run("-r").text, "StartService failed, with error code 1.\nCould not run bootwatch. Error 1\n");
  EXPECT_EQ(Run("-x").text, "QueryServiceStatusEx failed, with error code 1.\nCould not stop bootwatch. Error 1\n");
}

// systemctl's stand-ins for what an install root cannot give. A service
// manager keeps the unit's state in the file the script's first line names.
constexpr const char* kSystemctlFails = "exit 1";
// The test prepends a line setting $state to the unit-state file's path. Of the arguments, the
// first that is start, stop or show decides the action; show reports the stored state as
// ActiveState.
constexpr const char* kServiceManager = R"sh(for a; do case "$a" in
  start) echo active > "$state"; exit 0 ;;
  stop) echo inactive > "$state"; exit 0 ;;
  show) printf 'ActiveState=%s\nExecMainStatus=0\n' "$(cat "$state")"; exit 0 ;;
esac; done
exit 1)sh";
// start succeeds, but show reports the unit failed with ExecMainStatus 3, which appears as "Exit
// Code: 3" and "Error 3".
constexpr const char* kUnitFailsToStart = R"sh(for a; do case "$a" in
  start) exit 0 ;;
  show) printf 'ActiveState=failed\nExecMainStatus=3\n'; exit 0 ;;
esac; done
exit 1)sh";

// Each option, done and not done: the exit code says which (an install
// script relies on it), the lines are as they were.
TEST_F(Options, ExitCodeSaysWhetherTheOptionDidWhatWasAsked) {
  struct Case {
    const char* what;
    const char* option;
    bool installed;          // before the option
    const char* systemctl;   // a stand-in's script; nullptr: the system's
    const char* unit_state;  // the stand-in's unit before the option
    std::string text;
    int code;
  };
  const std::string removed = "bootwatch removed. (You must delete the file (" + Program().string() + ") yourself.)\n";
  const Case cases[] = {
      {"install", "-i", false, nullptr, nullptr, "bootwatch installed\n", kDone},
      {"install when installed", "-i", true, nullptr, nullptr, "bootwatch is already installed\n", kNotDone},
      {"install when enable fails", "-i", false, kSystemctlFails, nullptr, "bootwatch failed to install. Error 1\n",
       kNotDone},
      {"remove", "-u", true, nullptr, nullptr, removed, kDone},
      {"remove when not installed", "-u", false, nullptr, nullptr, "bootwatch is not installed\n", kNotDone},
      {"remove when disable fails", "-u", true, kSystemctlFails, nullptr, "Could not remove bootwatch. Error 1\n",
       kNotDone},
      {"stop", "-x", true, kServiceManager, "active", "bootwatch stopped.\n", kDone},
      {"stop when not installed", "-x", false, nullptr, nullptr, "bootwatch is not installed\n", kNotDone},
      {"stop when systemctl fails", "-x", true, nullptr, nullptr,
       "QueryServiceStatusEx failed, with error code 1.\nCould not stop bootwatch. Error 1\n", kNotDone},
      {"start", "-r", true, kServiceManager, "inactive",
       "Service start pending.\nStartService SUCCESS.\nbootwatch started.\n", kDone},
      {"start when not installed", "-r", false, nullptr, nullptr, "bootwatch is not installed\n", kNotDone},
      {"start when systemctl fails", "-r", true, nullptr, nullptr,
       "StartService failed, with error code 1.\nCould not run bootwatch. Error 1\n", kNotDone},
      {"start when the unit fails", "-r", true, kUnitFailsToStart, nullptr,
       "Service start pending.\n\nService not started. \n  Current State: 1\n  Exit Code: 3\n"
       "  Service Specific Exit Code: 0\n  Check Point: 0\n  Wait Hint: 90000\nCould not run bootwatch. Error 3\n",
       kNotDone},
  };
  const bool can_stand_in = test::ServiceFixture::CanUnshareMounts();
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.systemctl && !can_stand_in) {
      ++skipped;
      continue;
    }
    // Each case starts uninstalled, with no state left from the previous one.
    fs::remove_all(env_.root() + "/etc");
    fs::remove(env_.Path("unit-state"));
    if (c.installed) {
      ASSERT_EQ(Run("-i").text, "bootwatch installed\n");
    }
    if (c.unit_state) std::ofstream(env_.Path("unit-state")) << c.unit_state << "\n";
    // Example for kSystemctlFails: the script becomes state='<root>/unit-state' followed by exit
    // 1.
    const std::string systemctl =
        c.systemctl ? "state='" + env_.Path("unit-state") + "'\n" + c.systemctl : std::string();
    const Output out = Run(c.option, true, systemctl);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.code, c.code);
  }
  if (skipped) GTEST_SKIP() << skipped << " cases need a private mount namespace (root)";
}

// Any argument that is not a known option, including none or a differently prefixed one, runs the
// dispatcher. Outside the service manager it fails, the log says so on stderr, and the exit code
// is kExit1066.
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
  // No /etc below the root: these runs wrote no unit.
  EXPECT_FALSE(fs::exists(env_.root() + "/etc"));
}

}  // namespace
}  // namespace cv::bootwatch
