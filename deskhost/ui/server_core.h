#pragma once
// What the window reaches of deskhost's server core: the CMonitor with its
// ControlManager fields and the three callbacks (installed before each
// start), behind an interface so that the window's tests can drive it with
// a core that fires the callbacks from threads of its own. The window sees
// the core only through this header: no header of the core's is included.
#include <cstdint>
#include <memory>
#include <string>

#include "common/wire_netbridge.h"

namespace cv::ui {

// A viewer came (state 1) or went (state 0; device type and mandatory word
// 0 then).
struct SessionState {
  int32_t state = 0;
  uint16_t device_type = 0;
  int32_t mandatory_features = 0;
};

// Runs on the session's connection thread with the core's session lock held,
// or on the caller's thread of Stop; must not call back into the core.
using SessionCallback = void (*)(void* user, const SessionState* state);
// Fills the stored 20-byte password hash; false when no password is stored.
using PasswordHashProvider = bool (*)(void* user, uint8_t hash[20]);
// netbridge's status records, on the core's pipe thread.
using NetbridgeStatusCallback = void (*)(void* user, const PipeStatusRecord& status);

class ServerCore {
 public:
  virtual ~ServerCore() = default;

  // CMonitor::Start: 0, or -1 when it runs already or cannot serve the port.
  virtual int Start(int first) = 0;
  // CMonitor::Stop: reports state 0 through the session callback (while it
  // still counts as running) before it returns.
  virtual int Stop() = 0;
  // May be read on any thread.
  virtual bool IsRunning() const = 0;

  // The ControlManager's fields, set before a start.
  virtual void SetPort(int port) = 0;
  virtual void SetAccount(const std::string& email, const std::string& password) = 0;
  virtual void SetPasswordHashProvider(PasswordHashProvider provider, void* user) = 0;
  virtual void SetSessionCallback(SessionCallback callback, void* user) = 0;
  virtual void SetNetbridgeStatusCallback(NetbridgeStatusCallback callback, void* user) = 0;
  virtual void RestartNetbridge(const std::string& email, const std::string& password, int port) = 0;

  // The viewer's name, copied under the core's session lock: never call it
  // from inside the session callback.
  virtual std::string ViewerName() const = 0;
  // The viewer's launch target: only from inside the session callback with
  // state 1, where the core holds its session lock.
  virtual std::string LaunchTargetInCallback() const = 0;
};

// The real core: the log server first, then the CMonitor (Init runs at
// construction); at destruction the CMonitor stops, every session still
// ending reports its end through the callbacks before the destructor goes
// on (their targets must outlive the core), the CMonitor goes, and the log
// server stops last, so the core can log to the end.
std::unique_ptr<ServerCore> MakeMonitorCore();

}  // namespace cv::ui
