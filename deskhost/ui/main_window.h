#pragma once
// deskhost's only top-level window: the skinned main window with five tabs
// and their pages, the tray icon and the connect bubble. It owns the server
// core (with its log server), is the only place that starts and stops the
// server, and receives the commands of its tabs, caption buttons, tray menu,
// pages and of a second copy of deskhost.
//
// Threads: the core's callbacks arrive on core threads. They do what must
// happen before the viewer's answer (mute, launch target, plug-ins) at once
// and post every widget, tray and timer change to the UI thread, never
// waiting for it (the UI thread may be inside the core's stop for seconds).
// Posted work carries the server run it belongs to: a run that has since
// ended leaves the status and tray as the stop set them.
#include <QBasicTimer>
#include <QIcon>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/base_dialog.h"
#include "deskhost/ui/pages/page_host.h"
#include "deskhost/ui/server_core.h"

namespace cv::platform {
class AddressWatch;
}

namespace cv::ui {

class CBubbleWnd;
class CSystemTray;
class PictureButton;
class SystemEffects;
class WindowPages;

class CORLOServDlg : public BaseDialog, public PageHost {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 102;
  static constexpr int kBackgroundId = kArtMainBackground;
  static constexpr int kFirstTabId = 1000;
  static constexpr int kTrayRetryMs = 1000;
  // How long the start waits for a notification area before it goes on
  // without one (the `TrayWaitSeconds` setting).
  static constexpr int kDefaultTrayWaitSeconds = 30;
  // The page area: the client rectangle less 75 at the top, 2 at each side.
  static constexpr int kPageTop = 75;

  // Timers.
  enum Timer : int {
    kHideTimer = 200,         // 100 ms, once: hides the window (start hidden)
    kBubbleTimer = 201,       // 3000 ms, once: the connect bubble
    kBubbleHideTimer = 202,   // 50 ms, once: hides the bubble
    kScreenSaverTimer = 204,  // 1000 ms, once: the screen saver again
    kFirewallTimer = 205,     // 5000 ms
    kKeepAwakeTimer = 206,    // 5000 ms
    kDesktopPollTimer = 207,  // 100 ms
    kDesktopWaitTimer = 208,  // 1300 ms, once
  };

  CORLOServDlg(std::unique_ptr<ServerCore> core, std::unique_ptr<SystemEffects> effects,
               std::unique_ptr<WindowPages> pages);
  ~CORLOServDlg() override;

  // Builds the window, waits for a notification area (retrying every
  // second, for `TrayWaitSeconds`), and shows it unless `hidden` (with a
  // password stored). Without a notification area by then the window shows
  // and serves anyway, and its icon is added once one appears.
  void Start(bool hidden);
  // The program ends (`ended` emitted) after an Exit, Alt+F4 or a signal.
  void OnCancel() override;

  // A command as the pages, the tray and the caption send it.
  void OnCommand(int id);
  // The pages' side of the window.
  void OnPageCommand(int command) override { OnCommand(command); }
  bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) override;
  void ShowMessage(QWidget* owner, const QString& text) override;
  // The natmap's notice (the router mapping changed).
  void RefreshPublicIp();
  // A second copy asks for the window; true when it had been hidden.
  bool RestoreFromOtherCopy();
  // The session ends (a termination signal): only the server stops.
  void OnEndSession();

  // Operations the pages and the tray use.
  int SetMonitorPort();
  int StopServer();
  void LoadProxyAccount();
  int LoadPasswordHash();
  void ApplyDefaultSettings();
  void RestoreMuteState();
  void ShowPage(int index);
  void SelectTab(int index);
  void EnableOnlyTab(int index);
  void EnableAllTabs();
  bool IsMonitorRunning() const;

  // What tests and the end-to-end runs look at.
  CSystemTray& tray() const { return *tray_; }
  CBubbleWnd* bubble() const { return bubble_; }
  WindowPages& pages() const { return *pages_; }
  PictureButton* tab(int index) const { return tabs_[index]; }
  bool shown_once() const { return shown_once_; }
  // Any thread: whether the window shows now.
  bool visible_now() const { return visible_now_; }
  bool keep_awake_pending() const { return keep_awake_pending_; }
  bool timer_active(Timer id) const;
  bool initialised() const { return initialised_; }
  const QIcon& state_icon(int state) const { return state_icons_[state]; }
  const std::string& account_email() const { return account_email_; }
  uint64_t generation() const { return generation_; }

  // The core's callbacks (installed by SetMonitorPort with the window as user data).
  static bool ProvidePasswordHash(void* user, uint8_t hash[20]);
  static void OnSessionStateChanged(void* user, const SessionState* state);
  static void OnNetbridgeStatus(void* user, const PipeStatusRecord& status);

 signals:
  void ended();

 protected:
  bool OnInitDialog() override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FinishInit();
  bool CreateTrayIcon();
  void OnTrayRetry();
  void InitTabButtons();
  void CreatePages();
  void CloseToTray();
  // The connect and disconnect sequences' UI-thread halves.
  void OnConnectedUi(uint64_t generation, int device_type);
  void OnDisconnectedUi(uint64_t generation);
  void RunDisconnectUi();
  void UpdateTrayState(int state);
  void UpdateAddressTip();
  void StartAddressWatch();
  void StopAddressWatch();
  void AddressChangeThread();
  void ShowConnectBubble();
  CBubbleWnd* GetBubble();
  void SetKeepAwake(bool on);
  void NudgeAfterDisconnect();
  void ToggleDesktopStep(int step);
  void StartTimer(Timer id, int ms);
  void KillTimer(Timer id);
  void OnNetbridgeFailed();

  std::unique_ptr<ServerCore> core_;
  std::unique_ptr<SystemEffects> effects_;
  std::unique_ptr<WindowPages> pages_;
  std::unique_ptr<CSystemTray> tray_;
  CBubbleWnd* bubble_ = nullptr;
  std::array<PictureButton*, 5> tabs_{};
  std::array<QIcon, 3> state_icons_;  // off, on, connected
  QIcon app_icon_;
  bool start_hidden_ = false;
  bool shown_once_ = false;
  bool keep_awake_pending_ = false;
  bool initialised_ = false;
  bool ending_ = false;
  std::atomic<bool> visible_now_{false};
  QBasicTimer tray_retry_;
  int tray_wait_left_ = 0;             // seconds
  std::array<QBasicTimer, 9> timers_;  // 200-208
  std::string account_email_;
  std::string account_password_;

  // The stored password hash: written on the UI thread, read by the core's
  // connection threads.
  std::mutex hash_lock_;
  std::array<uint8_t, 20> password_hash_{};

  // Counts server starts and stops; posted work of another run is stale.
  std::atomic<uint64_t> generation_{0};
  // The window as posted work finds it (null once it is being destroyed).
  QPointer<CORLOServDlg> self_;

  std::mutex address_lock_;
  std::shared_ptr<platform::AddressWatch> address_watch_;
  std::thread address_thread_;
};

}  // namespace cv::ui
