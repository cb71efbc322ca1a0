// ControlManager's construction, initialisation, start and stop.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/media_manager.h"
#include "deskhost/server/process_launch.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/server_uuid.h"
#include "platform/settings_hive.h"

#ifndef CV_VERSION_STRING
#define CV_VERSION_STRING "0.0.0"
#endif

namespace cv::deskhost {

namespace {
constexpr const char* kNatmap = "natmap";
}  // namespace

ControlManager::ControlManager(MediaManager* media) : media_(media) {}

ControlManager::~ControlManager() { WaitForConnections(); }

void ControlManager::WaitForConnections() {
  {
    // As in Stop: a viewer being accepted sees the flag, or its session
    // has begun and is woken below like any other.
    std::lock_guard<std::mutex> lock(session_lock_);
    stop_ = true;
  }
  if (media_) media_->Stop();
  // A thread still answering or running its session is woken; each gives
  // its slot back as it ends.
  connections_.ShutdownAll();
  session_sockets_.ShutdownAll();
  connections_.WaitEmpty();
}

void ControlManager::ReadFileVersion() {
  unsigned part[4] = {0, 0, 0, 0};
  std::sscanf(CV_VERSION_STRING, "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  file_version_ms_ = (part[0] & 0xFFFF) << 16 | (part[1] & 0xFFFF);
  file_version_ls_ = (part[2] & 0xFFFF) << 16 | (part[3] & 0xFFFF);
}

int ControlManager::Init() {
  if (initialised_) return 0;
  // 1. Mark initialised; read the file version. (The locks and the
  // connection slots are members: nothing can fail here.)
  initialised_ = true;
  ReadFileVersion();
  // 4. Log the version and the feature masks.
  DH_LOGC(LOG_INFO, "server version  : %u.%u.%u.%u", file_version_ms_ >> 16, file_version_ms_ & 0xFFFF,
          file_version_ls_ >> 16, file_version_ls_ & 0xFFFF);
  DH_LOGC(LOG_INFO, "server feat opt : 0x%08X", kServerOptionalFeatures);
  DH_LOGC(LOG_INFO, "server feat must: 0x%08X", kServerMandatoryFeatures);
  // 5. The server UUID: stored, else the first identity, else a new one.
  if (GetServerUuidFromReg() != 0) {
    if (GetCurrentUserIdFromReg() != 0) {
      DH_LOGC(LOG_WARNING, "can not get user Id from registry, generate uuid");
      server_uuid_ = NewGuid();
    }
    SaveServerUuidToReg();
  }
  // 6. A missing natmap is not reported.
  StartDetached(kNatmap, {"-a"});
  return 0;
}

int ControlManager::GetServerUuidFromReg() {
  const auto value = platform::SettingsHive::User().Get(platform::kProductKey, kServerUuidValue);
  // A value too long for the field cannot be read at all.
  if (!value || value->data.size() > server_uuid_.size()) {
    DH_LOGC(LOG_WARNING, "%s key is not exist", kServerUuidValue);
    return -1;
  }
  server_uuid_.fill(0);
  std::memcpy(server_uuid_.data(), value->data.data(), value->data.size());
  if (value->type != platform::HiveType::kBinary || value->data.size() != server_uuid_.size()) {
    DH_LOGC(LOG_WARNING, "%s key type is not REG_BINARY or len is not %d (type: %d, len: %d)", kServerUuidValue,
            static_cast<int>(server_uuid_.size()), HiveTypeNumber(value->type), static_cast<int>(value->data.size()));
  }
  return 0;
}

int ControlManager::GetCurrentUserIdFromReg() {
  const auto hive = platform::SettingsHive::User();
  if (!hive.KeyExists(kIdentitiesKey)) {
    DH_LOGC(LOG_WARNING, "RegOpenKeyEx fail: %d", 2);
    return -1;
  }
  const auto subkeys = hive.SubKeys(kIdentitiesKey);
  if (subkeys.empty()) {
    DH_LOGC(LOG_WARNING, "RegEnumKeyEx fail: %d", 259);
    return -1;
  }
  const std::string name = subkeys.front().substr(0, 40);
  DH_LOGC(LOG_INFO, "UserID is %s", name.c_str());
  auto guid = ParseGuid(name);
  if (!guid) return -1;
  server_uuid_ = *guid;
  return 0;
}

int ControlManager::SaveServerUuidToReg() {
  const std::vector<uint8_t> bytes(server_uuid_.begin(), server_uuid_.end());
  return platform::SettingsHive::User().SetBinary(platform::kProductKey, kServerUuidValue, bytes) ? 0 : -1;
}

int ControlManager::SocketInit() {
  // 1. Nothing to start for sockets here.
  // 2. The host name up to its first dot.
  char name[64] = {};
  std::string host;
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    name[sizeof name - 1] = '\0';
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    host = name;
  } else {
    host = kDefaultHostName;
  }
  // A probe still being answered from the last start reads the name; it is
  // only rewritten when it changed.
  if (host != host_name_) host_name_ = host;
  // 3. The listening socket on every interface.
  const int port = port_;
  if (port < 1 || port > 65535) {
    DH_LOGC(LOG_ERROR, "bind port(%d) fail: %d(%x)", port, EINVAL, EINVAL);
    return -1;
  }
  // A short queue overflows under a flood of connections that are refused
  // at once, and a viewer's connection is then dropped and retried a
  // second or more later.
  auto listener = platform::Socket::Listen("0.0.0.0", static_cast<uint16_t>(port), SOMAXCONN);
  if (!listener) {
    const int err = listener.error();
    DH_LOGC(LOG_ERROR, "bind port(%d) fail: %d(%x) %s", port, err, err, std::strerror(err));
    return -1;
  }
  listen_ = std::move(*listener);
  DH_LOGC(LOG_INFO, "bind port (%d)", port);
  return 0;
}

int ControlManager::Start(int first) {
  if (monitor_thread_.joinable()) {
    DH_LOGC(LOG_WARNING, "control manager is already serving");
    return -1;
  }
  // 1. Set running.
  running_ = true;
  // 2. Start netbridge with the server's account and port.
  netbridge_->StartWithServerAccount(port_);
  // 3. Listen on the control port and start the accept loop.
  int result;
  if (SocketInit() == 0) {
    // A session of the last start notices the stop flag within a moment;
    // clearing the flag before it has ended would let it run on beside the
    // next viewer's session.
    if (!connections_.WaitNoSessions(kSessionEndWaitMs)) {
      DH_LOGC(LOG_WARNING, "the last session has not ended yet");
    }
    stop_ = false;
    monitor_thread_ = std::thread(MonitorThread, this);
    DH_LOGC(LOG_INFO, "socket monitor is running...");
    netbridge_->StartMonitor([this] { return running_.load(); }, [this] { return port_.load(); });
    DH_LOGC(LOG_INFO, "netbridge monitor is running...");
    result = 0;
  } else {
    DH_LOGC(LOG_ERROR, "socket init fail");
    result = -1;
  }
  // 4. The companions' trial start, also after a failed listen.
  if (first == 1) ORLOServerFirstTimeLaunch();
  return result;
}

int ControlManager::Stop() {
  // 1. Nothing to do when not running.
  if (!running_) {
    DH_LOGC(LOG_DEBUG, "control manager is not running, just return");
    return 0;
  }
  // 2. Clear running; set the stop flag under the session lock: a viewer
  // being accepted then either sees it and is refused, or has its begin
  // reported before the end reported below.
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    stop_ = true;
  }
  netbridge_->WriteStop();
  netbridge_->StopMonitor();
  // 3. End the companions' run; a session blocked on a viewer that stopped
  // reading is woken as well.
  const int result = media_ ? media_->Stop() : -1;
  session_sockets_.ShutdownAll();
  // 4. Shutting the listener down wakes MonitorThread's accept.
  listen_.Shutdown();
  if (monitor_thread_.joinable()) monitor_thread_.join();
  listen_.Close();
  // What a flood left counted is written before the server goes.
  WriteRecordSummaries(true);
  // 5. Clear busy and report the end, outside the session lock.
  busy_ = false;
  const SessionState ended{0, 0, 0};
  if (events_) events_->OnSessionState(ended);
  return result;
}

void ControlManager::Cleanup() {
  if (!initialised_) return;
  netbridge_->Shutdown();
  StartDetached(kNatmap, {"-d"});
}

void ControlManager::RestartNetbridge(const std::string& email, const std::string& password, int port) {
  netbridge_->Restart(email, password, port);
}

}  // namespace cv::deskhost
