#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The state directory holds the logs: one of the user's own that others may
// open is narrowed to 0700 rather than refused; what cannot be made private
// is refused and left as it was.
TEST(PathsTest, StateDirOfTheUserIsNarrowedAndAnythingElseRefused) {
  struct Case {
    const char* what;
    unsigned mode;  // of a directory made by the test, 0 for kBadDirs' makers
    const BadDirCase* make;
    bool usable;
  };
  const Case cases[] = {
      {"private directory", 0700, nullptr, true},
      {"group-readable directory", 0750, nullptr, true},
      {"world-writable directory", 0777, nullptr, true},
      {"sticky world-writable directory", 01777, nullptr, true},
      {"symlink to a private directory", 0, &kBadDirs[0], false},
      {"regular file", 0, &kBadDirs[3], false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempEnv env;
    const std::string path = env.state_home() + "/corvantel-vuruze";
    if (c.make) {
      c.make->make(path, env.Path("elsewhere"));
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    const mode_t before = ModeOf(path);
    unsigned narrowed_from = 1;
    auto dir = StateDir(&narrowed_from);
    if (!c.usable) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error(), EPERM);
      EXPECT_EQ(ModeOf(path), before);
      if (std::filesystem::exists(env.Path("elsewhere"))) {
        EXPECT_EQ(ModeOf(env.Path("elsewhere")) & 07777, 0700u);  // a symlink's target untouched
      }
      continue;
    }
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, path);
    EXPECT_EQ(ModeOf(path) & 07777, 0700u);
    EXPECT_EQ(narrowed_from, c.mode == 0700 ? 0u : c.mode);
  }
  // The other places are still only checked, never changed.
  test::TempEnv env;
  const std::string config = env.config_home() + "/corvantel-vuruze";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(chmod(config.c_str(), 0755), 0);
  EXPECT_EQ(ConfigDir().error(), EPERM);
  EXPECT_EQ(ModeOf(config) & 07777, 0755u);
}

TEST(PathsTest, StateDirOfAnotherUserIsRefusedAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  test::TempEnv env;
  const std::string path = env.state_home() + "/corvantel-vuruze";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto dir = StateDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), EPERM);
  EXPECT_EQ(ModeOf(path) & 07777, 0755u);
  EXPECT_EQ(StateDirPath(), path);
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

// Without XDG_RUNTIME_DIR the runtime directory is /tmp/corvantel-vuruze-<uid>,
// a name any user may take first. What another user made there, or one of
// ours that others may open, is left as it is and a private directory
// under the state directory is used. Each case runs in a child with a
// /tmp of its own (a mount namespace), so the real one is never touched.
TEST(PathsTest, ASquattedFallbackRuntimeDirIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /tmp and another user's directory";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool used;
  } cases[] = {
      {"missing: made", 0, 0, true},
      {"ours, private", 0, 0700, true},
      {"another user's, private", 65534, 0700, false},
      {"another user's, open to all", 65534, 0777, false},
      {"ours, open to others", 0, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempEnv env;
    env.Set("XDG_RUNTIME_DIR", std::nullopt);
    const std::string squatted = "/tmp/corvantel-vuruze-" + std::to_string(geteuid());
    const std::string own = env.state_home() + "/corvantel-vuruze/run";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit codes: 0 as expected, else the check that failed.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        _exit(10);
      }
      if (c.mode != 0 && (mkdir(squatted.c_str(), c.mode) != 0 || chmod(squatted.c_str(), c.mode) != 0 ||
                          chown(squatted.c_str(), c.owner, c.owner) != 0)) {
        _exit(11);
      }
      auto dir = RuntimeDir();
      if (!dir) _exit(12);
      if (*dir != (c.used ? squatted : own)) _exit(13);
      auto again = RuntimeDir();
      if (!again || *again != *dir) _exit(14);  // the same on every call
      struct stat st {};
      if (c.mode != 0 &&
          (lstat(squatted.c_str(), &st) != 0 || (st.st_mode & 07777) != c.mode || st.st_uid != c.owner)) {
        _exit(15);  // the squatted folder is left as it was
      }
      if (lstat(dir->c_str(), &st) != 0 || (st.st_mode & 07777) != 0700 || st.st_uid != geteuid()) _exit(16);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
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
