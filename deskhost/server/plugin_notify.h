#pragma once
// Plug-in notification: shared objects listed in the system hive under
// `CommPlugins` are told when a viewer connects and when it leaves. Each
// subkey of `CommPlugins` names one plug-in; its default value is the
// absolute path of the shared object, which exports `NotifyWhenConnect` and
// `NotifyWhenDisConnect` (no arguments, result ignored). Also the system
// version class that chooses between older and newer system interfaces.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace cv::deskhost {

// 0: the newer interfaces (loopback capture, endpoint mute, firewall rules)
// exist, which is always so here. 1 and 2 chose older ones elsewhere.
int GetWindowsVersionClass();

inline constexpr std::chrono::milliseconds kPluginConnectDelay{10000};
// Longest default value (the shared object's path) that is read.
inline constexpr size_t kMaxPluginPathChars = 129;

struct PluginNotifyOptions {
  // Waited before a connect is told (the viewer's session settles first).
  std::chrono::milliseconds connect_delay = kPluginConnectDelay;
  // The system hive; empty means SettingsHive::SystemHivePath().
  std::string system_hive;
};

// Shared between a PluginNotifier and the threads it started.
struct PluginNotifyShared {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  int running = 0;
};

// The thread body: connected 1 waits connect_delay, then calls
// NotifyWhenConnect of every plug-in; 0 calls NotifyWhenDisConnect at once.
// Plug-ins are called one after the other in the hive's order, each loaded
// just for its call and unloaded after it. A missing key ends it at once; a
// subkey without a usable path, a shared object that cannot be loaded or
// that lacks the export is skipped. `shared` (may be null) cuts the connect
// delay short when its stopping flag is set; the connect is then not told.
void PluginNotifyThread(int connected, const PluginNotifyOptions& options = {}, PluginNotifyShared* shared = nullptr);

// Starts PluginNotifyThread on threads of its own, one per event, so a
// disconnect can be told while the connect's thread still waits (a plug-in
// can hear of the disconnect first). Destroying it cuts pending connect
// delays short and waits up to `wait_at_end` for running threads; a thread
// still inside a plug-in after that is left to finish on its own.
class PluginNotifier {
 public:
  explicit PluginNotifier(PluginNotifyOptions options = {},
                          std::chrono::milliseconds wait_at_end = std::chrono::milliseconds(5000));
  ~PluginNotifier();
  PluginNotifier(const PluginNotifier&) = delete;
  PluginNotifier& operator=(const PluginNotifier&) = delete;

  // 1 a viewer connected, 0 it left. False when no thread could be started.
  bool Start(int connected);

 private:
  PluginNotifyOptions options_;
  std::chrono::milliseconds wait_at_end_;
  std::shared_ptr<PluginNotifyShared> shared_;
};

}  // namespace cv::deskhost
