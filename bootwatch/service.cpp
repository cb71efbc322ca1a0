#include "bootwatch/service.h"

#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "bootwatch/launch.h"
#include "bootwatch/unit_file.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace cv::bootwatch {

namespace {

CWindowsService* g_service = nullptr;

// A timed lock that goes on without the lock after its wait.
class BoundedLock {
 public:
  explicit BoundedLock(std::recursive_timed_mutex& m) : m_(m) {
    owned_ = m_.try_lock_for(std::chrono::milliseconds(500));
  }
  ~BoundedLock() {
    if (owned_) m_.unlock();
  }

 private:
  std::recursive_timed_mutex& m_;
  bool owned_;
};

constexpr int kExitCopyWaitMs = 3000;

// Waits until `pid` has ended (reaped here or by the dispatcher) or timeout_ms passed.
void WaitForExit(pid_t pid, int timeout_ms) {
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (::waitpid(pid, nullptr, WNOHANG) == 0 && platform::MonotonicMs() < deadline) {
    platform::SleepMs(5);
  }
}

std::string FormatTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!::localtime_r(&now, &tm)) return "";
  char buf[32];
  return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) ? buf : "";
}

}  // namespace

CWindowsService::CWindowsService() { g_service = this; }

CWindowsService::~CWindowsService() {
  if (g_service == this) g_service = nullptr;
}

void CWindowsService::DebugLog(const char* format, ...) {
  const int last_error = errno;
  BoundedLock hold(lock_);
  char message[1023];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // One line each: a message's own line end is dropped.
  const size_t length = std::strlen(message);
  if (length && message[length - 1] == '\n') message[length - 1] = '\0';
  std::fprintf(stderr, "%s  %s  LastError:%d\n", FormatTimeStamp().c_str(), message, last_error);
  std::fflush(stderr);
  errno = last_error;
}

int CWindowsService::ParseOptions(int argc, char** argv) {
  if (argc < 2) return 0;
  struct Option {
    const char* name;
    bool (CWindowsService::*operation)();
    const char* done;    // %s: the service name
    const char* failed;  // %s, %d: the service name, the error
  };
  static const Option kOptions[] = {
      {"-i", &CWindowsService::Install, "%s installed\n", "%s failed to install. Error %d\n"},
      {"-u", &CWindowsService::Uninstall, "%s removed. (You must delete the file (%s) yourself.)\n",
       "Could not remove %s. Error %d\n"},
      {"-x", &CWindowsService::StopViaScm, "%s stopped.\n", "Could not stop %s. Error %d\n"},
      {"-r", &CWindowsService::StartViaScm, "%s started.\n", "Could not run %s. Error %d\n"},
  };
  const char* name = service_name_.c_str();
  for (const Option& option : kOptions) {
    if (::strcasecmp(argv[1], option.name) != 0) continue;
    const bool install = option.operation == &CWindowsService::Install;
    option_succeeded_ = false;
    if (IsInstalled() == install) {
      std::printf(install ? "%s is already installed\n" : "%s is not installed\n", name);
    } else if ((option_succeeded_ = (this->*option.operation)())) {
      std::printf(option.done, name, OwnProgramPath().c_str());
    } else if (install && !install_refusal_.empty()) {
      std::printf("%s not installed: %s\n", name, install_refusal_.c_str());
    } else {
      std::printf(option.failed, name, last_error_);
    }
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

void CWindowsService::SetStatus(uint32_t state) {
  status_.dwCurrentState = state;
  ReportStatus();
}

void CWindowsService::ReportStatus() {
  switch (status_.dwCurrentState) {
    case SERVICE_START_PENDING:
      sd_notify(0, "STATUS=Starting");
      break;
    case SERVICE_RUNNING:
      sd_notify(0, "READY=1\nSTATUS=Running");
      break;
    case SERVICE_STOP_PENDING:
      sd_notifyf(0, "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=%llu",
                 static_cast<unsigned long long>(status_.dwWaitHint) * 1000ULL);
      break;
    default:
      sd_notify(0, "STATUS=Stopped");
      break;
  }
}

void CWindowsService::ServiceMain() {
  // 1. Starting.
  DebugLog("Entering CWindowsService::ServiceMain()");
  status_.dwCurrentState = SERVICE_START_PENDING;
  // 2. The handler is the dispatcher's; nothing to register here.
  // 3. Initialise and report running.
  // 4. Run until stopped.
  if (Initialize()) {
    running_ = 1;
    status_.dwWin32ExitCode = 0;
    status_.dwCheckPoint = 0;
    status_.dwWaitHint = 0;
    Run();
  }
  // 5. Stopped.
  DebugLog("ServiceMain() SetStatus(SERVICE_STOPPED)");
  SetStatus(SERVICE_STOPPED);
  DebugLog("Leaving CWindowsService::ServiceMain()");
}

bool CWindowsService::Initialize() {
  DebugLog("Entering CWindowsService::Initialize()");
  SetStatus(SERVICE_START_PENDING);
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
  SetStatus(SERVICE_RUNNING);
  DebugLog("Leaving CWindowsService::Initialize()");
  return true;
}

void CWindowsService::Run() {
  DebugLog("Entering CWindowsService::Run()");
  bool started = false;
  while (running_ == 1) {
    // The desktop is up once there is a console session.
    const SessionSnapshot snap = sessions_ ? sessions_->Snapshot() : SessionSnapshot{};
    if (!started && snap.Console()) {
      const auto user = ConsoleUserOf(*snap.Console(), *sessions_);
      LaunchServer(user && ReadHideWindow(*user) == 1 ? " -h" : " -s");
      started = true;
    }
    std::unique_lock<std::mutex> hold(wake_lock_);
    wake_.wait_for(hold, std::chrono::milliseconds(1000), [this] { return running_ != 1; });
  }
  LaunchServer(" -x");
  DebugLog("Leaving CWindowsService::Run()");
}

uint32_t CWindowsService::HandlerEx(uint32_t control, uint32_t event_type, const SessionSnapshot* sessions) {
  DebugLog("CWindowsService::HandlerEx(%u) 1:stop, 2:pause 3:continue 4:interrogate 5:shutdown", control);
  auto stop_running = [this] {
    {
      std::lock_guard<std::mutex> hold(wake_lock_);
      running_ = 0;
    }
    wake_.notify_all();
  };
  if (control == kControlStop) {
    status_.dwWaitHint = 180000;
    SetStatus(SERVICE_STOP_PENDING);
    stop_running();  // the " -x" start follows from Run
  } else if (control == kControlShutdown) {
    status_.dwCheckPoint = 0;
    ReportStatus();
    status_.dwWaitHint = 180000;
    ReportStatus();
    SetStatus(SERVICE_STOP_PENDING);
    LaunchServer(" -x");
    stop_running();
  } else if (control == kControlSessionChange) {
    if (event_type == kConsoleConnect || event_type == kSessionLogon) {
      LaunchServer(" -h", sessions);
    } else if (event_type == kConsoleDisconnect || event_type == kSessionLogoff) {
      LaunchServer(" -x", sessions);
    }
  } else if (control >= kFirstUserControl) {
    DebugLog("CWindowsService::OnUserControl(%8.8XH)", control);
    if (control == 128 || control == 129) LaunchServer(" -s");
  }
  return 0;
}

int CWindowsService::LaunchServer(const char* command, const SessionSnapshot* sessions) {
  // 1. The lock, waited for at most 500 ms.
  BoundedLock hold(lock_);
  // 2-3. bootwatch's own folder.
  const std::string dir = platform::ExecutableDir();
  if (dir.empty()) return 0;
  // 5. The console session.
  // A session change's own snapshot: the sessions may have moved on since.
  SessionSnapshot snap;
  if (sessions) {
    snap = *sessions;
  } else if (sessions_) {
    snap = sessions_->Snapshot();
  }
  const LoginSession* console = snap.Console();
  // 7. Exit, or start-or-show.
  const std::string text = command;
  const bool exit_request = text.find("-x") != std::string::npos;
  const bool show_request = !exit_request && text.find("-s") != std::string::npos;
  // 9. The session: the console one, remembered; an exit with no console
  // session goes to the last one used. A start needs a console session: the
  // server never runs as the service's own user.
  std::optional<LoginSession> session;
  if (console) {
    last_console_session_ = *console;
    session = *console;
  } else if (exit_request && last_console_session_) {
    session = last_console_session_;
  }
  if (!session) {
    DebugLog("LaunchServer(%s): no console session", command);
    return 0;
  }
  auto user = ConsoleUserOf(*session, *sessions_);
  if (!user) {
    DebugLog("LaunchServer(%s): session %s has no user to run as", command, session->id.c_str());
    return 0;
  }
  // 4. The program.
  const std::string app = dir + ReadExecPath(*user, dir);
  // 8. A hidden start only when the server does not run yet: no copy of ours
  // being started or running, and no other process of the user's but our
  // leaving exit copies.
  const bool hidden_start = !exit_request && !show_request;
  std::vector<pid_t> leaving;
  uint64_t start = 0;
  {
    std::lock_guard<std::mutex> guard(children_lock_);
    bool ours_running = false;
    for (const Child& c : LiveChildren(user->uid)) {
      if (c.server) {
        ours_running = true;
      } else if (c.pid > 0) {
        leaving.push_back(c.pid);
      }
    }
    if (hidden_start && ours_running) return 0;
    start = ++next_start_;
    const bool server = !exit_request && ExecutableNameMatches(app, kServerProgram);
    children_.push_back({start, 0, user->uid, server});
  }
  auto started = [this, start](pid_t pid) {
    std::lock_guard<std::mutex> guard(children_lock_);
    auto it = std::find_if(children_.begin(), children_.end(), [start](const Child& c) { return c.start == start; });
    if (pid > 0) {
      it->pid = pid;
    } else {
      children_.erase(it);
    }
  };
  if (hidden_start && IsServerRunning(user->uid, leaving)) {
    started(0);
    return 0;
  }
  // 10. Start it in that session as its user.
  const std::string program = app.substr(app.rfind('/') + 1);
  const std::string option = text.substr(text.find_first_not_of(' '));
  int error = 0;
  const pid_t pid = StartAsUser(app, {program, option}, *user, dir, &error);
  started(pid);
  if (pid < 0) {
    errno = error;
    DebugLog("LaunchServer(%s): cannot start %s", command, app.c_str());
    return 0;
  }
  // An exit request's copy ends within moments. Waiting for it (bounded)
  // keeps a start right after it (a console switch gives an exit and then a
  // hidden start) from taking that leaving copy for a running server.
  if (exit_request) WaitForExit(pid, kExitCopyWaitMs);
  return pid;
}

std::vector<CWindowsService::Child> CWindowsService::LiveChildren(uid_t uid) {
  // An unreaped child keeps its pid: waitid without reaping tells whether it
  // still runs; ECHILD, it was reaped (by the dispatcher) and is gone.
  std::erase_if(children_, [](const Child& c) {
    if (c.pid == 0) return false;
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    return rc != 0 || info.si_pid != 0;
  });
  std::vector<Child> live;
  for (const Child& c : children_) {
    if (c.uid == uid) live.push_back(c);
  }
  return live;
}

}  // namespace cv::bootwatch
