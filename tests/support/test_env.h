#pragma once
// Test environment helpers: a private temporary HOME/XDG tree for one test,
// and where the built programs are.
#include <map>
#include <optional>
#include <string>

namespace cv::test {

// Creates a fresh temporary directory and points HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR (0700) and CV_MACHINE_HIVE into it, so that
// nothing a test does touches the real user's files. On destruction every
// variable it changed (also through Set) gets its old value back and the tree
// is removed. Not thread-safe (setenv): create it before starting threads.
class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  // The temporary root and the directories inside it.
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string config_home() const { return root_ + "/config"; }
  std::string state_home() const { return root_ + "/state"; }
  std::string runtime_dir() const { return root_ + "/run"; }
  std::string machine_hive() const { return root_ + "/machine.hive"; }
  // root()/relative
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Sets (or, with nullopt, unsets) another variable for the lifetime of
  // this object, e.g. DISPLAY of a test's own Xvfb.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;  // old values
};

// Full path of a built program: $CV_BIN_DIR/name (set by CTest), falling back
// to ../bin beside the test executable.
std::string BinPath(const std::string& name);

// Full path of a tool built for the tests (a stand-in, a helper):
// tests/<name> in the build tree, beside bin/.
std::string TestToolPath(const std::string& name);

// The directory on PATH that holds an executable `program` ("" if none):
// the platform starts programs from a directory it is given, never from PATH.
std::string FindOnPath(const std::string& program);

// A file's whole text; "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// What a shell command (a fixed text of the test) writes to its standard
// output; its errors and exit status are dropped.
std::string CommandOutput(const std::string& command);

}  // namespace cv::test
