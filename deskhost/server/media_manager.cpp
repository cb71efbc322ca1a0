// Starting, watching and ending the companion programs of a session.
#include "deskhost/server/media_manager.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/process_launch.h"
#include "deskhost/server/server_log.h"
#include "platform/child_process.h"
#include "platform/named_event.h"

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

// One companion of the run: started or not, and its last exit-code reading.
struct Companion {
  explicit Companion(const char* n) : name(n) {}
  const char* name;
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

bool StartCompanion(Companion& c, const std::vector<std::string>& args) {
  DH_LOGF(kRunName, LOG_INFO, "cmdline to %s: %s", c.name, JoinCommandLine(args).c_str());
  auto child = ChildProcess::Spawn(c.name, args);
  if (!child) {
    DH_LOGF(kRunName, LOG_ERROR,
            "failed to locate server... Are vidpump/audpump located in the same directory?");
    return false;
  }
  c.process = std::move(*child);
  c.started = true;
  return true;
}

}  // namespace

std::vector<std::string> VidpumpCommandLine(const AuthRequest& request, int port) {
  return {"-p", std::to_string(port), "-r", Size(request), "-c", FeatureWords(request)};
}

std::vector<std::string> AudpumpCommandLine(const AuthRequest& request, int port) {
  return {"-p", std::to_string(port), "-c", FeatureWords(request)};
}

std::vector<std::string> CtrlagentCommandLine(const AuthRequest& request, int port,
                                              const std::string& viewer_address) {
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

void MediaManager::StartRun(const AuthRequest& request, int port, const std::string& viewer_address) {
  {
    // A previous run still cleaning up belongs to a session that is over.
    std::lock_guard<std::mutex> lock(lock_);
    if (run_active_) stop_request_ = 1;
    changed_.notify_all();
  }
  Join();
  request_ = request;
  port_ = port;
  viewer_address_ = viewer_address;
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = 1;
    stop_request_ = 0;
    run_active_ = true;
  }
  run_thread_ = std::thread(&MediaManager::Run, this);
}

void MediaManager::PollWait(int ms) {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_request_ != 0; });
}

void MediaManager::Run() {
  // 1.
  DH_LOGC(LOG_INFO, "monitor launching...");
  auto input_exit = NamedEvent::Create(kInputExitEventName);
  auto gdi_exit = NamedEvent::Create(kGdiExitEventName);
  if (!input_exit) DH_LOGC(LOG_ERROR, "create %s fail: %d", kInputExitEventName, input_exit.error());
  if (!gdi_exit) DH_LOGC(LOG_ERROR, "create %s fail: %d", kGdiExitEventName, gdi_exit.error());

  // 2.
  const bool input_only = (request_.mandatory_features & FEATURE_ORLC_MODE) != 0;
  Companion vidpump(kVidpumpProgram);
  Companion audpump(kAudpumpProgram);
  Companion ctrlagent(kCtrlagentProgram);
  if (input_only) {
    StartCompanion(ctrlagent, CtrlagentCommandLine(request_, port_ + 3, viewer_address_));
  } else {
    StartCompanion(vidpump, VidpumpCommandLine(request_, port_));
    StartCompanion(audpump, AudpumpCommandLine(request_, port_ + 1));
  }

  // 3.
  running_ = 1;
  DH_LOGC(LOG_INFO, "mointoring process...");

  // 4. The first reading comes at once, so a program that could not start
  // ends the run without delay; a stop request cuts each wait short.
  for (bool first = true;; first = false) {
    if (!first) PollWait(kPollMs);
    if (input_only) {
      ctrlagent.Read();
    } else {
      vidpump.Read();
      audpump.Read();
    }
    if (stop_request_) {
      DH_LOGC(LOG_INFO, "request to exit media manager");
      break;
    }
    if (input_only) {
      if (!ctrlagent.active()) break;
    } else if (!(vidpump.active() && audpump.active() && running_)) {
      break;
    }
    DH_LOGC(LOG_DEBUG, "exitCode1(vidpump) = %d, exitCode2(audpump) = %d", vidpump.logged_code(),
            audpump.logged_code());
  }
  if (input_only) {
    DH_LOGC(LOG_INFO, "exit (ctrlagent) = %d", ctrlagent.logged_code());
  } else {
    DH_LOGC(LOG_INFO, "exit (vidpump) = %d, exit (audpump) = %d", vidpump.logged_code(),
            audpump.logged_code());
  }

  // 5.
  DH_LOGC(LOG_INFO, "mointor cleanup...");
  if (!input_only) {
    if (vidpump.active()) {
      // vidpump restores the display mode itself when asked by the event.
      if (gdi_exit) gdi_exit->Set();
      std::optional<int> code;
      for (int i = 0; i < kVidpumpExitReadings && !code; ++i) code = vidpump.process.Wait(1000);
      if (!code) code = vidpump.process.Terminate();
      vidpump.code = code;
    }
    if (audpump.active()) audpump.code = audpump.process.Terminate();
  } else {
    if (ctrlagent.active()) ctrlagent.code = ctrlagent.process.Terminate();
    if (input_exit) input_exit->Set();
  }

  // 6. Every child is reaped by now; the events close with their handles.
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = 0;
    stop_request_ = 0;
    run_active_ = false;
    changed_.notify_all();
  }
  DH_LOGC(LOG_INFO, "MediaManager exit...");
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
