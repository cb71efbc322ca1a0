#include "deskhost/ui/session_presenter.h"

#include <QMetaObject>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>

#include "common/wire_control_port.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/bubble_wnd.h"
#include "deskhost/ui/dialog_ext.h"
#include "deskhost/ui/system_effects.h"
#include "deskhost/ui/tray_controller.h"
#include "deskhost/ui/window_pages.h"

namespace cv::ui {

using deskhost::GetConsoleProfileInt;

namespace {

// Runs `work` on the presenter's thread later; never waits for it.
template <typename F>
void Post(SessionPresenter* presenter, F work) {
  QMetaObject::invokeMethod(presenter, std::move(work), Qt::QueuedConnection);
}

}  // namespace

SessionPresenter::SessionPresenter(ServerCore& core, SystemEffects& effects, WindowPages& pages, TrayController& tray,
                                   DialogExt& window)
    : core_(core), effects_(effects), pages_(pages), tray_(tray), window_(window) {}

SessionPresenter::~SessionPresenter() { DeleteBubble(); }

void SessionPresenter::DeleteBubble() {
  delete bubble_;
  bubble_ = nullptr;
}

// ---- The stored password ----

int SessionPresenter::LoadPasswordHash() {
  // Only a usable hash (20 bytes, not all zero) is a password, as the core
  // and the windowless driver read it: anything else leaves the port closed.
  const auto stored = deskhost::ReadStoredPasswordHash();
  std::lock_guard<std::mutex> hold(hash_lock_);
  password_hash_.fill(0);
  if (!stored) return 0;
  std::copy(stored->begin(), stored->end(), password_hash_.begin());
  return 1;
}

bool SessionPresenter::ProvidePasswordHash(void* user, uint8_t hash[20]) {
  auto* self = static_cast<SessionPresenter*>(user);
  std::lock_guard<std::mutex> hold(self->hash_lock_);
  std::memcpy(hash, self->password_hash_.data(), self->password_hash_.size());
  return true;
}

// ---- The core's callbacks ----

void SessionPresenter::OnSessionStateChanged(void* user, const SessionState* state) {
  auto* self = static_cast<SessionPresenter*>(user);
  if (!self || !state) return;
  const bool on_ui_thread = QThread::currentThread() == self->thread();
  const bool running = self->core_.IsRunning();
  const uint64_t generation = self->generation_;
  // Common: the automatic mute, never for an input-only viewer.
  if (running && state->mandatory_features == 0) self->pages_.ApplyAutoMute(state->state, state->mandatory_features);

  if (state->state != 0) {
    // Before the viewer's answer: the launch target (read under the core's
    // lock, which is held now) and the plug-ins; the rest on the UI thread.
    const std::string target = self->core_.LaunchTargetInCallback();
    if (!target.empty()) self->effects_.OpenLaunchTarget(target);
    self->effects_.NotifyPlugins(1);
    const uint16_t device = state->device_type;
    Post(self, [self, generation, device] { self->OnConnectedUi(generation, device); });
    return;
  }
  // Disconnect: only while the server still counts as running (also during its stop).
  if (!running) return;
  self->effects_.NotifyPlugins(0);
  if (on_ui_thread) {
    // From the stop itself: at once, so that "off" comes after it.
    self->RunDisconnectUi();
  } else {
    Post(self, [self, generation] { self->OnDisconnectedUi(generation); });
  }
}

void SessionPresenter::OnNetbridgeStatus(void* user, const PipeStatusRecord& status) {
  auto* self = static_cast<SessionPresenter*>(user);
  if (!self) return;
  const int32_t code = status.status;
  if (code != kNetbridgeStatusLoggedIn && code != kNetbridgeStatusFailed) return;
  Post(self, [self, code] { self->pages_.ShowLoginResult(code == kNetbridgeStatusLoggedIn); });
}

// ---- Connect and disconnect on the UI thread ----

void SessionPresenter::OnConnectedUi(uint64_t generation, uint16_t device_type) {
  // A run that has ended since keeps the state its stop left.
  if (generation != generation_ || !core_.IsRunning()) return;
  // Who is connected.
  pages_.SetServerState(2, QString::fromLatin1(DeviceWord(device_type)));
  tray_.UpdateTrayState(2);
  StartTimer(kBubbleTimer, 3000);
  // Keep-awake every 5 s from now.
  keep_awake_pending_ = false;
  KillTimer(kKeepAwakeTimer);
  StartTimer(kKeepAwakeTimer, 5000);
}

void SessionPresenter::OnDisconnectedUi(uint64_t generation) {
  // The stop that ended this run did the whole sequence itself.
  if (generation != generation_) return;
  RunDisconnectUi();
}

void SessionPresenter::RunDisconnectUi() {
  // "You can now connect" with the on icon; the bubble goes in 50 ms.
  pages_.SetServerState(1);
  tray_.UpdateTrayState(1);
  StartTimer(kBubbleHideTimer, 50);
  // Keep-awake ends at its next tick.
  keep_awake_pending_ = true;
  // The idle count restarts; a running screen saver starts again.
  NudgeAfterDisconnect();
  // Back from a lock screen, the desktop is redrawn.
  ToggleDesktopStep(0);
  // The session is locked when the user asked for it.
  if (GetConsoleProfileInt(deskhost::setting::kScreenLock, 0) != 0) effects_.LockWorkstation();
}

// ---- Bubble, keep-awake, screen saver, desktop ----

void SessionPresenter::ShowConnectBubble() {
  // The name is gone when the session ended within the 3 s: no bubble.
  const QString name = QString::fromUtf8(core_.ViewerName());
  if (name.isEmpty()) return;
  CBubbleWnd* bubble = GetBubble();
  bubble->SetNameText(name);
  bubble->show();
}

CBubbleWnd* SessionPresenter::GetBubble() {
  if (!bubble_) {
    bubble_ = new CBubbleWnd();
    bubble_->CreateBubble(&window_, &window_.png_store());
  }
  return bubble_;
}

void SessionPresenter::SetKeepAwake(bool on) {
  effects_.SetKeepAwake(on);
  if (keep_awake_pending_) {
    KillTimer(kKeepAwakeTimer);
    keep_awake_pending_ = false;
    effects_.SetKeepAwake(false);
  }
}

void SessionPresenter::ReleaseKeepAwake() {
  keep_awake_pending_ = false;
  KillTimer(kKeepAwakeTimer);
  effects_.SetKeepAwake(false);
}

void SessionPresenter::NudgeAfterDisconnect() {
  effects_.NudgeControlKey();
  if (effects_.ScreenSaverRunning()) StartTimer(kScreenSaverTimer, 1000);
}

void SessionPresenter::ToggleDesktopStep(int step) {
  const bool locked = effects_.SessionLocked();
  if (step == 0 && locked) {
    StartTimer(kDesktopPollTimer, 100);
  } else if (step == 1 && !locked) {
    KillTimer(kDesktopPollTimer);
    effects_.ToggleDesktop();
    StartTimer(kDesktopWaitTimer, 1300);
  } else if (step == 2) {
    KillTimer(kDesktopWaitTimer);
    effects_.ToggleDesktop();
  }
}

// ---- Timers ----

void SessionPresenter::StartTimer(WindowTimer id, int ms) { timers_[id - kBubbleTimer].start(ms, this); }
void SessionPresenter::KillTimer(WindowTimer id) { timers_[id - kBubbleTimer].stop(); }
bool SessionPresenter::timer_active(WindowTimer id) const {
  return id >= kBubbleTimer && id <= kDesktopWaitTimer && timers_[id - kBubbleTimer].isActive();
}

void SessionPresenter::timerEvent(QTimerEvent* event) {
  int id = -1;
  for (int i = 0; i < static_cast<int>(timers_.size()); ++i)
    if (timers_[i].timerId() == event->timerId()) id = kBubbleTimer + i;
  switch (id) {
    case kBubbleTimer:
      KillTimer(kBubbleTimer);
      ShowConnectBubble();
      break;
    case kBubbleHideTimer:
      KillTimer(kBubbleHideTimer);
      GetBubble()->hide();
      break;
    case kScreenSaverTimer:
      KillTimer(kScreenSaverTimer);
      effects_.StartScreenSaver();
      break;
    case kKeepAwakeTimer:
      SetKeepAwake(true);
      break;
    case kDesktopPollTimer:
      ToggleDesktopStep(1);
      break;
    case kDesktopWaitTimer:
      ToggleDesktopStep(2);
      break;
    default:
      QObject::timerEvent(event);
      break;
  }
}

}  // namespace cv::ui
