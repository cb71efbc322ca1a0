/*
 * Shows the server state through the notification-area icon and keeps trying to add the icon until
 * a notification area exists. LoadStateIcons fills the off, on and connected icons that the other
 * methods pick by index, so it must come first. Retry ticks reach OnTrayRetry through timerEvent
 * until the icon is in. Balloons appear only after WindowShown.
 */
#include "deskhost/ui/tray_controller.h"

#include <QTimerEvent>

#include "deskhost/server/server_log.h"
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/system_effects.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {

namespace {

constexpr const char* kLogName = "CORLOServDlg";

}  // namespace

TrayController::TrayController(CORLOServDlg* window, SystemEffects& effects, const QIcon& app_icon)
    : window_(window), effects_(effects), app_icon_(app_icon) {}

void TrayController::LoadStateIcons(const PngStore& store) {
  state_icons_ = {LoadPngIcon(store, kArtTrayOff), LoadPngIcon(store, kArtTrayOn),
                  LoadPngIcon(store, kArtTrayConnected)};
}

bool TrayController::CreateTrayIcon() {
  if (!effects_.TrayAvailable()) return false;
  // Tip and icon are kept only once the state has been set (the icon was
  // never in before that).
  const bool kept = !tray_.tip().isEmpty() && !tray_.current_icon().isNull();
  // A tip and icon set earlier are reused, so an icon added late shows the current state rather
  // than off.
  return kept ? tray_.Create(window_, tray_.tip(), tray_.current_icon())
              : tray_.Create(window_, LoadUiString(kStrServerOff), state_icons_[0]);
}

void TrayController::RetryEverySecond(int seconds) {
  wait_seconds_ = seconds;
  wait_left_ = seconds;
  retry_.start(kRetryMs, this);
}

void TrayController::OnTrayRetry() {
  if (CreateTrayIcon()) {
    retry_.stop();
    DH_LOGF(kLogName, LOG_INFO, "the tray icon is in place");
    emit Added();
    return;
  }
  // With seconds 3, the third failed tick takes wait_left_ to 0 and emits WaitOver(3). Later ticks
  // skip the check, so WaitOver comes once while the tries go on.
  if (wait_left_ > 0 && --wait_left_ == 0) emit WaitOver(wait_seconds_);
}

void TrayController::timerEvent(QTimerEvent* event) {
  if (event->timerId() == retry_.timerId()) {
    OnTrayRetry();
    return;
  }
  QObject::timerEvent(event);
}

void TrayController::UpdateTrayState(int state) {
  // Only the off state sets the tip; on and connected keep the tip that ShowRunningAt gave.
  if (state == 1) {
    tray_.SetIcon(state_icons_[1]);
  } else if (state != 0) {
    tray_.SetIcon(state_icons_[2]);
  } else {
    tray_.SetIcon(state_icons_[0]);
    tray_.SetTip(LoadUiString(kStrServerOff));
    if (shown_once_) tray_.ShowBalloon(LoadUiString(kStrServerOff), LoadUiString(kStrProductName), app_icon_);
  }
}

void TrayController::ShowRunningAt(const QString& first_address) {
  if (first_address.isEmpty()) return;
  tray_.SetTip(LoadUiString(kStrRunningAt) + first_address);
  tray_.SetIcon(state_icons_[1]);
}

void TrayController::AnnounceOn() {
  if (shown_once_) tray_.ShowBalloon(LoadUiString(kStrServerOn), LoadUiString(kStrProductName), app_icon_);
}

}  // namespace cv::ui
