#pragma once
// The main window's icon in the notification area as the server's state
// shows it: off, on (the first address in its tip) or a viewer connected,
// with balloons once the user has seen the window. A desktop may have no
// notification area yet, or never: the icon is tried again every second and
// added whenever one appears, in the state it has been kept in meanwhile.
#include <QBasicTimer>
#include <QIcon>
#include <QObject>
#include <array>

#include "deskhost/ui/system_tray.h"

namespace cv::ui {

class CORLOServDlg;
class PngStore;
class SystemEffects;

class TrayController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetryMs = 1000;

  // The icon's clicks and menu go to `window`; `app_icon` is the balloons'.
  TrayController(CORLOServDlg* window, SystemEffects& effects, const QIcon& app_icon);

  // The state icons (off, on, viewer connected) from the window's pictures.
  void LoadStateIcons(const PngStore& store);
  // Adds the icon when there is a notification area: "off" until the state
  // has been set, then the state it has been kept in.
  bool CreateTrayIcon();
  // Tries again every second until the icon is in (`Added`). After `seconds`
  // without it `WaitOver` comes once, and the tries go on.
  void RetryEverySecond(int seconds);

  // 0 off (its tip, and its balloon once the window has been seen), 1 on,
  // anything else a viewer connected.
  void UpdateTrayState(int state);
  // The server runs at `first_address`: its tip and the on icon, also during
  // a session. An empty address changes nothing.
  void ShowRunningAt(const QString& first_address);
  // The "on" balloon, once the window has been seen.
  void AnnounceOn();
  // The window shows: balloons from now on.
  void WindowShown() { shown_once_ = true; }
  bool shown_once() const { return shown_once_; }

  CSystemTray& tray() { return tray_; }
  const QIcon& state_icon(int state) const { return state_icons_[state]; }

 signals:
  void Added();
  void WaitOver(int seconds);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void OnTrayRetry();

  CORLOServDlg* const window_;
  SystemEffects& effects_;
  const QIcon app_icon_;
  CSystemTray tray_;
  std::array<QIcon, 3> state_icons_;  // off, on, connected
  bool shown_once_ = false;
  QBasicTimer retry_;
  int wait_seconds_ = 0;
  int wait_left_ = 0;  // seconds; 0 once the wait is over
};

}  // namespace cv::ui
