#pragma once
// deskhost's only top-level window: the skinned main window with five tabs
// and their pages. It owns the server core (with its log server), is the
// only place that starts and stops the server, and receives the commands of
// its tabs, caption buttons, tray menu, pages and of a second copy of
// deskhost. Three parts of it have their own class: the tray controller
// (the icon, its state and the wait for a notification area), the session
// presenter (the core's callbacks and what a viewer's coming and going
// shows) and the address watcher (the thread that follows address changes).
// The window wires them together.
#include <QBasicTimer>
#include <QIcon>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/base_dialog.h"
#include "deskhost/ui/page_host.h"
#include "deskhost/ui/server_core.h"
#include "deskhost/ui/window_timers.h"

namespace cv::ui {

class AddressWatcher;
class CBubbleWnd;
class CSystemTray;
class PictureButton;
class SessionPresenter;
class SystemEffects;
class TrayController;
class WindowPages;

class CORLOServDlg : public BaseDialog, public PageHost {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 102;
  static constexpr int kBackgroundId = kArtMainBackground;
  static constexpr int kFirstTabId = 1000;
  // How long the start waits for a notification area before it goes on
  // without one (the `TrayWaitSeconds` setting).
  static constexpr int kDefaultTrayWaitSeconds = 30;
  // The page area: the client rectangle less 75 at the top, 2 at each side.
  static constexpr int kPageTop = 75;

  // Timers (the window runs 200 and 205, the session presenter the others).
  using Timer = WindowTimer;
  using enum WindowTimer;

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
  CSystemTray& tray() const;
  CBubbleWnd* bubble() const;
  WindowPages& pages() const { return *pages_; }
  PictureButton* tab(int index) const { return tabs_[index]; }
  bool shown_once() const;
  // Any thread: whether the window shows now.
  bool visible_now() const { return visible_now_; }
  bool keep_awake_pending() const;
  bool timer_active(Timer id) const;
  bool initialised() const { return initialised_; }
  const QIcon& state_icon(int state) const;
  const std::string& account_email() const { return account_email_; }
  uint64_t generation() const;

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
  void OnTrayWaitOver(int seconds);
  void InitTabButtons();
  void CreatePages();
  void CloseToTray();
  void UpdateAddressTip();

  std::unique_ptr<ServerCore> core_;
  std::unique_ptr<SystemEffects> effects_;
  std::unique_ptr<WindowPages> pages_;
  QIcon app_icon_;
  // The three parts, each on the UI thread; they use the core, the effects
  // and the pages above, and the presenter uses the tray.
  std::unique_ptr<TrayController> tray_;
  std::unique_ptr<SessionPresenter> presenter_;
  std::unique_ptr<AddressWatcher> address_watcher_;
  std::array<PictureButton*, 5> tabs_{};
  bool start_hidden_ = false;
  bool initialised_ = false;
  bool ending_ = false;
  std::atomic<bool> visible_now_{false};
  QBasicTimer hide_timer_;      // 200
  QBasicTimer firewall_timer_;  // 205
  std::string account_email_;
  std::string account_password_;
};

}  // namespace cv::ui
