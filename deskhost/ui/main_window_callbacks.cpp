// The core's three callbacks, what they change on the screen and in the
// system, the tray state and tip, the public address and the address watch.
#include <QMetaObject>
#include <QThread>

#include "deskhost/server/server_log.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/bubble_wnd.h"
#include "deskhost/ui/main_window.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/system_effects.h"
#include "deskhost/ui/system_tray.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "deskhost/ui/window_pages.h"
#include "platform/address_watch.h"

namespace cv::ui {

using deskhost::GetConsoleProfileInt;

namespace {

constexpr const char* kLogName = "CORLOServDlg";

QString DeviceWord(int device_type) {
  switch (device_type) {
    case 1:
      return "iPhone";
    case 6:
      return "iPod";
    default:
      return "iPad";
  }
}

// Runs `work` on the window's thread later; never waits for it.
template <typename F>
void Post(CORLOServDlg* window, F work) {
  QMetaObject::invokeMethod(window, std::move(work), Qt::QueuedConnection);
}

}  // namespace

bool CORLOServDlg::ProvidePasswordHash(void* user, uint8_t hash[20]) {
  auto* self = static_cast<CORLOServDlg*>(user);
  std::lock_guard<std::mutex> hold(self->hash_lock_);
  std::memcpy(hash, self->password_hash_.data(), self->password_hash_.size());
  return true;
}

void CORLOServDlg::OnSessionStateChanged(void* user, const SessionState* state) {
  auto* self = static_cast<CORLOServDlg*>(user);
  if (!self || !state) return;
  const bool on_ui_thread = QThread::currentThread() == self->thread();
  const bool running = self->core_ && self->core_->IsRunning();
  const uint64_t generation = self->generation_;
  // Common: the automatic mute, never for an input-only viewer.
  if (running && state->mandatory_features == 0) self->pages_->ApplyAutoMute(state->state, state->mandatory_features);

  if (state->state != 0) {
    // Before the viewer's answer: the launch target (read under the core's
    // lock, which is held now) and the plug-ins; the rest on the UI thread.
    const std::string target = self->core_->LaunchTargetInCallback();
    if (!target.empty()) self->effects_->OpenLaunchTarget(target);
    self->effects_->NotifyPlugins(1);
    const int device = state->device_type;
    Post(self, [self, generation, device] { self->OnConnectedUi(generation, device); });
    return;
  }
  // Disconnect: only while the server still counts as running (also during its stop).
  if (!running) return;
  self->effects_->NotifyPlugins(0);
  if (on_ui_thread) {
    // From the stop itself: at once, so that "off" comes after it.
    self->RunDisconnectUi();
  } else {
    Post(self, [self, generation] { self->OnDisconnectedUi(generation); });
  }
}

void CORLOServDlg::OnConnectedUi(uint64_t generation, int device_type) {
  // A run that has ended since keeps the state its stop left.
  if (generation != generation_ || !IsMonitorRunning()) return;
  // 1-2. Who is connected.
  pages_->SetServerState(2, DeviceWord(device_type));
  // 3. The connected icon.
  tray_->SetIcon(state_icons_[2]);
  // 4. The bubble in 3 s.
  StartTimer(kBubbleTimer, 3000);
  // 6. Keep-awake every 5 s.
  keep_awake_pending_ = false;
  KillTimer(kKeepAwakeTimer);
  StartTimer(kKeepAwakeTimer, 5000);
}

void CORLOServDlg::OnDisconnectedUi(uint64_t generation) {
  // The stop that ended this run did the whole sequence itself.
  if (generation != generation_) return;
  RunDisconnectUi();
}

void CORLOServDlg::RunDisconnectUi() {
  // 1. "You can now connect".
  pages_->SetServerState(1);
  // 2. The on icon.
  tray_->SetIcon(state_icons_[1]);
  // 3. The bubble goes in 50 ms.
  StartTimer(kBubbleHideTimer, 50);
  // 4. Keep-awake ends at its next tick.
  keep_awake_pending_ = true;
  // 5. The idle count restarts; a running screen saver starts again.
  NudgeAfterDisconnect();
  // 6. Back from a lock screen, the desktop is redrawn.
  ToggleDesktopStep(0);
  // 7. The session is locked when the user asked for it.
  if (GetConsoleProfileInt(deskhost::setting::kScreenLock, 0) != 0) effects_->LockWorkstation();
}

void CORLOServDlg::OnNetbridgeStatus(void* user, const PipeStatusRecord& status) {
  auto* self = static_cast<CORLOServDlg*>(user);
  if (!self) return;
  const int32_t code = status.status;
  if (code != kNetbridgeStatusLoggedIn && code != kNetbridgeStatusFailed) return;
  Post(self, [self, code] { self->pages_->ShowLoginResult(code == kNetbridgeStatusLoggedIn); });
}

void CORLOServDlg::ShowConnectBubble() {
  if (!core_) return;
  // The name is gone when the session ended within the 3 s: no bubble.
  const QString name = QString::fromUtf8(core_->ViewerName());
  if (name.isEmpty()) return;
  CBubbleWnd* bubble = GetBubble();
  bubble->SetNameText(name);
  bubble->show();
}

CBubbleWnd* CORLOServDlg::GetBubble() {
  if (!bubble_) {
    bubble_ = new CBubbleWnd();
    bubble_->CreateBubble(this, &png_store());
  }
  return bubble_;
}

void CORLOServDlg::SetKeepAwake(bool on) {
  effects_->SetKeepAwake(on);
  if (keep_awake_pending_) {
    KillTimer(kKeepAwakeTimer);
    keep_awake_pending_ = false;
    effects_->SetKeepAwake(false);
  }
}

void CORLOServDlg::NudgeAfterDisconnect() {
  effects_->NudgeControlKey();
  if (effects_->ScreenSaverRunning()) StartTimer(kScreenSaverTimer, 1000);
}

void CORLOServDlg::ToggleDesktopStep(int step) {
  const bool locked = effects_->SessionLocked();
  if (step == 0 && locked) {
    StartTimer(kDesktopPollTimer, 100);
  } else if (step == 1 && !locked) {
    KillTimer(kDesktopPollTimer);
    effects_->ToggleDesktop();
    StartTimer(kDesktopWaitTimer, 1300);
  } else if (step == 2) {
    KillTimer(kDesktopWaitTimer);
    effects_->ToggleDesktop();
  }
}

void CORLOServDlg::UpdateTrayState(int state) {
  if (state == 1) {
    tray_->SetIcon(state_icons_[1]);
  } else if (state != 0) {
    tray_->SetIcon(state_icons_[2]);
  } else {
    tray_->SetIcon(state_icons_[0]);
    tray_->SetTip(LoadUiString(kStrServerOff));
    if (shown_once_) tray_->ShowBalloon(LoadUiString(kStrServerOff), LoadUiString(kStrProductName), app_icon_);
  }
}

void CORLOServDlg::UpdateAddressTip() {
  const QString first = pages_->FirstAddressText();
  if (!first.isEmpty()) {
    tray_->SetTip(LoadUiString(kStrRunningAt) + first);
    tray_->SetIcon(state_icons_[1]);
  }
  pages_->ShowAddresses();
}

void CORLOServDlg::RefreshPublicIp() {
  if (!IsMonitorRunning()) return;
  QString text;
  const uint32_t enabled = GetConsoleProfileInt(deskhost::setting::kUpnpEnabled, 0);
  const uint32_t ip = GetConsoleProfileInt(deskhost::setting::kUpnpRemoteIp, 0);
  if (enabled != 0 && ip != 0)
    text = QString("%1.%2.%3.%4").arg(ip & 0xFF).arg((ip >> 8) & 0xFF).arg((ip >> 16) & 0xFF).arg(ip >> 24);
  pages_->SetPublicIpText(text);
  pages_->ShowAddresses();
}

void CORLOServDlg::StartAddressWatch() {
  std::lock_guard<std::mutex> hold(address_lock_);
  if (address_thread_.joinable()) return;
  auto watch = platform::AddressWatch::Open();
  if (!watch) {
    DH_LOGF(kLogName, LOG_WARNING, "address changes cannot be watched: %d", watch.error());
    return;
  }
  address_watch_ = std::make_shared<platform::AddressWatch>(std::move(*watch));
  address_thread_ = std::thread([this, w = address_watch_] {
    // Until the server stops: each change rebuilds the list, then the tip.
    while (w->Wait() && IsMonitorRunning()) {
      pages_->RefreshAddressList();
      const uint64_t generation = generation_;
      Post(this, [this, generation] {
        if (generation == generation_) UpdateAddressTip();
      });
    }
  });
}

void CORLOServDlg::StopAddressWatch() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(address_lock_);
    if (address_watch_) address_watch_->Cancel();
    thread = std::move(address_thread_);
    address_watch_.reset();
  }
  if (thread.joinable()) thread.join();
}

}  // namespace cv::ui
