#pragma once
// What the main window shows and does as viewers come and go: the core's
// three callbacks, the status and tray icon of a session, the connect
// bubble, keep-awake, the nudge and the screen saver after a session, the
// desktop redrawn after a lock screen, the lock on request, and the stored
// password hash that the core asks for.
//
// Threads: the callbacks arrive on core threads. They do what must happen
// before the viewer's answer (mute, launch target, plug-ins) at once and
// post every widget, tray and timer change to the UI thread, never waiting
// for it (the UI thread may be inside the core's stop for seconds). Posted
// work carries the server run it belongs to: a run that has since ended
// leaves the status and tray as the stop set them.
#include <QBasicTimer>
#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "deskhost/ui/server_core.h"
#include "deskhost/ui/window_timers.h"

namespace cv::ui {

class CBubbleWnd;
class DialogExt;
class SystemEffects;
class TrayController;
class WindowPages;

class SessionPresenter : public QObject {
  Q_OBJECT

 public:
  // Lives on the UI thread. The core, effects, pages and tray outlive every
  // use; `window` owns the bubble and lends it its pictures.
  SessionPresenter(ServerCore& core, SystemEffects& effects, WindowPages& pages, TrayController& tray,
                   DialogExt& window);
  ~SessionPresenter() override;

  // The core's callbacks, each installed with the presenter as user data.
  static bool ProvidePasswordHash(void* user, uint8_t hash[20]);
  static void OnSessionStateChanged(void* user, const SessionState* state);
  static void OnNetbridgeStatus(void* user, const PipeStatusRecord& status);

  // Reads the stored hash again: 1 when a password is stored, else 0 (the
  // core is then given 20 zero bytes).
  int LoadPasswordHash();
  // A server start or stop: work posted for the run before is stale now.
  void NextRun() { ++generation_; }
  // The server stops: keep-awake ends at once.
  void ReleaseKeepAwake();
  // The window ends: its bubble goes before the core stops.
  void DeleteBubble();

  uint64_t generation() const { return generation_; }
  bool keep_awake_pending() const { return keep_awake_pending_; }
  CBubbleWnd* bubble() const { return bubble_; }
  bool timer_active(WindowTimer id) const;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  // The connect and disconnect sequences' UI-thread halves.
  void OnConnectedUi(uint64_t generation, uint16_t device_type);
  void OnDisconnectedUi(uint64_t generation);
  void RunDisconnectUi();
  void ShowConnectBubble();
  CBubbleWnd* GetBubble();
  void SetKeepAwake(bool on);
  void NudgeAfterDisconnect();
  void ToggleDesktopStep(int step);
  void StartTimer(WindowTimer id, int ms);
  void KillTimer(WindowTimer id);

  ServerCore& core_;
  SystemEffects& effects_;
  WindowPages& pages_;
  TrayController& tray_;
  DialogExt& window_;
  CBubbleWnd* bubble_ = nullptr;
  bool keep_awake_pending_ = false;
  std::array<QBasicTimer, kDesktopWaitTimer - kBubbleTimer + 1> timers_;  // 201-208

  // The stored password hash: written on the UI thread, read by the core's
  // connection threads.
  std::mutex hash_lock_;
  std::array<uint8_t, 20> password_hash_{};

  // Counts server starts and stops; posted work of another run is stale.
  std::atomic<uint64_t> generation_{0};
};

}  // namespace cv::ui
