#include "deskhost/single_instance.h"

#include <cstdio>
#include <optional>

#include "deskhost/app_commands.h"
#include "common/wire_bytes.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "platform/service_control.h"

namespace cv::deskhost {

namespace {

// A copy that has just taken the lock may need a moment before its command
// socket listens; one that is leaving still holds the lock for a moment.
constexpr int kFindWindowMs = 3000;
constexpr int kReplyTimeoutMs = 3000;

bool SendCommand(platform::MessagePipe& pipe, uint32_t message, uint32_t argument) {
  uint8_t record[kCommandSize];
  wire::PutU32Le(record, 0, message);
  wire::PutU32Le(record, 4, argument);
  return pipe.Send(record, sizeof record).ok();
}

enum class Found { kNone, kRunning, kNotAnswering };

// Takes the lock (no copy runs) or reaches the running copy's command socket.
Found FindRunningCopy(platform::InstanceLock& lock, platform::MessagePipe& pipe) {
  const uint64_t deadline = platform::MonotonicMs() + kFindWindowMs;
  for (;;) {
    auto taken = platform::InstanceLock::TryAcquire(kInstanceLockName);
    if (taken) {
      lock = std::move(*taken);
      return Found::kNone;
    }
    if (taken.error() != EWOULDBLOCK) {
      std::fprintf(stderr, "deskhost: cannot take the instance lock: error %d\n", taken.error());
      return Found::kNotAnswering;
    }
    auto connected = platform::MessagePipe::Connect(kCommandPipeName);
    if (connected) {
      pipe = std::move(*connected);
      return Found::kRunning;
    }
    if (platform::MonotonicMs() >= deadline) return Found::kNotAnswering;
    platform::SleepMs(50);
  }
}

}  // namespace

int SendServiceControl(uint32_t code) {
  switch (platform::SendServiceControlCode(code)) {
    case platform::ServiceControlResult::kDelivered:
      return 1;
    // No launcher service runs (it is seldom installed): this copy simply
    // runs itself, which is nothing to report.
    case platform::ServiceControlResult::kNoService:
    case platform::ServiceControlResult::kRefused:
      return 0;
  }
  return 0;
}

int CheckSingleInstance(const CCommandLineInfoEx& cmd, platform::InstanceLock& lock) {
  // 1. Find the running copy.
  platform::MessagePipe window;
  const Found found = FindRunningCopy(lock, window);
  if (found == Found::kNotAnswering) {
    // Someone holds the lock but takes no commands: never run beside it.
    std::fprintf(stderr, "deskhost: another copy holds the instance lock and does not answer\n");
    return 0;
  }

  // 2. -x: ask the running copy to exit, and never run.
  if (cmd.HasParam("x")) {
    if (found == Found::kRunning) SendCommand(window, kWmCommand, ID_TRAY_EXIT);
    return 0;
  }

  // 3. Restore the running copy; a hidden one also needs the service's relaunch.
  if (found == Found::kRunning) {
    bool was_visible = true;
    if (SendCommand(window, kWmSysCommand, SC_RESTORE)) {
      uint8_t reply[kCommandSize];
      auto n = window.Receive(reply, sizeof reply, kReplyTimeoutMs);
      if (n && *n >= 4) was_visible = wire::GetU32Le(reply, 0) != 0;
    }
    if (!was_visible) SendServiceControl(ServiceControlRelaunch);
    return 0;
  }

  // 4. None runs: -h and -s run here, a hand start asks the service first.
  if (cmd.HasParam("h") || cmd.HasParam("s")) return 1;
  if (SendServiceControl(ServiceControlLaunch) == 1) {
    // The service starts its own copy, which needs the lock.
    lock = platform::InstanceLock();
    return 0;
  }
  return 1;
}

}  // namespace cv::deskhost
