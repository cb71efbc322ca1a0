#include "deskhost/server/plugin_notify.h"

#include <thread>

#include "deskhost/server/server_log.h"
#include "platform/settings_hive.h"
#include "platform/shared_library.h"

namespace cv::deskhost {
namespace {

// Characters as the registry counts them: UTF-16 code units.
size_t Utf16Units(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // past the BMP: a surrogate pair
  }
  return units;
}

// Waits the connect delay; false when the notifier is being destroyed.
bool WaitConnectDelay(std::chrono::milliseconds delay, PluginNotifyShared* shared) {
  if (!shared) {
    std::this_thread::sleep_for(delay);
    return true;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  return !shared->changed.wait_for(lock, delay, [shared] { return shared->stopping; });
}

}  // namespace

int GetWindowsVersionClass() { return 0; }

void PluginNotifyThread(int connected, const PluginNotifyOptions& options, PluginNotifyShared* shared) {
  const platform::SettingsHive hive(
      options.system_hive.empty() ? platform::SettingsHive::SystemHivePath() : options.system_hive,
      platform::HiveScope::kShared);
  const std::string key = std::string(platform::kProductKey) + "\\CommPlugins";
  // 1. No CommPlugins key: nothing to tell.
  if (!hive.KeyExists(key)) return;
  // 2. A connect is told once the session has settled.
  if (connected && !WaitConnectDelay(options.connect_delay, shared)) return;
  const char* export_name = connected ? "NotifyWhenConnect" : "NotifyWhenDisConnect";

  // 3. Each subkey in the hive's order. The list is read once, after the
  // delay, as the enumeration would see it then.
  for (const std::string& name : hive.SubKeys(key)) {
    // 4. The subkey's default value is the shared object's path.
    const std::string subkey = key + "\\" + name;
    DH_LOG(LOG_DEBUG, "plug-in key %s", PrintableText(subkey.c_str()).c_str());
    const auto path = hive.GetString(subkey, "");
    if (!path || Utf16Units(*path) > kMaxPluginPathChars) continue;
    DH_LOG(LOG_DEBUG, "plug-in %s", PrintableText(path->c_str()).c_str());
    // 5. Only a file that no other user could have written or replaced
    // runs inside deskhost.
    std::string reason;
    auto trusted = platform::TrustedFilePath(*path, &reason);
    if (!trusted) {
      DH_LOG(LOG_WARNING, "plug-in %s skipped: %s", PrintableText(path->c_str()).c_str(),
             PrintableText(reason.c_str()).c_str());
      continue;
    }
    // 6. Load it (as resolved and checked), call its export when it has
    // one, unload it.
    auto library = platform::SharedLibrary::Open(*trusted, &reason);
    if (!library) {
      DH_LOG(LOG_WARNING, "plug-in %s refused: %s", PrintableText(path->c_str()).c_str(),
             PrintableText(reason.c_str()).c_str());
      continue;
    }
    if (auto entry = reinterpret_cast<void (*)()>((*library)->Symbol(export_name))) {
      entry();
      DH_LOG(LOG_DEBUG, "%s", export_name);
    }
  }
}

PluginNotifier::PluginNotifier(PluginNotifyOptions options, std::chrono::milliseconds wait_at_end)
    : options_(std::move(options)), wait_at_end_(wait_at_end), shared_(std::make_shared<PluginNotifyShared>()) {}

PluginNotifier::~PluginNotifier() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, wait_at_end_, [this] { return shared_->running == 0; });
}

bool PluginNotifier::Start(int connected) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->running;
  }
  // The thread owns its share of the state, so a notifier destroyed while a
  // plug-in still runs leaves nothing dangling.
  auto shared = shared_;
  try {
    std::thread([shared, connected, options = options_] {
      PluginNotifyThread(connected, options, shared.get());
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->running;
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    --shared_->running;
    return false;
  }
  return true;
}

}  // namespace cv::deskhost
