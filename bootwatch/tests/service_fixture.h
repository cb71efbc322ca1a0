#pragma once
// A private world for one run of the real bootwatch: its own folder with a
// stub server program, a session tree it reads (directly, or as logind's
// runtime directory in a private mount namespace), a notify socket, a
// control-socket path, a console user's home and hive. Nothing outside the
// temporary directory is touched. Must be created as root.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace cv::bootwatch::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
inline constexpr uid_t kDaemon = 1;

struct StubRecord {
  pid_t pid = 0;
  uid_t uid = 0, euid = 0;
  gid_t gid = 0, egid = 0;
  std::vector<gid_t> groups;
  pid_t sid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string program() const { return args.empty() ? "" : args[0]; }
  std::string option() const { return args.size() < 2 ? "" : args[1]; }
};

struct SessionSpec {
  std::string id;
  uid_t uid = kNobody;
  std::string seat = "seat0";
  std::string type = "x11";
  std::string session_class = "user";
  std::string display = ":77";
  pid_t leader = 0;
};

class ServiceFixture {
 public:
  ServiceFixture();
  ~ServiceFixture();
  ServiceFixture(const ServiceFixture&) = delete;
  ServiceFixture& operator=(const ServiceFixture&) = delete;

  const std::string& root() const { return root_; }
  std::string bin_dir() const { return root_ + "/bin"; }
  std::string home() const { return root_ + "/home"; }  // the console user's
  std::string sessions_dir() const { return root_ + "/logind"; }
  std::string control_socket() const { return root_ + "/ctl/bootwatch.sock"; }

  // The session tree, written the way logind writes it (whole files).
  void WriteSession(const SessionSpec& session);
  void RemoveSession(const std::string& id);
  void SetActive(const std::string& id, uid_t uid = kNobody);  // "" for none

  // A process of a session: /bin/sleep as `uid` with exactly `env`.
  pid_t StartSessionProcess(uid_t uid, gid_t gid, const std::vector<std::string>& env);
  // The environment of nobody's session process: HOME is home(), and a few
  // variables a server start must not take.
  std::vector<std::string> SessionEnvironment() const;
  // nobody's session "c1" with such a process; active unless told otherwise.
  void AddConsoleSession(bool active = true);

  // The console user's hive: lines below the product key's section.
  void WriteUserHive(const std::vector<std::string>& lines, uid_t owner = kNobody);
  // A copy of the stub under another name in bootwatch's folder.
  void CopyStub(const std::string& name);
  // Whether started stubs stay running.
  void SetLinger(bool linger);
  // Whether the stubs asked to exit stay a while (8 s) before they end, longer
  // than bootwatch waits for an exit copy.
  void SetExitLinger(bool linger);

  // Starts bootwatch as systemd would, reading the session tree directly; or,
  // with `through_logind`, through sd-login with the tree mounted on
  // /run/systemd in a private mount namespace.
  // `system_bus` is the bus address bootwatch takes for the system bus (by
  // default one where nothing listens).
  void StartService(bool through_logind = false, const std::string& system_bus = "");
  bool WaitNotify(const std::string& line, int timeout_ms = 20000);
  // SIGTERM and wait for the exit; its code, or nullopt on time-out.
  std::optional<int> StopService(int timeout_ms = 20000);
  // Waits for bootwatch's exit without signalling it.
  std::optional<int> WaitServiceExit(int timeout_ms);
  pid_t service_pid() const { return service_.pid(); }
  std::string ServiceLog() const;
  bool WaitLog(const std::string& text, int timeout_ms = 20000) const;

  std::vector<StubRecord> Records() const;
  // Waits until at least `count` records exist (then a short settle, so that
  // an extra one shows), and returns them all, oldest first.
  std::vector<StubRecord> WaitRecords(size_t count, int timeout_ms = 20000) const;

  // Runs bootwatch_send_control as `uid`: 0 delivered, 1 no service, 2 refused.
  int SendControlAs(uid_t uid, gid_t gid, uint32_t code);

  // Runs `path` with `args` as `uid` with exactly `env`; its exit code.
  std::optional<int> RunAs(uid_t uid, gid_t gid, const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int timeout_ms);

  // Whether a private mount namespace can be made here.
  static bool CanUnshareMounts();

 private:
  // `argv[0]` (an absolute path) as `uid` with exactly `env`.
  static platform::ChildProcess Spawn(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, const std::string& stderr_path = "");
  void SetMarker(const std::string& name, bool on);
  void WriteFileAtomically(const std::string& path, const std::string& text, uid_t owner = 0);

  std::string root_;
  int notify_fd_ = -1;
  mutable std::vector<std::string> notify_messages_;
  platform::ChildProcess service_;
  std::vector<platform::ChildProcess> children_;
};

}  // namespace cv::bootwatch::test
