#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>
#include <string>

#include "deskhost/server/account_cipher.h"
#include "deskhost/server/plugin_notify.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/address_watcher.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/session_presenter.h"
#include "deskhost/ui/system_effects.h"
#include "deskhost/ui/tray_controller.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "deskhost/ui/window_pages.h"
#include "platform/socket.h"

namespace cv::ui {

using deskhost::GetConsoleProfileInt;
using deskhost::kProfileUnset;
using deskhost::WriteConsoleProfileInt;

namespace {

constexpr const char* kLogName = "CORLOServDlg";

// The ControlManager's account fields hold 64 and 60 bytes with the terminator.
constexpr size_t kEmailField = 64;
constexpr size_t kPasswordField = 60;

std::string Truncated(const std::string& text, size_t field) {
  return text.substr(0, std::min(text.size(), field - 1));
}

// The stored control port when it can be listened on, else 0 with the
// reason in *why.
int ProbeControlPort(std::string* why = nullptr) {
  const uint32_t port = GetConsoleProfileInt(deskhost::setting::kPort, 0);
  if (port < 1 || port > 65535) {
    if (why) *why = "port " + std::to_string(port) + " is out of range";
    return 0;
  }
  auto s = platform::Socket::Listen("0.0.0.0", static_cast<uint16_t>(port), 5);
  if (!s.ok() && why) *why = "port " + std::to_string(port) + " cannot be listened on: " + std::strerror(s.error());
  return s.ok() ? static_cast<int>(port) : 0;
}

}  // namespace

CORLOServDlg::CORLOServDlg(std::unique_ptr<ServerCore> core, std::unique_ptr<SystemEffects> effects,
                           std::unique_ptr<WindowPages> pages)
    : BaseDialog(kTemplateId),
      core_(std::move(core)),
      effects_(std::move(effects)),
      pages_(std::move(pages)),
      app_icon_(AppIcon()),
      tray_(std::make_unique<TrayController>(this, *effects_, app_icon_)),
      presenter_(std::make_unique<SessionPresenter>(*core_, *effects_, *pages_, *tray_, *this)),
      address_watcher_(std::make_unique<AddressWatcher>([this] { return IsMonitorRunning(); },
                                                        [this] { pages_->RefreshAddressList(); })) {
  setWindowIcon(app_icon_);
  connect(tray_.get(), &TrayController::Added, this, [this] {
    if (!initialised_) FinishInit();
  });
  connect(tray_.get(), &TrayController::WaitOver, this, &CORLOServDlg::OnTrayWaitOver);
  connect(address_watcher_.get(), &AddressWatcher::AddressesChanged, this, &CORLOServDlg::UpdateAddressTip);
}

CORLOServDlg::~CORLOServDlg() {
  // The bubble goes first; then the core stops and goes with its log server.
  // Its last callbacks, from sessions still ending, run inside that reset,
  // while the window and its parts still exist; the address watch, which
  // asks the core, has ended before.
  presenter_->DeleteBubble();
  StopServer();
  address_watcher_->StopAddressWatch();
  core_.reset();
}

// ---- Start-up ----

void CORLOServDlg::Start(bool hidden) {
  start_hidden_ = hidden;
  SetBackgroundId(kBackgroundId);
  Create();
}

bool CORLOServDlg::OnInitDialog() {
  // 1. The caption, its buttons and the rounded outline.
  BaseDialog::OnInitDialog();
  // The caption's Close hides to the tray; Minimize stays as the base made it.
  disconnect(close_button(), &QAbstractButton::clicked, this, nullptr);
  connect(close_button(), &QAbstractButton::clicked, this, [this] { CloseToTray(); });
  // 2. The tray's state icons: off, on, viewer connected.
  tray_->LoadStateIcons(png_store());
  // 3. The icon goes into a notification area first, retried every second.
  // A desktop may have none (no tray host, no StatusNotifierItem host): after
  // a bounded wait the window and the server start without it.
  if (!tray_->CreateTrayIcon()) {
    const uint32_t wait = GetConsoleProfileInt(deskhost::setting::kTrayWaitSeconds, kDefaultTrayWaitSeconds);
    tray_->RetryEverySecond(static_cast<int>(std::clamp<uint32_t>(wait, 1, 3600)));
    return true;
  }
  FinishInit();
  return true;
}

void CORLOServDlg::OnTrayWaitOver(int seconds) {
  DH_LOGF(kLogName, LOG_WARNING,
          "no notification area after %d s: starting without a tray icon, it is added once one appears", seconds);
  // Hidden with no icon there would be nothing to show it from.
  start_hidden_ = false;
  FinishInit();
}

void CORLOServDlg::FinishInit() {
  // 4. The window's icon.
  setWindowIcon(app_icon_);
  // 5. The background picture is the base's (kArtMainBackground).
  // 6. The tabs' faces.
  InitTabButtons();
  // 7. Tab texts, caption and title.
  for (int i = 0; i < 5; ++i) {
    tabs_[i]->setText(LoadUiString(kStrFirstTab + i));
    tabs_[i]->RenderAgain();
  }
  SetCaptionText(LoadUiString(kStrProductName));
  SetCaptionFont("Tahoma", 13);
  setWindowTitle(LoadUiString(kStrProductName));
  // 8. The caption buttons' faces.
  close_button()->SetFaces(kArtCloseHot, kArtCloseNormal, kArtClosePressed, kArtCloseDisabled);
  minimize_button()->SetFaces(kArtMinimizeHot, kArtMinimizeNormal, kArtMinimizePressed, kArtMinimizeDisabled);
  // 9. The pages.
  CreatePages();
  // 10. With a password: Status first and the configured start; without,
  // the Security page asks for the first one and the window shows.
  if (LoadPasswordHash() == 1) {
    SelectTab(WindowPages::kStatus);
    ShowPage(WindowPages::kStatus);
    ApplyDefaultSettings();
  } else {
    pages_->EnterFirstPasswordMode();
    EnableOnlyTab(WindowPages::kSecurity);
    SelectTab(WindowPages::kSecurity);
    ShowPage(WindowPages::kSecurity);
    start_hidden_ = false;
  }
  // 11. A mute left on by an earlier run is taken back.
  RestoreMuteState();
  // 13. Hidden start: the window is never shown (timer 200 keeps it so).
  if (start_hidden_) hide_timer_.start(100, this);
  // 14. The firewall entries every 5 s.
  firewall_timer_.start(5000, this);
  initialised_ = true;
  if (!start_hidden_) {
    show();
    raise();
    activateWindow();
  }
}

void CORLOServDlg::InitTabButtons() {
  struct Faces {
    int hot, normal, pressed, disabled;
    bool relative_background;
  };
  static constexpr Faces kFaces[5] = {
      {kArtFirstTabHot, kArtFirstTabNormal, kArtFirstTabPressed, kArtFirstTabDisabled, true},
      {kArtTabHot, kArtTabNormal, kArtTabPressed, kArtTabDisabled, false},
      {kArtTabHot, kArtTabNormal, kArtTabPressed, kArtTabDisabled, false},
      {kArtTabHot, kArtTabNormal, kArtTabPressed, kArtTabDisabled, false},
      {kArtLastTabHot, kArtLastTabNormal, kArtLastTabPressed, kArtLastTabDisabled, true}};
  for (int i = 0; i < 5; ++i) {
    PictureButton* button = Item<PictureButton>(kFirstTabId + i);
    tabs_[i] = button;
    if (!button) continue;
    button->SetFace(PictureButton::kHot, kFaces[i].hot, 0xFFFFFFFF);
    button->SetFace(PictureButton::kNormal, kFaces[i].normal, 0xFF000000);
    button->SetFace(PictureButton::kPressed, kFaces[i].pressed, 0xFFFFFFFF);
    button->SetFace(PictureButton::kDisabled, kFaces[i].disabled, 0xFF808080);
    if (kFaces[i].relative_background) button->SetBackground(Background{kBackgroundId, QPoint(0, 0), true});
    button->SetFontFamily("Tahoma");
    button->SetFontSize(10);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QAbstractButton::clicked, this, [this, i] {
      SelectTab(i);
      ShowPage(i);
    });
  }
}

void CORLOServDlg::CreatePages() {
  pages_->Create(this, &png_store());
  const QRect area = rect().adjusted(2, kPageTop, -2, 0);
  for (int i = 0; i < WindowPages::kCount; ++i) {
    QWidget* page = pages_->page(i);
    if (!page) continue;
    page->setGeometry(area);
    if (auto* child = qobject_cast<DlgChildBase*>(page)) child->PrepareBackground();
  }
}

// ---- Pages and tabs ----

void CORLOServDlg::ShowPage(int index) {
  if (index < 0 || index >= WindowPages::kCount || !pages_->page(index)) return;
  // A focused control on a page that goes is let go first: the toolkit would
  // pass its focus to the next page's first button and light it up.
  QWidget* focus = QApplication::focusWidget();
  for (int i = 0; i < WindowPages::kCount; ++i) {
    QWidget* page = pages_->page(i);
    if (i != index && page && focus && page->isAncestorOf(focus)) focus->clearFocus();
  }
  for (int i = 0; i < WindowPages::kCount; ++i)
    if (QWidget* page = pages_->page(i)) page->setVisible(i == index);
}

void CORLOServDlg::SelectTab(int index) {
  for (int i = 0; i < 5; ++i)
    if (tabs_[i]) tabs_[i]->SetLatched(i == index);
}

void CORLOServDlg::EnableOnlyTab(int index) {
  for (int i = 0; i < 5; ++i)
    if (tabs_[i]) tabs_[i]->setEnabled(i == index);
}

void CORLOServDlg::EnableAllTabs() {
  for (PictureButton* tab : tabs_)
    if (tab) tab->setEnabled(true);
}

// ---- Commands ----

void CORLOServDlg::OnCommand(int id) {
  switch (id) {
    case ID_TRAY_OPEN:
      showNormal();
      raise();
      activateWindow();
      break;
    case ID_SERVER_TOGGLE:
    case ID_SERVER_TOGGLE_TRAY:
      if (StopServer() == 0) SetMonitorPort();
      break;
    case ID_SERVER_RESTART:
      StopServer();
      if (SetMonitorPort() == 0) StopServer();
      SelectTab(WindowPages::kStatus);
      ShowPage(WindowPages::kStatus);
      break;
    case ID_PASSWORD_CHANGED:
      LoadPasswordHash();
      break;
    case ID_SETUP_START:
      EnableAllTabs();
      SelectTab(WindowPages::kStatus);
      ShowPage(WindowPages::kStatus);
      ApplyDefaultSettings();
      update();
      break;
    case ID_SETUP_DONE:
      EnableAllTabs();
      break;
    case ID_TRAY_EXIT:
      OnCancel();
      break;
    case ID_PROXY_ACCOUNT_CHANGED:
      LoadProxyAccount();
      core_->SetNetbridgeStatusCallback(&SessionPresenter::OnNetbridgeStatus, presenter_.get());
      core_->RestartNetbridge(account_email_, account_password_, ProbeControlPort());
      break;
    case ID_SHOW_NETWORK_PAGE:
      pages_->SetAccountEntryMode(true);
      EnableOnlyTab(WindowPages::kNetwork);
      SelectTab(WindowPages::kNetwork);
      ShowPage(WindowPages::kNetwork);
      break;
    case kMinimizeId:
      showMinimized();
      break;
    case kCloseId:
      CloseToTray();
      break;
    default:
      break;
  }
}

void CORLOServDlg::CloseToTray() {
  // The first time, the user is told the program goes on running.
  if (GetConsoleProfileInt(deskhost::setting::kFirstTimeMinimize, 1) != 0) {
    WriteConsoleProfileInt(deskhost::setting::kFirstTimeMinimize, 0);
    effects_->Inform(this, LoadUiString(kStrStillRunning), LoadUiString(kStrWillContinueToRun));
  }
  hide();
}

bool CORLOServDlg::AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
  return effects_->Ask(owner, caption, text);
}

void CORLOServDlg::ShowMessage(QWidget* owner, const QString& text) {
  effects_->Inform(owner, LoadUiString(kStrProductName), text);
}

void CORLOServDlg::OnCancel() {
  if (ending_) return;
  ending_ = true;
  hide();
  StopServer();
  emit ended();
}

void CORLOServDlg::OnEndSession() { StopServer(); }

bool CORLOServDlg::RestoreFromOtherCopy() {
  const bool was_hidden = !isVisible();
  OnCommand(ID_TRAY_OPEN);
  return was_hidden;
}

// ---- Server start and stop ----

bool CORLOServDlg::IsMonitorRunning() const { return core_ && core_->IsRunning(); }

int CORLOServDlg::SetMonitorPort() {
  // 1. Already running: nothing to do.
  if (!core_) return 0;
  if (core_->IsRunning()) return 1;
  // 2. A port that cannot be served is shown as not reachable, and the log
  // says why (another program may hold it, on one address or all).
  std::string why;
  const int port = ProbeControlPort(&why);
  if (port <= 0) {
    DH_LOGF("ControlManager::SetMonitorPort", LOG_ERROR, "%s, the server is not started", why.c_str());
    pages_->SetServerState(3);
    return 0;
  }
  // 3-5. The account and the port for the core.
  LoadProxyAccount();
  core_->SetPort(port);
  DH_LOGF("ControlManager::SetMonitorPort", LOG_INFO, "set port to (%d)", port);
  core_->SetAccount(Truncated(account_email_, kEmailField), Truncated(account_password_, kPasswordField));
  // 6. The callbacks, each with the session presenter as user data.
  core_->SetPasswordHashProvider(&SessionPresenter::ProvidePasswordHash, presenter_.get());
  core_->SetSessionCallback(&SessionPresenter::OnSessionStateChanged, presenter_.get());
  core_->SetNetbridgeStatusCallback(&SessionPresenter::OnNetbridgeStatus, presenter_.get());
  // 7. The very first start asks for the companions' trial run.
  presenter_->NextRun();
  int result;
  if (GetConsoleProfileInt(deskhost::setting::kFirstTimeMonitor, 1) != 0) {
    result = core_->Start(1);
    WriteConsoleProfileInt(deskhost::setting::kFirstTimeMonitor, 0);
  } else {
    result = core_->Start(0);
  }
  // 8. A failed start changes nothing else.
  if (result != 0) return 0;
  // 9. The addresses, the state, the watch for their changes.
  UpdateAddressTip();
  pages_->SetServerState(1);
  address_watcher_->StartAddressWatch();
  // 10. A balloon once the window has been seen.
  tray_->AnnounceOn();
  return 1;
}

int CORLOServDlg::StopServer() {
  // 1. Keep-awake is released.
  presenter_->ReleaseKeepAwake();
  // 2. Nothing runs: nothing more to do.
  if (!core_ || !core_->IsRunning()) return 0;
  // 3. The core reports "no viewer" on this thread while it stops: the
  // disconnect sequence runs here, before "off" below.
  core_->Stop();
  // Work that core threads posted during the stop is now stale.
  presenter_->NextRun();
  // 4. Off.
  pages_->SetServerState(0);
  tray_->UpdateTrayState(0);
  // 5. The address watch ends with the server.
  address_watcher_->StopAddressWatch();
  return 1;
}

void CORLOServDlg::ApplyDefaultSettings() {
  // 1. AutoStart: 1 or unset starts the server (unset becomes 1).
  const uint32_t auto_start = GetConsoleProfileInt(deskhost::setting::kAutoStart, kProfileUnset);
  if (auto_start == 1 || auto_start == kProfileUnset) {
    if (StopServer() == 0) SetMonitorPort();
    if (auto_start == kProfileUnset) {
      pages_->SetDefaultCheck(1017, true);
      WriteConsoleProfileInt(deskhost::setting::kAutoStart, 1);
    }
  }
  // 2. AutoMute unset: on (the version class here is always 0).
  if (GetConsoleProfileInt(deskhost::setting::kAutoMute, kProfileUnset) == kProfileUnset) {
    const bool on = deskhost::GetWindowsVersionClass() != 2;
    pages_->SetDefaultCheck(1018, on);
    WriteConsoleProfileInt(deskhost::setting::kAutoMute, on ? 1 : 0);
  }
  // 3. ScreenLock unset: off.
  if (GetConsoleProfileInt(deskhost::setting::kScreenLock, kProfileUnset) == kProfileUnset) {
    pages_->SetDefaultCheck(1035, false);
    WriteConsoleProfileInt(deskhost::setting::kScreenLock, 0);
  }
}

void CORLOServDlg::RestoreMuteState() { pages_->RestoreMuteState(); }

int CORLOServDlg::LoadPasswordHash() { return presenter_->LoadPasswordHash(); }

void CORLOServDlg::LoadProxyAccount() {
  ::explicit_bzero(account_password_.data(), account_password_.size());
  account_email_ = deskhost::GetConsoleProfileString(deskhost::setting::kProxyMail, "");
  account_password_.clear();
  std::vector<uint8_t> stored;
  if (!deskhost::GetConsoleProfileBinary(deskhost::setting::kProxyPassword, &stored) || stored.empty()) return;
  if (auto plain = deskhost::DecryptAccountPassword(account_email_, stored)) {
    account_password_ = std::move(*plain);
    ::explicit_bzero(plain->data(), plain->size());
  } else {
    DH_LOGF(kLogName, LOG_WARNING, "the stored account password cannot be read");
  }
}

// ---- Window events ----

void CORLOServDlg::showEvent(QShowEvent* event) {
  BaseDialog::showEvent(event);
  visible_now_ = true;
  tray_->WindowShown();
  RefreshPublicIp();
}

void CORLOServDlg::hideEvent(QHideEvent* event) {
  BaseDialog::hideEvent(event);
  visible_now_ = false;
  RefreshPublicIp();
}

void CORLOServDlg::closeEvent(QCloseEvent* event) {
  // The window manager's close ends the program, as the system menu's would.
  event->ignore();
  OnCancel();
}

void CORLOServDlg::moveEvent(QMoveEvent* event) {
  BaseDialog::moveEvent(event);
  // At least 15 pixels stay inside the work area sideways, and the top edge
  // stays 15 pixels above its bottom.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !isVisible()) return;
  const QRect work = screen->availableGeometry();
  QPoint p = pos();
  const int right = work.x() + work.width(), bottom = work.y() + work.height();
  if (p.x() >= right - 15) p.setX(right - 15);
  if (work.x() + 15 >= p.x() + width()) p.setX(work.x() - width() + 15);
  if (p.y() >= bottom - 15) p.setY(bottom - 15);
  if (p != pos()) move(p);
}

bool CORLOServDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool ours = widget && widget->window() == this;
    if (ours && (key->modifiers() & Qt::AltModifier)) {
      if (event->type() == QEvent::KeyPress) {
        if (key->key() == Qt::Key_F1) {
          effects_->WriteDiagnosticDump();
        } else if (key->key() == Qt::Key_F4) {
          OnCancel();
        }
      }
      return true;  // every Alt+key ends here
    }
    if (ours && key->key() == Qt::Key_Alt) return true;
  }
  return BaseDialog::eventFilter(watched, event);
}

// ---- Addresses ----

void CORLOServDlg::UpdateAddressTip() {
  tray_->ShowRunningAt(pages_->FirstAddressText());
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

// ---- What tests look at ----

CSystemTray& CORLOServDlg::tray() const { return tray_->tray(); }
CBubbleWnd* CORLOServDlg::bubble() const { return presenter_->bubble(); }
bool CORLOServDlg::shown_once() const { return tray_->shown_once(); }
bool CORLOServDlg::keep_awake_pending() const { return presenter_->keep_awake_pending(); }
const QIcon& CORLOServDlg::state_icon(int state) const { return tray_->state_icon(state); }
uint64_t CORLOServDlg::generation() const { return presenter_->generation(); }

// ---- Timers ----

bool CORLOServDlg::timer_active(Timer id) const {
  switch (id) {
    case kHideTimer:
      return hide_timer_.isActive();
    case kFirewallTimer:
      return firewall_timer_.isActive();
    default:
      return presenter_->timer_active(id);
  }
}

void CORLOServDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == hide_timer_.timerId()) {
    hide_timer_.stop();
    hide();
  } else if (event->timerId() == firewall_timer_.timerId()) {
    effects_->AddFirewallExceptions();
  } else {
    BaseDialog::timerEvent(event);
  }
}

}  // namespace cv::ui
