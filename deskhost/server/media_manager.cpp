// Starting, watching and ending the companion programs of a session.
#include "deskhost/server/media_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/process_launch.h"
#include "deskhost/server/server_log.h"
#include "platform/child_process.h"
#include "platform/display_modes.h"
#include "platform/named_event.h"
#include "platform/readiness.h"
#include "platform/socket_owner.h"

namespace cv::deskhost {

using platform::ChildProcess;
using platform::NamedEvent;

namespace {

constexpr int kStillActive = 259;

std::string FeatureWords(const AuthRequest& request) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x,0x%08x", request.optional_features & kServerOptionalFeatures,
                request.mandatory_features & kServerMandatoryFeatures);
  return text;
}

std::string Size(const AuthRequest& request) {
  return std::to_string(request.width) + "," + std::to_string(request.height);
}

// One companion of the run: how it is started and ended, whether it started,
// and its last exit-code reading.
struct Companion {
  Companion(const char* n, std::vector<std::string> a, bool gdi = false)
      : name(n), args(std::move(a)), ends_on_gdi_exit(gdi) {}
  const char* name;
  std::vector<std::string> args;
  // vidpump is asked to end through GdiExitEvent (it restores the display
  // mode then) and given its grace; the others are terminated.
  bool ends_on_gdi_exit = false;
  ChildProcess process;
  bool started = false;
  std::optional<int> code;  // nullopt while it runs

  // Reads the exit code; a program that did not start counts as exited.
  void Read() {
    if (!started) {
      code = -1;
    } else if (!code) {
      code = process.Poll();
    }
  }
  bool active() const { return started && !code; }
  int logged_code() const { return code ? *code : kStillActive; }
};

constexpr const char* kRunName = "MediaManager::Run";

// The run's companions: ctrlagent alone for an input-only session (on
// Port+3, taking only the viewer's address), else vidpump and audpump.
std::vector<Companion> CompanionsOf(const AuthRequest& request, int port, int audio_port,
                                    const std::string& viewer_address) {
  std::vector<Companion> run;
  if (request.mandatory_features & FEATURE_ORLC_MODE) {
    run.push_back({kCtrlagentProgram, CtrlagentCommandLine(request, port + 3, viewer_address)});
  } else {
    run.push_back({kVidpumpProgram, VidpumpCommandLine(request, port), true});
    run.push_back({kAudpumpProgram, AudpumpCommandLine(request, audio_port)});
  }
  return run;
}

// Whether a companion handed a listener says it holds it within
// MediaManager::kReadyMs. A viewer is told it was accepted once it does:
// until then a connection of the viewer's might find the port no one's (a
// companion that ended at once). One that ends first, or says nothing in
// time, is ended and counts as not started.
bool ConfirmReady(Companion& c, platform::ReadinessSocket& ready, const std::function<bool()>& cancelled) {
  using Outcome = platform::ReadinessSocket::Outcome;
  switch (ready.WaitReady(c.process, MediaManager::kReadyMs, cancelled)) {
    case Outcome::kReady:
      return true;
    case Outcome::kEnded:
      c.code = c.process.Poll();
      DH_LOGF(kRunName, LOG_ERROR, "%s ended with %d before it was ready", c.name, c.code.value_or(-1));
      return false;
    case Outcome::kTimedOut:
      DH_LOGF(kRunName, LOG_ERROR, "%s was not ready within %d ms, it is ended", c.name, MediaManager::kReadyMs);
      break;
    case Outcome::kCancelled:
      break;
  }
  c.code = c.process.Terminate();
  return false;
}

// Starts a companion; `listener`, when valid, is handed to it as a listening
// socket (ctrlagent's Port+3), and it must say it holds it (ConfirmReady).
// Whether it runs, ready.
bool StartCompanion(Companion& c, const platform::Socket& listener, const std::function<bool()>& cancelled) {
  DH_LOGF(kRunName, LOG_INFO, "cmdline to %s: %s", c.name, JoinCommandLine(c.args).c_str());
  std::optional<platform::ReadinessSocket> ready;
  auto child = platform::Result<ChildProcess>::Error(EINVAL);
  if (listener.valid()) {
    auto socket = platform::ReadinessSocket::Create();
    if (!socket) {
      DH_LOGF(kRunName, LOG_ERROR, "%s cannot be told to say when it is ready: %s", c.name,
              std::strerror(socket.error()));
      return false;
    }
    ready.emplace(std::move(*socket));
    child = ChildProcess::SpawnHandingListeners(c.name, c.args, {}, {listener.fd()}, {ready->EnvironmentEntry()});
  } else {
    child = ChildProcess::Spawn(c.name, c.args);
  }
  if (!child) {
    if (std::strcmp(c.name, kCtrlagentProgram) == 0) {
      DH_LOGF(kRunName, LOG_ERROR, "failed to locate server... Are ctrlagent located in the same directory?");
    } else {
      DH_LOGF(kRunName, LOG_ERROR, "failed to locate server... Are vidpump/audpump located in the same directory?");
    }
    DH_LOGF(kRunName, LOG_ERROR, "%s cannot be started: %s", c.name, std::strerror(child.error()));
    return false;
  }
  c.process = std::move(*child);
  c.started = true;
  return !ready || ConfirmReady(c, *ready, cancelled);
}

// "exit (vidpump) = 0, exit (audpump) = 2" or "exitCode1(vidpump) = 259, ...".
std::string ExitCodes(const std::vector<Companion>& run, bool numbered) {
  std::string text;
  for (size_t i = 0; i < run.size(); ++i) {
    char item[64];
    if (numbered) {
      std::snprintf(item, sizeof item, "exitCode%zu(%s) = %d", i + 1, run[i].name, run[i].logged_code());
    } else {
      std::snprintf(item, sizeof item, "exit (%s) = %d", run[i].name, run[i].logged_code());
    }
    text += (i ? ", " : "") + std::string(item);
  }
  return text;
}

// Ends a companion still running: vidpump through its event and grace, the
// others at once.
void EndCompanion(Companion& c, NamedEvent* gdi_exit) {
  if (!c.active()) return;
  if (c.ends_on_gdi_exit) {
    if (gdi_exit) gdi_exit->Set();
    for (int i = 0; i < MediaManager::kVidpumpExitReadings && !c.code; ++i) c.code = c.process.Wait(1000);
  }
  if (!c.code) c.code = c.process.Terminate();
}

// The display's mode before vidpump changes it; nullopt without a display.
std::optional<platform::DisplayMode> RecordDisplayMode() {
  auto config = platform::DisplayConfig::Open();
  if (!config) return std::nullopt;
  auto mode = (*config)->CurrentMode();
  if (!mode) return std::nullopt;
  return *mode;
}

// vidpump restores the mode when it is asked to end; one that crashed or was
// killed did not, and the next session would take the changed mode as the
// user's own.
void RestoreDisplayMode(const platform::DisplayMode& saved) {
  auto config = platform::DisplayConfig::Open();
  if (!config) return;
  auto now = (*config)->CurrentMode();
  if (!now || (now->screen_width == saved.screen_width && now->screen_height == saved.screen_height &&
               now->width == saved.width && now->height == saved.height)) {
    return;
  }
  const auto changed = (*config)->ChangeMode(saved);
  DH_LOGF(kRunName, LOG_WARNING, "vidpump left the display at %d x %d, back to %d x %d (%d)", now->width, now->height,
          saved.width, saved.height, changed.error);
}

}  // namespace

std::vector<std::string> VidpumpCommandLine(const AuthRequest& request, int port) {
  return {"-p", std::to_string(port), "-r", Size(request), "-c", FeatureWords(request)};
}

std::vector<std::string> AudpumpCommandLine(const AuthRequest& request, int port) {
  return {"-p", std::to_string(port), "-c", FeatureWords(request)};
}

std::vector<std::string> CtrlagentCommandLine(const AuthRequest& request, int port, const std::string& viewer_address) {
  auto args = VidpumpCommandLine(request, port);
  args.push_back("-a");
  args.push_back(viewer_address);
  return args;
}

MediaManager::~MediaManager() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (run_active_) stop_request_ = 1;
    changed_.notify_all();
  }
  Join();
}

void MediaManager::Join() {
  if (run_thread_.joinable()) run_thread_.join();
}

bool MediaManager::StartRun(const AuthRequest& request, int port, int audio_port, const std::string& viewer_address,
                            platform::Socket input_listener) {
  {
    // A previous run still cleaning up belongs to a session that is over.
    std::lock_guard<std::mutex> lock(lock_);
    if (run_active_) stop_request_ = 1;
    changed_.notify_all();
  }
  Join();
  request_ = request;
  port_ = port;
  audio_port_ = audio_port;
  viewer_address_ = viewer_address;
  input_listener_ = std::move(input_listener);
  std::unique_lock<std::mutex> lock(lock_);
  running_ = 1;
  stop_request_ = 0;
  run_active_ = true;
  spawned_ = false;
  all_started_ = false;
  run_thread_ = std::thread(&MediaManager::Run, this);
  // The companions' links are taken only from their processes: those must
  // be known before the first link can arrive.
  changed_.wait(lock, [this] { return spawned_ || !run_active_; });
  return all_started_;
}

bool MediaManager::CompanionHoldsSocket(uint64_t inode) {
  std::vector<int> pids;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pids = companion_pids_;
  }
  return std::any_of(pids.begin(), pids.end(), [inode](int pid) {
    auto held = platform::ProcessHoldsSocket(pid, inode);
    return held && *held;
  });
}

void MediaManager::PublishCompanions(std::vector<int> pids, bool all_started) {
  std::lock_guard<std::mutex> lock(lock_);
  companion_pids_ = std::move(pids);
  all_started_ = all_started;
  spawned_ = true;
  changed_.notify_all();
}

void MediaManager::PollWait(int ms) {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_request_ != 0; });
}

void MediaManager::Run() {
  // 1. Create the two events the companions end on.
  DH_LOGC(LOG_INFO, "monitor launching...");
  auto input_exit = NamedEvent::Create(kInputExitEventName);
  auto gdi_exit = NamedEvent::Create(kGdiExitEventName);
  if (!input_exit) DH_LOGC(LOG_ERROR, "create %s fail: %d", kInputExitEventName, input_exit.error());
  if (!gdi_exit) DH_LOGC(LOG_ERROR, "create %s fail: %d", kGdiExitEventName, gdi_exit.error());

  // 2. Start the session's companions.
  const bool input_only = (request_.mandatory_features & FEATURE_ORLC_MODE) != 0;
  std::vector<Companion> run = CompanionsOf(request_, port_, audio_port_, viewer_address_);
  // The display's mode as the user had it, to undo what vidpump leaves.
  const auto saved_mode = input_only ? std::nullopt : RecordDisplayMode();
  std::vector<int> pids;
  for (Companion& c : run) {
    if (StartCompanion(c, input_listener_, [this] { return stop_request_ != 0; })) pids.push_back(c.process.pid());
  }
  // ctrlagent has the listener now, or has gone: a copy kept here would
  // hold the viewer's connection where no one accepts it.
  input_listener_.Close();
  const bool all_started = pids.size() == run.size();
  PublishCompanions(std::move(pids), all_started);

  // 3. Mark the run as running.
  running_ = 1;
  DH_LOGC(LOG_INFO, "mointoring process...");

  // 4. Poll until a companion ended or a stop is asked for. The first
  // reading comes at once, so a program that could not start ends the run
  // without delay; a stop request cuts each wait short.
  for (bool first = true;; first = false) {
    if (!first) PollWait(kPollMs);
    for (Companion& c : run) c.Read();
    if (stop_request_) {
      DH_LOGC(LOG_INFO, "request to exit media manager");
      break;
    }
    if (!running_ || !std::all_of(run.begin(), run.end(), [](const Companion& c) { return c.active(); })) break;
    DH_LOGC(LOG_DEBUG, "%s", ExitCodes(run, true).c_str());
  }
  DH_LOGC(LOG_INFO, "%s", ExitCodes(run, false).c_str());

  // 5. End the companions still running; an input-only session's thread
  // waits on InputExitEvent.
  DH_LOGC(LOG_INFO, "mointor cleanup...");
  for (Companion& c : run) EndCompanion(c, gdi_exit ? &*gdi_exit : nullptr);
  if (saved_mode) RestoreDisplayMode(*saved_mode);
  if (input_only && input_exit) input_exit->Set();

  // 6. Every child is reaped by now; the events close with their handles.
  FinishRun();
  DH_LOGC(LOG_INFO, "MediaManager exit...");
}

void MediaManager::FinishRun() {
  std::lock_guard<std::mutex> lock(lock_);
  companion_pids_.clear();
  running_ = 0;
  stop_request_ = 0;
  run_active_ = false;
  changed_.notify_all();
}

int MediaManager::Stop() {
  std::unique_lock<std::mutex> lock(lock_);
  if (!running_ || stop_request_) return -1;
  stop_request_ = 1;
  changed_.notify_all();
  for (int i = 1; i <= kStopWaitSeconds; ++i) {
    DH_LOGC(LOG_DEBUG, "Wait AV server stop (%d)", i);
    if (changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_request_ == 0; })) {
      return 0;
    }
  }
  return -2;
}

int ControlManager::ORLOServerFirstTimeLaunch() {
  DH_LOGC(LOG_INFO, "fist time to launch AV server...");
  const std::vector<std::string> trial{"-f"};
  if (input_only_) {
    DH_LOGC(LOG_INFO, "cmdline to ctrlagent: -f");
    if (!StartDetached(kCtrlagentProgram, trial)) {
      DH_LOGC(LOG_ERROR, "failed to locate server... Are ctrlagent located in the same directory?");
      return -1;
    }
    return 0;
  }
  for (const char* program : {kVidpumpProgram, kAudpumpProgram}) {
    DH_LOGC(LOG_INFO, "cmdline to %s: -f", program);
    if (!StartDetached(program, trial)) {
      DH_LOGC(LOG_ERROR, "failed to locate server... Are vidpump/audpump located in the same directory?");
      return -1;
    }
  }
  return 0;
}

}  // namespace cv::deskhost
