#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(PathsTest, DirectoriesAreCreatedPrivateUnderTheXdgPlaces) {
  test::TempEnv env;
  auto run = RuntimeDir();
  auto state = StateDir();
  auto config = ConfigDir();
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(*run, env.runtime_dir() + "/corvantel-vuruze");
  EXPECT_EQ(*state, env.state_home() + "/corvantel-vuruze");
  EXPECT_EQ(*config, env.config_home() + "/corvantel-vuruze");
  for (const auto& dir : {*run, *state, *config}) {
    EXPECT_TRUE(S_ISDIR(ModeOf(dir))) << dir;
    EXPECT_EQ(ModeOf(dir) & 0777, 0700u) << dir;
  }
  EXPECT_EQ(RuntimeDir().value(), *run);  // a second call accepts its own directory
}

TEST(PathsTest, MissingXdgVariablesFallBackToHomeAndParentsAreCreated) {
  test::TempEnv env;
  env.Set("XDG_STATE_HOME", std::nullopt);
  env.Set("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
  auto state = StateDir();
  auto config = ConfigDir();
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(*state, env.home() + "/.local/state/corvantel-vuruze");
  EXPECT_EQ(*config, env.home() + "/.config/corvantel-vuruze");
}

// An existing product directory that is not a private real directory of ours
// is refused, and left exactly as it was.
struct BadDirCase {
  const char* what;
  void (*make)(const std::string& path, const std::string& scratch);
};

const BadDirCase kBadDirs[] = {
    {"symlink to a private directory",
     [](const std::string& path, const std::string& scratch) {
       mkdir(scratch.c_str(), 0700);
       ASSERT_EQ(symlink(scratch.c_str(), path.c_str()), 0);
     }},
    {"group-readable directory",
     [](const std::string& path, const std::string&) {
       mkdir(path.c_str(), 0700);
       chmod(path.c_str(), 0750);
     }},
    {"world-writable directory",
     [](const std::string& path, const std::string&) {
       mkdir(path.c_str(), 0700);
       chmod(path.c_str(), 0777);
     }},
    {"regular file",
     [](const std::string& path, const std::string&) {
       int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
       close(fd);
     }},
};

TEST(PathsTest, RuntimeDirRefusesWhatIsNotAPrivateDirectory) {
  for (const auto& c : kBadDirs) {
    SCOPED_TRACE(c.what);
    test::TempEnv env;
    std::string path = env.runtime_dir() + "/corvantel-vuruze";
    c.make(path, env.Path("elsewhere"));
    mode_t before = ModeOf(path);
    auto dir = RuntimeDir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), EPERM);
    EXPECT_EQ(ModeOf(path), before);  // nothing chmod-ed
    EXPECT_EQ(EnsurePrivateDir(path).error, EPERM);
  }
}

// Only root can hand a directory to another user; others skip.
TEST(PathsTest, RuntimeDirOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  test::TempEnv env;
  std::string path = env.runtime_dir() + "/corvantel-vuruze";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto dir = RuntimeDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), EPERM);
  EXPECT_EQ(EnsurePrivateDir(path).error, EPERM);
}

TEST(PathsTest, ExecutableDirIsTheDirectoryOfThisProgram) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ExecutableDir(), exe.parent_path().string());
}

TEST(ClockTest, ClocksShareOneBaseAndSleepWaitsAtLeastItsTime) {
  uint64_t before = MonotonicMs();
  uint32_t mm = MultimediaMs();
  uint32_t tick = TickCountMs();
  // Same base: the 32-bit clocks are the low bits of the monotonic one.
  EXPECT_LE(static_cast<uint32_t>(mm - static_cast<uint32_t>(before)), 1000u);
  EXPECT_LE(static_cast<uint32_t>(tick - mm), 1000u);
  SleepMs(30);
  EXPECT_GE(MonotonicMs() - before, 30u);
}

}  // namespace
}  // namespace cv::platform
