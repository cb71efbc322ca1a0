/*
 * Wraps a QSystemTrayIcon and its context menu for the main window. Create builds both once and
 * sets icon and tip on every call; added_ records whether the icon became visible, and the setters
 * and ShowBalloon only touch the real icon when it is. Menu actions and left clicks become
 * OnCommand ids on the window, and RefreshMenu rereads texts and the stored password state as the
 * menu opens.
 */
#include "deskhost/ui/system_tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "deskhost/ui/main_window.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {

CSystemTray::CSystemTray() = default;

CSystemTray::~CSystemTray() {
  if (icon_) icon_->hide();
}

bool CSystemTray::Create(CORLOServDlg* window, const QString& tip, const QIcon& icon) {
  window_ = window;
  // The menu and icon are built only on the first Create; later calls reuse them and just set the
  // icon and tip again.
  if (!menu_) {
    // Menu 167: Open, Turn on/off, Exit; its texts come from the string
    // table each time it opens.
    menu_ = std::make_unique<QMenu>();
    open_ = menu_->addAction("&Open Corvantel\u00ae Vuruze");
    toggle_ = menu_->addAction("Turn on Corvantel\u00ae Vuruze");
    exit_ = menu_->addAction("E&xit");
    connect(menu_.get(), &QMenu::aboutToShow, this, &CSystemTray::RefreshMenu);
    connect(open_, &QAction::triggered, this, [this] { window_->OnCommand(ID_TRAY_OPEN); });
    connect(toggle_, &QAction::triggered, this, [this] { window_->OnCommand(ID_SERVER_TOGGLE_TRAY); });
    connect(exit_, &QAction::triggered, this, [this] { window_->OnCommand(ID_TRAY_EXIT); });
  }
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setContextMenu(menu_.get());
    // Only a single click or a double click opens the window; a right click is served by the
    // context menu.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) OnLeftClick();
    });
  }
  icon_->setIcon(icon);
  icon_->setToolTip(tip.left(127));
  icon_->show();
  // added_ follows whether show() actually made the icon visible, and that decides whether the
  // setters below touch it.
  added_ = icon_->isVisible();
  if (added_) {
    SetTip(tip);
    SetIcon(icon);
  }
  return added_;
}

void CSystemTray::SetIcon(const QIcon& icon) {
  current_icon_ = icon;
  icon_key_ = icon.cacheKey();
  if (added_) icon_->setIcon(icon);
}

void CSystemTray::SetTip(const QString& tip) {
  tip_ = tip.left(127);
  if (added_) icon_->setToolTip(tip_);
}

bool CSystemTray::ShowBalloon(const QString& text, const QString& title, const QIcon& icon) {
  if (!added_) return false;
  // The title is capped at 63 characters and the text at 255; the balloon stays for kBalloonMs (10
  // s).
  icon_->showMessage(title.left(63), text.left(255), icon, kBalloonMs);
  return true;
}

void CSystemTray::OnLeftClick() {
  if (window_) window_->OnCommand(ID_TRAY_OPEN);
}

void CSystemTray::RefreshMenu() {
  open_->setText(LoadUiString(kStrTrayOpen));
  exit_->setText(LoadUiString(kStrTrayExit));
  open_->setEnabled(!window_->isVisible());
  // The stored hash is read again on every right click.
  if (window_->LoadPasswordHash() == 1) {
    toggle_->setEnabled(true);
    toggle_->setText(LoadUiString(window_->IsMonitorRunning() ? kStrTurnOffProduct : kStrTurnOnProduct));
  } else {
    toggle_->setEnabled(false);
  }
  menu_->setDefaultAction(open_);
}

}  // namespace cv::ui
