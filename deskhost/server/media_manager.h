#pragma once
// The companion programs of one session: vidpump and audpump for an
// audio-video session, ctrlagent for an input-only one. Started, polled
// every 3 s and ended by MediaManager::Run on a thread of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_control_port.h"
#include "platform/socket.h"

namespace cv::deskhost {

inline constexpr const char* kVidpumpProgram = "vidpump";
inline constexpr const char* kAudpumpProgram = "audpump";
inline constexpr const char* kCtrlagentProgram = "ctrlagent";
inline constexpr const char* kGdiExitEventName = "GdiExitEvent";
inline constexpr const char* kInputExitEventName = "InputExitEvent";

// CompanionCommandLine, as the separate switches the programs receive.
// vidpump: -p <port> -r <w>,<h> -c 0x<opt>,0x<must>
std::vector<std::string> VidpumpCommandLine(const AuthRequest& request, int port);
// audpump: -p <port> -c 0x<opt>,0x<must>
std::vector<std::string> AudpumpCommandLine(const AuthRequest& request, int port);
// ctrlagent: as vidpump's, then -a <viewer address>: the only peer it may accept.
std::vector<std::string> CtrlagentCommandLine(const AuthRequest& request, int port, const std::string& viewer_address);

class MediaManager {
 public:
  static constexpr const char* kLogClass = "MediaManager";
  static constexpr int kPollMs = 3000;
  static constexpr int kVidpumpExitReadings = 5;  // 1 s apart, after GdiExitEvent
  static constexpr int kStopWaitSeconds = 6;
  static constexpr int kAudioVideoPort = 16784;
  // A companion handed a listener says it holds it within this time, or
  // the run does not count as started.
  static constexpr int kReadyMs = 5000;

  MediaManager() = default;
  ~MediaManager();
  MediaManager(const MediaManager&) = delete;
  MediaManager& operator=(const MediaManager&) = delete;

  // Hands over a copy of the session's request, the ports (vidpump's links
  // and audpump's; `Port` for an input-only session, whose ctrlagent takes
  // Port+3) and the viewer's address, and starts Run on its own thread. An
  // input-only session's ctrlagent is handed `input_listener` (Port+3,
  // listened on for it), which is closed here once it has been handed over
  // or could not be; it returns once ctrlagent has said it holds it, has
  // ended, or has been ended for saying nothing within kReadyMs. A previous
  // run still cleaning up is waited for first, so two runs never overlap.
  // Returns once the companions' start was tried, with running set: whether
  // every companion started (one that did not ends the run at its first
  // reading).
  bool StartRun(const AuthRequest& request, int port, int audio_port, const std::string& viewer_address,
                platform::Socket input_listener = {});
  // Whether one of this run's companions holds the socket `inode` open.
  bool CompanionHoldsSocket(uint64_t inode);
  // 0 the run finished; -1 no run or a stop already pending; -2 the run did
  // not finish within 6 s.
  int Stop();
  // Waits for the last run's thread (after Stop); for the owner's clean-up.
  void Join();

  bool running() const { return running_ != 0; }
  bool stop_requested() const { return stop_request_ != 0; }
  void ClearRunning() { running_ = 0; }

 private:
  void Run();
  // Makes the started companions' processes known and StartRun return.
  void PublishCompanions(std::vector<int> pids, bool all_started);
  // Sleeps up to ms; returns early when a stop is requested.
  void PollWait(int ms);
  // The run is over: no companions, nothing running, no stop pending.
  void FinishRun();

  AuthRequest request_;
  int port_ = kAudioVideoPort;
  int audio_port_ = kAudioVideoPort + 1;
  std::string viewer_address_;
  platform::Socket input_listener_;  // for the run's ctrlagent
  std::atomic<uint32_t> running_{0};
  std::atomic<uint32_t> stop_request_{0};
  std::mutex lock_;
  std::condition_variable changed_;  // stop requested, or the run finished
  bool run_active_ = false;          // a Run thread has not finished yet
  bool spawned_ = false;             // the run has tried to start its companions
  bool all_started_ = false;         // and every one of them started
  std::vector<int> companion_pids_;  // of the run's companions that started
  std::thread run_thread_;
};

}  // namespace cv::deskhost
