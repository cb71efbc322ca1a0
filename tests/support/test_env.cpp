/*
 * Gives one test a private temporary tree and environment. The constructor makes a mkdtemp root
 * under TempBase and creates four 0700 directories in it. It then points the user variables into
 * the tree through Set, so the destructor can put back each first-seen old value before it deletes
 * the tree. The free functions find built programs and tools and read a file's text or a command's
 * output.
 */
#include "tests/support/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace cv::test {
namespace {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// nullopt unsets, so a variable that was unset before the test is removed again on restore rather
// than left empty.
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

// Socket paths must stay short (sun_path is 108 bytes), so a long TMPDIR is
// not used.
std::string TempBase() {
  auto tmp = GetEnv("TMPDIR");
  // E.g. a 39-character TMPDIR is used, while a 40-character or empty one falls back to /tmp.
  if (tmp && !tmp->empty() && tmp->size() < 40) return *tmp;
  return "/tmp";
}

void MakeDir(const std::string& path, mode_t mode) {
  // An existing path makes mkdir fail and throw; the chmod afterwards gives exactly `mode`
  // whatever the umask removed.
  if (::mkdir(path.c_str(), mode) != 0) throw std::system_error(errno, std::generic_category(), "mkdir " + path);
  ::chmod(path.c_str(), mode);  // not narrowed by the umask
}

}  // namespace

TempEnv::TempEnv() {
  std::string templ = TempBase() + "/cvtest-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so the string holds the created directory's name
  // afterwards.
  if (!::mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
  root_ = templ;
  MakeDir(home(), 0700);
  MakeDir(config_home(), 0700);
  MakeDir(state_home(), 0700);
  MakeDir(runtime_dir(), 0700);
  Set("HOME", home());
  Set("XDG_CONFIG_HOME", config_home());
  Set("XDG_STATE_HOME", state_home());
  Set("XDG_RUNTIME_DIR", runtime_dir());
  Set("CV_MACHINE_HIVE", machine_hive());
}

TempEnv::~TempEnv() {
  // Variables are restored first, so they never point into a tree that is already gone.
  for (const auto& [name, old] : saved_) PutEnv(name, old);
  std::error_code ec;
  // A test may leave read-only directories behind (permission checks).
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // Adds owner rwx to every directory in the tree, so remove_all can empty one a test left at
  // 0500; symlinks are skipped so permissions are not changed on a target outside the root.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::remove_all(root_, ec);
}

void TempEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  // Only the value from before the first Set is kept, so Set("X","x") then Set("X","y") still
  // restores X's original value.
  if (!saved_.count(name)) saved_[name] = GetEnv(name);
  PutEnv(name, value);
}

std::string BinPath(const std::string& name) {
  auto dir = GetEnv("CV_BIN_DIR");
  if (dir && !dir->empty()) return *dir + "/" + name;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().string() + "/../bin/" + name;
}

std::string FindOnPath(const std::string& program) {
  // With PATH unset the search falls back to /usr/bin:/bin; empty entries are skipped.
  std::stringstream dirs(GetEnv("PATH").value_or("/usr/bin:/bin"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Returns the directory, not the full path of the program.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir;
  }
  return {};
}

std::string TestToolPath(const std::string& name) {
  // E.g. CV_BIN_DIR=/some/bin gives BinPath /some/bin/tool, two parents up /some, hence
  // /some/tests/tool.
  return std::filesystem::path(BinPath(name)).parent_path().parent_path().string() + "/tests/" + name;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  // Stderr is discarded and the exit status is ignored; a failed popen yields "".
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace cv::test
