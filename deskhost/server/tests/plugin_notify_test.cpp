// Plug-in notification with two real shared objects registered in a test
// system hive: which export is called, in which order, that each is loaded
// and unloaded around its call, which paths are refused, and that a
// disconnect is told while the connect still waits.
#include "deskhost/server/plugin_notify.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/settings_hive.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kPluginsKey = std::string(platform::kProductKey) + "\\CommPlugins";

class PluginNotifyTest : public ::testing::Test {
 protected:
  PluginNotifyTest() {
    marker_ = env_.Path("marker.txt");
    env_.Set("CV_PLUGIN_MARKER", marker_);
  }

  void Register(const std::string& name, const std::string& path) {
    platform::SettingsHive hive(env_.machine_hive(), platform::HiveScope::kShared);
    ASSERT_TRUE(hive.CreateKey(kPluginsKey + "\\" + name));
    if (!path.empty()) {
      ASSERT_TRUE(hive.SetString(kPluginsKey + "\\" + name, "", path));
    }
  }

  Lines Marks() const {
    Lines lines;
    std::ifstream in(marker_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits (bounded) until the marker file has `count` lines.
  Lines WaitForMarks(size_t count) const {
    for (int i = 0; i < 500 && Marks().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return Marks();
  }

  // A path of exactly `length` characters that leads to the marker plug-in.
  std::string PathOfLength(size_t length) {
    const std::string prefix = env_.Path("p");
    const size_t pad = length - prefix.size() - std::string("/m.so").size();
    const std::string dir = prefix + std::string(pad, 'x');
    fs::create_directories(dir);
    const std::string path = dir + "/m.so";
    fs::create_symlink(CV_MARKER_PLUGIN, path);
    EXPECT_EQ(path.size(), length);
    return path;
  }

  PluginNotifyOptions Options(std::chrono::milliseconds delay = 0ms) const {
    return PluginNotifyOptions{delay, env_.machine_hive()};
  }

  test::TempEnv env_;
  std::string marker_;
};

TEST_F(PluginNotifyTest, VersionClassIsTheNewestInterfaces) { EXPECT_EQ(GetWindowsVersionClass(), 0); }

TEST_F(PluginNotifyTest, WithoutCommPluginsKeyNothingLoadsAndTheConnectDoesNotWait) {
  // The hive exists, the key does not.
  ASSERT_TRUE(platform::SettingsHive(env_.machine_hive(), platform::HiveScope::kShared)
                  .SetDword(platform::kProductKey, "VideoQuality", 1));
  const auto start = std::chrono::steady_clock::now();
  PluginNotifyThread(1, Options(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Marks().empty());
}

TEST_F(PluginNotifyTest, ConnectCallsEveryPluginInOrderEachLoadedJustForItsCall) {
  Register("a", CV_MARKER_PLUGIN);
  Register("b", CV_SILENT_PLUGIN);
  Register("c", CV_MARKER_PLUGIN);
  PluginNotifyThread(1, Options());
  EXPECT_EQ(Marks(), (Lines{"marker load", "marker connect", "marker unload", "silent load", "silent unload",
                            "marker load", "marker connect", "marker unload"}));
}

TEST_F(PluginNotifyTest, DisconnectCallsTheDisconnectExport) {
  Register("only", CV_MARKER_PLUGIN);
  PluginNotifyThread(0, Options(10s));  // the delay is the connect's alone
  EXPECT_EQ(Marks(), (Lines{"marker load", "marker disconnect", "marker unload"}));
}

TEST_F(PluginNotifyTest, UnusablePathsAreSkippedAndTheRestStillCalled) {
  fs::create_directories(env_.Path("cwd/plugins"));
  fs::copy_file(CV_MARKER_PLUGIN, env_.Path("cwd/plugins/m.so"));
  fs::copy_file(CV_MARKER_PLUGIN, env_.Path("cwd/m.so"));
  const fs::path old_cwd = fs::current_path();
  fs::current_path(env_.Path("cwd"));  // a relative name would find these
  Register("a1", "plugins/m.so");      // relative
  Register("a2", "m.so");              // bare name
  Register("a3", env_.Path("missing.so"));
  Register("a4", "");  // no default value
  Register("a5", PathOfLength(kMaxPluginPathChars + 1));
  Register("a6", PathOfLength(kMaxPluginPathChars - 10));
  PluginNotifyThread(1, Options());
  fs::current_path(old_cwd);
  EXPECT_EQ(Marks(), (Lines{"marker load", "marker connect", "marker unload"}));
}

// A plug-in runs inside deskhost as this user: it is loaded only when no
// other user could have written it or replaced it, the file and each folder
// above it (links followed) being root's or this user's and not writable by
// group or others. A sticky folder of root's (like /tmp) may stand above
// the file's folder, not be it. Each layout is <top>/<mid>/<file>.
TEST_F(PluginNotifyTest, APluginIsLoadedOnlyWhenNoOtherUserCouldHaveWrittenIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  struct Part {
    mode_t mode;
    uid_t owner;
  };
  struct Case {
    const char* what;
    Part top, mid, file;
    bool loaded;
  } cases[] = {
      {"all private", {0700, 0}, {0755, 0}, {0755, 0}, true},
      {"file writable by the group", {0700, 0}, {0755, 0}, {0775, 0}, false},
      {"file writable by others", {0700, 0}, {0755, 0}, {0757, 0}, false},
      {"file of another user", {0700, 0}, {0755, 0}, {0755, 65534}, false},
      {"folder writable by the group", {0700, 0}, {0775, 0}, {0755, 0}, false},
      {"folder writable by all, sticky", {0700, 0}, {01777, 0}, {0755, 0}, false},
      {"folder of another user", {0700, 0}, {0755, 65534}, {0755, 0}, false},
      {"folder above writable by all", {0777, 0}, {0755, 0}, {0755, 0}, false},
      {"folder above writable by all, sticky, root's", {01777, 0}, {0755, 0}, {0755, 0}, true},
      {"folder above sticky, another user's", {01777, 65534}, {0755, 0}, {0755, 0}, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = env_.Path("top" + std::to_string(round++));
    const std::string mid = top + "/mid";
    const std::string file = mid + "/m.so";
    fs::create_directories(mid);
    fs::copy_file(CV_MARKER_PLUGIN, file);
    for (const auto& [path, part] : {std::pair{file, c.file}, std::pair{mid, c.mid}, std::pair{top, c.top}}) {
      ASSERT_EQ(::chown(path.c_str(), part.owner, part.owner), 0);
      ASSERT_EQ(::chmod(path.c_str(), part.mode), 0);
    }
    // Through a link in a private folder: what is checked is what it leads to.
    const std::string link = env_.Path("link" + std::to_string(round));
    fs::create_symlink(file, link);
    fs::remove(marker_);
    Register("p", link);
    PluginNotifyThread(0, Options());
    EXPECT_EQ(Marks(), c.loaded ? (Lines{"marker load", "marker disconnect", "marker unload"}) : Lines{});
  }
}

TEST_F(PluginNotifyTest, TheLongestPathIsRead) {
  Register("a", PathOfLength(kMaxPluginPathChars));
  PluginNotifyThread(0, Options());
  EXPECT_EQ(Marks(), (Lines{"marker load", "marker disconnect", "marker unload"}));
}

TEST_F(PluginNotifyTest, DisconnectIsToldWhileTheConnectStillWaits) {
  Register("a", CV_MARKER_PLUGIN);
  const auto start = std::chrono::steady_clock::now();
  {
    PluginNotifier notifier(Options(10s));
    ASSERT_TRUE(notifier.Start(1));
    ASSERT_TRUE(notifier.Start(0));
    EXPECT_EQ(WaitForMarks(3), (Lines{"marker load", "marker disconnect", "marker unload"}));
  }
  // Ending the notifier cut the connect's wait short without telling it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(Marks().size(), 3u);
}

TEST_F(PluginNotifyTest, NotifierConnectIsToldAfterItsDelay) {
  Register("a", CV_MARKER_PLUGIN);
  PluginNotifier notifier(Options(50ms));
  ASSERT_TRUE(notifier.Start(1));
  EXPECT_EQ(WaitForMarks(3), (Lines{"marker load", "marker connect", "marker unload"}));
}

}  // namespace
}  // namespace cv::deskhost
