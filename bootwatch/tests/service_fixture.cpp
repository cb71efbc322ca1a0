/*
 * Builds a throwaway root under /tmp holding a copy of bootwatch, a stub server, a home folder
 * owned by nobody, a fake logind runtime tree (seats, sessions, users, machines) and a datagram
 * socket that takes the service's notify messages. Tests write session and seat files into that
 * tree by atomic rename, start bootwatch as root (pointed at the tree by BOOTWATCH_SESSIONS, or
 * with the tree bound over /run/systemd in a private mount namespace), then poll for notify lines,
 * log text and record files in bin/records. Every process is spawned through env -i, and through
 * setpriv when not root, so it gets exactly the given environment and identity. The destructor
 * kills the service, the fixture's children and anything else still running from below the root,
 * then deletes the root.
 */
#include "bootwatch/tests/service_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/clock.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace cv::bootwatch::test {

namespace fs = std::filesystem;

namespace {

// Throws with strerror(errno) appended; callers call it right after the system call, so errno is
// that call's.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The explicit chmod is needed because mkdir's mode is reduced by the umask. mkdir fails, and so
// this throws, if the path already exists.
void MakeDir(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  Check(::mkdir(path.c_str(), mode) == 0, "mkdir " + path);
  Check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
  Check(::chown(path.c_str(), owner, group) == 0, "chown " + path);
}

void CopyExecutable(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  Check(::chmod(to.c_str(), 0755) == 0, "chmod " + to);
}

using ::cv::test::ReadFileText;

// Each line is "tag rest"; unknown tags are ignored and a line without a space gets an empty rest.
// For example "uid 65534 65534" fills uid and euid, and "env USER=nobody" sets env["USER"] to
// "nobody", splitting at the first '='.
StubRecord ParseRecord(const std::string& text) {
  StubRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const std::string tag = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream fields(rest);
    if (tag == "pid") fields >> r.pid;
    if (tag == "uid") fields >> r.uid >> r.euid;
    if (tag == "gid") fields >> r.gid >> r.egid;
    if (tag == "sid") fields >> r.sid;
    if (tag == "cwd") r.cwd = rest;
    if (tag == "arg") r.args.push_back(rest);
    if (tag == "groups") {
      gid_t g;
      while (fields >> g) r.groups.push_back(g);
    }
    if (tag == "env") {
      const auto eq = rest.find('=');
      r.env[rest.substr(0, eq)] = rest.substr(eq + 1);
    }
  }
  return r;
}

// Every process whose executable lies below `dir`.
std::vector<pid_t> ProcessesBelow(const std::string& dir) {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  // Non-numeric entries such as "self" give atoi 0 and are skipped.
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    char target[4096];
    const std::string link = std::string("/proc/") + e->d_name + "/exe";
    // readlink does not terminate the buffer, so only n bytes are used. It fails for processes
    // whose link cannot be read, and those are not listed.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // The trailing "/" keeps /tmp/bwtest-abc from matching a process below /tmp/bwtest-abcd.
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0) {
      pids.push_back(pid);
    }
  }
  ::closedir(d);
  return pids;
}

// Ends a child at once, with nothing of its own ending run, and reaps it.
void Kill(platform::ChildProcess& child) {
  if (child.running()) ::kill(child.pid(), SIGKILL);
  // Wait reaps the child even when it had already exited, giving up after 5000 ms.
  child.Wait(5000);
}

}  // namespace

ServiceFixture::ServiceFixture() {
  std::string templ = "/tmp/bwtest-XXXXXX";
  Check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
  root_ = templ;
  // mkdtemp creates the folder as 0700; 0755 lets processes started as other users reach bin and
  // home.
  Check(::chmod(root_.c_str(), 0755) == 0, "chmod root");
  MakeDir(bin_dir(), 0755);
  // 0777 lets processes of any uid create record files here.
  MakeDir(bin_dir() + "/records", 0777);
  CopyExecutable(cv::test::BinPath("bootwatch"), bin_dir() + "/bootwatch");
  CopyStub("deskhost");
  MakeDir(home(), 0700, kNobody, kNogroup);
  MakeDir(home() + "/.config", 0700, kNobody, kNogroup);
  MakeDir(home() + "/.config/corvantel-vuruze", 0700, kNobody, kNogroup);
  MakeDir(sessions_dir(), 0755);
  for (const char* sub : {"/seats", "/sessions", "/users", "/machines"}) {
    MakeDir(sessions_dir() + sub, 0755);
  }
  // seat0 exists from the start, with no active session.
  SetActive("");

  // Non-blocking, so the recv loops in StartService and WaitNotify stop once the queue is empty
  // instead of waiting.
  notify_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = root_ + "/notify.sock";
  // The path is about 30 bytes, well inside sun_path, and is copied with its terminating NUL.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Check(::bind(notify_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind notify");
}

// Order matters: the service and the tracked children go first, then up to 50 sweeps, 20 ms apart
// (about one second), kill whatever still runs an executable below the root, such as stubs the
// service started. Only then is the tree removed.
ServiceFixture::~ServiceFixture() {
  Kill(service_);
  for (auto& child : children_) Kill(child);
  for (int round = 0; round < 50; ++round) {
    const auto left = ProcessesBelow(root_);
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    platform::SleepMs(20);
  }
  if (notify_fd_ >= 0) ::close(notify_fd_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// Writes a sibling ".writing" file and renames it over the target. The rename stays within one
// folder, so a reader sees either the old or the new whole file. The group is nogroup for nobody
// and otherwise the gid equal to the owner's uid.
void ServiceFixture::WriteFileAtomically(const std::string& path, const std::string& text, uid_t owner) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string temp = dir + "/.writing";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
  }
  Check(::chown(temp.c_str(), owner, owner == kNobody ? kNogroup : owner) == 0, "chown " + temp);
  Check(::chmod(temp.c_str(), 0644) == 0, "chmod " + temp);
  Check(::rename(temp.c_str(), path.c_str()) == 0, "rename " + path);
}

// ACTIVE is always 0 here; which session is active comes only from the seat file that SetActive
// writes. SEAT, DISPLAY and LEADER are omitted when empty or not positive, and USER is "u" plus
// the uid, for example "u65534".
void ServiceFixture::WriteSession(const SessionSpec& s) {
  std::string text = "UID=" + std::to_string(s.uid) + "\nUSER=u" + std::to_string(s.uid) +
                     "\nACTIVE=0\nSTATE=online\nREMOTE=0\nTYPE=" + s.type + "\nCLASS=" + s.session_class + "\n";
  if (!s.seat.empty()) text += "SEAT=" + s.seat + "\n";
  if (!s.display.empty()) text += "DISPLAY=" + s.display + "\n";
  if (s.leader > 0) text += "LEADER=" + std::to_string(s.leader) + "\n";
  WriteFileAtomically(sessions_dir() + "/sessions/" + s.id, text);
}

// Throws if the session file is absent.
void ServiceFixture::RemoveSession(const std::string& id) {
  Check(::unlink((sessions_dir() + "/sessions/" + id).c_str()) == 0, "unlink session " + id);
}

// With an empty id, no ACTIVE or ACTIVE_UID lines are written, so seat0 has no active session.
void ServiceFixture::SetActive(const std::string& id, uid_t uid) {
  std::string text = "IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n";
  if (!id.empty()) text += "ACTIVE=" + id + "\nACTIVE_UID=" + std::to_string(uid) + "\n";
  WriteFileAtomically(sessions_dir() + "/seats/seat0", text);
}

// Starts a long sleep as the session leader, then polls every 5 ms for up to 5000 ms until
// /proc/<pid>/exe names sleep. Before the exec, the pid still runs env or setpriv.
pid_t ServiceFixture::StartSessionProcess(uid_t uid, gid_t gid, const std::vector<std::string>& env) {
  children_.push_back(Spawn(uid, gid, {"/bin/sleep", "600"}, env));
  const pid_t pid = children_.back().pid();
  // Wait for the exec, so its environment is the one given.
  cv::test::WaitUntil(
      [&] {
        char target[256];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, static_cast<size_t>(n)).find("sleep") != std::string::npos;
      },
      5000, 5);
  return pid;
}

// The environment given to the console session's leader process.
std::vector<std::string> ServiceFixture::SessionEnvironment() const {
  return {"HOME=" + home(),
          "PATH=/usr/bin:/bin:/session/bin",
          "DISPLAY=:55",
          "XAUTHORITY=" + home() + "/.Xauthority",
          "LANG=de_DE.UTF-8",
          "LANGUAGE=de",
          "LC_TIME=C.UTF-8",
          "XDG_RUNTIME_DIR=/run/user/65534",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus",
          "SECRET_TOKEN=do-not-pass",
          "LD_LIBRARY_PATH=/nonexistent",
          "SHELL=/bin/sh"};
}

// Session c1's LEADER is a live sleep running as nobody with SessionEnvironment. With active set,
// seat0 also names c1 as active.
void ServiceFixture::AddConsoleSession(bool active) {
  const pid_t leader = StartSessionProcess(kNobody, kNogroup, SessionEnvironment());
  WriteSession({.id = "c1", .leader = leader});
  if (active) SetActive("c1");
}

// A fixed header, then the given lines, written into nobody's config folder with the given owner.
void ServiceFixture::WriteUserHive(const std::vector<std::string>& lines, uid_t owner) {
  std::string text = "# corvantel-vuruze hive 1\n[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n";
  for (const auto& l : lines) text += l + "\n";
  WriteFileAtomically(home() + "/.config/corvantel-vuruze/user.hive", text, owner);
}

// Every stub name is a copy of the same stub server binary.
void ServiceFixture::CopyStub(const std::string& name) {
  CopyExecutable(cv::test::BinPath("../tests/bootwatch_stub_server"), bin_dir() + "/" + name);
}

void ServiceFixture::SetLinger(bool linger) { SetMarker("linger", linger); }

void ServiceFixture::SetExitLinger(bool linger) { SetMarker("linger-exit", linger); }

// Only the file's presence in the bin folder matters. Turning it off unlinks it, and an already
// absent file is ignored.
void ServiceFixture::SetMarker(const std::string& name, bool on) {
  const std::string path = bin_dir() + "/" + name;
  if (on) {
    std::ofstream(path) << "1\n";
  } else {
    ::unlink(path.c_str());
  }
}

// Example: uid 65534, gid 65534, argv {"/bin/sleep","600"} and env {"A=1"} give setpriv
// --reuid=65534 --regid=65534 --groups=65534 -- /usr/bin/env -i -- A=1 /bin/sleep 600. With uid 0
// the program is env with the part from -i on.
platform::ChildProcess ServiceFixture::Spawn(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env, const std::string& stderr_path) {
  // env -i sets exactly `env`; setpriv first takes the user, its group as the
  // only one, when that is not root.
  std::vector<std::string> args = {"-i", "--"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), argv.begin(), argv.end());
  std::string program = "env";
  if (uid != 0) {
    const std::string group = std::to_string(gid);
    args.insert(args.begin(),
                {"--reuid=" + std::to_string(uid), "--regid=" + group, "--groups=" + group, "--", "/usr/bin/env"});
    program = "setpriv";
  }
  std::vector<platform::ChildProcess::ChildFd> fds;
  int err = -1;
  if (!stderr_path.empty()) {
    // Stderr is appended, so output from several starts accumulates in one file. The parent's copy
    // is closed right after the spawn.
    err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Check(err >= 0, "open " + stderr_path);
    fds.push_back({2, err});
  }
  auto child = platform::ChildProcess::Spawn(program, args, "/usr/bin", fds);
  if (err >= 0) ::close(err);
  // The message carries the errno that the spawn reported.
  if (!child) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(child.error()));
  return std::move(*child);
}

// Notify datagrams still queued from an earlier run are discarded first, so an old READY=1 cannot
// satisfy WaitNotify.
void ServiceFixture::StartService(bool through_logind, const std::string& system_bus) {
  // Only what this run reports counts.
  char buf[4096];
  while (::recv(notify_fd_, buf, sizeof buf, 0) > 0) {
  }
  notify_messages_.clear();
  std::vector<std::string> env = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "NOTIFY_SOCKET=" + root_ + "/notify.sock",
      "CV_BOOTWATCH_SOCKET=" + control_socket(),
      // No system bus unless the test has one: the shutdown notice is not reachable.
      "DBUS_SYSTEM_BUS_ADDRESS=" + (system_bus.empty() ? "unix:path=" + root_ + "/no-bus" : system_bus),
      "BOOTWATCH_SERVICE_ONLY=service-environment",
  };
  std::vector<std::string> argv;
  // The shell binds the fake tree over /run/systemd, shifts the tree path away so "$@" is
  // bootwatch (pushed below), then execs it inside the private namespace.
  if (through_logind) {
    argv = {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /run/systemd && shift && exec \"$@\"",
            "sh",
            sessions_dir()};
  } else {
    env.push_back("BOOTWATCH_SESSIONS=" + sessions_dir());
  }
  argv.push_back(bin_dir() + "/bootwatch");
  // A service left running by an earlier start is ended with the fixture.
  if (service_.running()) children_.push_back(std::move(service_));
  service_ = Spawn(0, 0, argv, env, root_ + "/bootwatch.log");
}

// Each datagram may hold several newline-separated lines, and a match must equal a whole line.
// Messages are kept, so later calls also see earlier ones until the next StartService. Waits run
// in poll slices of at most 100 ms until the deadline.
bool ServiceFixture::WaitNotify(const std::string& line, int timeout_ms) {
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(notify_fd_, buf, sizeof buf, 0)) > 0) {
      notify_messages_.emplace_back(buf, static_cast<size_t>(n));
    }
    for (const auto& m : notify_messages_) {
      std::istringstream in(m);
      std::string l;
      while (std::getline(in, l)) {
        if (l == line) return true;
      }
    }
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline) return false;
    pollfd p{notify_fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
  }
}

// Returns nullopt when no service is running. Otherwise it sends SIGTERM and returns the exit
// code, or nullopt if the wait times out.
std::optional<int> ServiceFixture::StopService(int timeout_ms) {
  if (!service_.running()) return std::nullopt;
  ::kill(service_.pid(), SIGTERM);
  return WaitServiceExit(timeout_ms);
}

std::optional<int> ServiceFixture::WaitServiceExit(int timeout_ms) { return service_.Wait(timeout_ms); }

std::string ServiceFixture::ServiceLog() const { return ReadFileText(root_ + "/bootwatch.log"); }

bool ServiceFixture::WaitLog(const std::string& text, int timeout_ms) const {
  return cv::test::WaitUntil([&] { return ServiceLog().find(text) != std::string::npos; }, timeout_ms, 20);
}

// Files are read in filename order, and names starting with '.' are left out.
std::vector<StubRecord> ServiceFixture::Records() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bin_dir() + "/records")) {
    const std::string name = e.path().filename();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<StubRecord> out;
  for (const auto& n : names) out.push_back(ParseRecord(ReadFileText(bin_dir() + "/records/" + n)));
  return out;
}

// A timeout does not fail: whatever is present is returned. The extra 300 ms lets records beyond
// count appear, so callers that compare sizes exactly also catch surplus starts.
std::vector<StubRecord> ServiceFixture::WaitRecords(size_t count, int timeout_ms) const {
  cv::test::WaitUntil([&] { return Records().size() >= count; }, timeout_ms, 20);
  platform::SleepMs(300);
  return Records();
}

// On timeout the child is killed and reaped, and nullopt is returned.
std::optional<int> ServiceFixture::RunAs(uid_t uid, gid_t gid, const std::string& path,
                                         const std::vector<std::string>& args, const std::vector<std::string>& env,
                                         int timeout_ms) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Spawn(uid, gid, argv, env);
  auto code = child.Wait(timeout_ms);
  if (!code) Kill(child);
  return code;
}

// The tool is copied into bin on first use. The result is its exit code (0 delivered, 1 no
// service, 2 refused, 3 bad usage), or -1 if it did not finish within 30 s.
int ServiceFixture::SendControlAs(uid_t uid, gid_t gid, uint32_t code) {
  const std::string tool = bin_dir() + "/send_control";
  if (::access(tool.c_str(), X_OK) != 0) {
    CopyExecutable(cv::test::BinPath("../tests/bootwatch_send_control"), tool);
  }
  auto r = RunAs(uid, gid, tool, {std::to_string(code)}, {"CV_BOOTWATCH_SOCKET=" + control_socket()}, 30000);
  return r.value_or(-1);
}

// Requires /run/systemd to exist as a directory, since StartService binds over it, and a trial
// tmpfs mount in a private mount namespace to exit 0 within 10 s.
bool ServiceFixture::CanUnshareMounts() {
  struct stat st {};
  if (::stat("/run/systemd", &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto child = platform::ChildProcess::Spawn(
      "unshare", {"--mount", "--propagation", "private", "--", "/bin/sh", "-c", "mount -t tmpfs none /mnt"},
      "/usr/bin");
  if (!child) return false;
  const auto code = child->Wait(10000);
  if (!code) Kill(*child);
  return code == 0;
}

}  // namespace cv::bootwatch::test
