#pragma once
// deskhost's icon in the notification area: its tip, balloons and state
// icons, and the clicks on it turned into the main window's commands (a left
// click or double click opens the window; a right click shows the menu with
// Open, Turn on/off and Exit).
#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace cv::ui {

class CORLOServDlg;

class CSystemTray : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMenuId = 167;
  static constexpr int kBalloonMs = 10000;

  CSystemTray();
  ~CSystemTray() override;

  // Adds the icon with its tip; false (nothing added) when there is no
  // notification area. Clicks go to `window`.
  bool Create(CORLOServDlg* window, const QString& tip, const QIcon& icon);
  bool added() const { return added_; }

  // While the icon is not added they are kept for when it is.
  void SetIcon(const QIcon& icon);
  void SetTip(const QString& tip);
  const QIcon& current_icon() const { return current_icon_; }
  // Does nothing while the icon is not added.
  bool ShowBalloon(const QString& text, const QString& title, const QIcon& icon);

  // The menu's texts and states as the next right click shows them.
  void RefreshMenu();
  QMenu* menu() const { return menu_.get(); }
  QAction* open_action() const { return open_; }
  QAction* toggle_action() const { return toggle_; }
  QAction* exit_action() const { return exit_; }
  QString tip() const { return tip_; }
  qint64 icon_key() const { return icon_key_; }

  // A left click or double click on the icon.
  void OnLeftClick();

 private:
  CORLOServDlg* window_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  QAction* open_ = nullptr;
  QAction* toggle_ = nullptr;
  QAction* exit_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool added_ = false;
  QString tip_;
  QIcon current_icon_;
  qint64 icon_key_ = 0;
};

}  // namespace cv::ui
