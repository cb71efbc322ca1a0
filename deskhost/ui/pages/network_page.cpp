/*
 * Runs the Network page: the control-port box with its range and listen checks, and the netbridge
 * account boxes, which show only while `ProxyEnable` is set. Set-up reads the stored port and
 * e-mail, then hides and moves controls to match the setting. After that the controls drive the
 * rest. Reset applies a port and asks the host to restart the server, and each change to the
 * password box tries to store the account. Confirm asks the host for a login, whose outcome comes
 * back through ShowLoginResult. `setting_text_` and `placeholder_shown_` keep the page's own
 * writes to the password box apart from the user's.
 */
#include "deskhost/ui/pages/network_page.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFocusEvent>

#include "deskhost/server/account_cipher.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/page_host.h"
#include "deskhost/ui/pages/page_style.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {
namespace {

enum : int {
  kPortHeading = 1010,
  kPortLabel = 1011,
  kPortHint = 1012,
  kResetButton = 1013,
  kPortNote = 1014,
  kPortError = 1015,
  kPortEdit = 1024,
  kEmailEdit = 1039,
  kPasswordEdit = 1040,
  kEmailLabel = 1041,
  kPasswordLabel = 1042,
  kAccountHeading = 1043,
  kSaveButton = 1044,
  kEntryHint = 1045,
  kLoginPicture = 1046,
  kConfirmButton = 1047,
};

// Stands for the stored account password, which the page never shows.
constexpr const char* kPasswordPlaceholder = "1111111";

// Where the port part goes when the account part is not shown.
struct MoveUp {
  int id;
  // Fractional amounts are truncated only after the subtraction, so a control at y 300 moved by
  // 134.4 lands at 165.
  double pixels;
};
constexpr MoveUp kMovesWithoutAccount[] = {
    {kPortHeading, 136}, {kPortLabel, 134.4},   {kPortHint, 11.2},  {kPortNote, 11.2},
    {kPortError, 14.4},  {kResetButton, 134.4}, {kPortEdit, 134.4},
};

// The setting is read again on every call, so each caller sees its current value.
bool ProxyEnabled() { return deskhost::GetConsoleProfileInt(deskhost::setting::kProxyEnable, 0) != 0; }

// As C's strtol in base 10: leading white space and a sign, digits up to the
// first other character; no digits gives 0.
long ParsePort(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  // The loop stops once the value reaches 1000000. A long run of digits therefore still ends far
  // above kHighestPort and is refused, without growing further. For example, "  +8080x" gives
  // 8080, and "abc" gives 0, which is also refused.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000; ++i)
    value = value * 10 + (text[i].unicode() - '0');
  return negative ? -value : value;
}

// Whether a listener can take the port on all interfaces right now.
bool PortCanListen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The socket only probes the port and is closed straight away. SO_REUSEADDR lets a port still in
  // TIME_WAIT from an earlier listener count as free.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 5) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

CDlgNetwork::CDlgNetwork(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}

bool CDlgNetwork::OnInitDialog() {
  InitControls();
  connect(Item<PictureButton>(kResetButton), &PictureButton::clicked, this, &CDlgNetwork::OnResetClicked);
  connect(Item<PictureButton>(kSaveButton), &PictureButton::clicked, this, &CDlgNetwork::OnSaveClicked);
  connect(Item<PictureButton>(kConfirmButton), &PictureButton::clicked, this, &CDlgNetwork::OnConfirmClicked);
  connect(Item<PictureEdit>(kEmailEdit), &QLineEdit::textChanged, this, &CDlgNetwork::OnEmailUpdate);
  connect(Item<PictureEdit>(kPasswordEdit), &QLineEdit::textChanged, this, &CDlgNetwork::OnPasswordUpdate);
  // The filter on the password box feeds eventFilter, which clears the box when the user enters
  // it.
  Item<PictureEdit>(kPasswordEdit)->installEventFilter(this);
  return true;
}

void CDlgNetwork::InitControls() {
  auto* heading = Item<CustomStatic>(kPortHeading);
  heading->SetText(LoadUiString(kStrPortHeading));
  DressStatic(*heading, kBodyText, 12, Qt::AlignHCenter);

  auto* label = Item<CustomStatic>(kPortLabel);
  label->SetText(LoadUiString(kStrPortLabel));
  DressStatic(*label, kBodyText, 12);
  // Longer label texts: widened to the left, the right edge kept.
  const UiLanguage language = PageLanguage();
  int widen = 0;
  // The languages are exclusive, so at most one widening applies. In Spanish, adjusted(-50, 0, 0,
  // 0) moves the left edge 50 pixels left and makes the label 50 pixels wider.
  if (language == UiLanguage::kFrench || language == UiLanguage::kItalian || language == UiLanguage::kJapanese ||
      language == UiLanguage::kChineseTraditional)
    widen = 30;
  if (language == UiLanguage::kSpanish) widen = 50;
  if (widen) label->setGeometry(label->geometry().adjusted(-widen, 0, 0, 0));

  auto* hint = Item<CustomStatic>(kPortHint);
  hint->SetText(LoadUiString(kStrPortHint));
  DressStatic(*hint, kBodyText, 10, Qt::AlignHCenter);
  DressStatic(*Item<CustomStatic>(kPortNote), kBodyText, 10, Qt::AlignHCenter);
  auto* error = Item<CustomStatic>(kPortError);
  error->SetText(QString());
  DressStatic(*error, kErrorText, 10, Qt::AlignHCenter);

  auto* account_heading = Item<CustomStatic>(kAccountHeading);
  account_heading->SetText(LoadUiString(kStrAccountHeading) + " (BETA)");
  DressStatic(*account_heading, kBodyText, 12, Qt::AlignHCenter);
  auto* email_label = Item<CustomStatic>(kEmailLabel);
  email_label->SetText(LoadUiString(kStrEmailLabel));
  DressStatic(*email_label, kBodyText, 12);
  auto* password_label = Item<CustomStatic>(kPasswordLabel);
  password_label->SetText(LoadUiString(kStrAccountPasswordLabel));
  DressStatic(*password_label, kBodyText, 12);
  auto* entry_hint = Item<CustomStatic>(kEntryHint);
  entry_hint->SetText(LoadUiString(kStrLeaveBlank));
  DressStatic(*entry_hint, kBodyText, 12, Qt::AlignHCenter);
  entry_hint->hide();

  const std::pair<int, uint32_t> buttons[] = {
      {kResetButton, kStrReset}, {kSaveButton, kStrSaveAccount}, {kConfirmButton, kStrConfirm}};
  for (const auto& [id, text] : buttons) {
    auto* button = Item<PictureButton>(id);
    button->setText(LoadUiString(text));
    DressButton(*button, 9);
  }
  // Save belongs to the entry mode only; SetAccountEntryMode(true) shows and enables it.
  Item<QWidget>(kSaveButton)->hide();
  Item<QWidget>(kSaveButton)->setEnabled(false);

  DressEdit(*Item<PictureEdit>(kPortEdit), 12, 5, 6, 3);
  DressEdit(*Item<PictureEdit>(kEmailEdit), 12, 254, 3, 3);
  DressEdit(*Item<PictureEdit>(kPasswordEdit), 12, static_cast<int>(deskhost::kMaxAccountPasswordBytes), 3, 3);

  auto* login = Item<PictureStatic>(kLoginPicture);
  login->SetBackgroundPicture(kPagePicture);
  login->SetPicture(kBusyPicture);
  login->hide();

  LoadAccountEmail();

  port_ = static_cast<int>(deskhost::GetConsoleProfileInt(deskhost::setting::kPort, 0));
  // A stored 0, which is what a missing setting reads as, is replaced by the default port and
  // written back, so the setting exists afterwards.
  if (port_ == 0) {
    port_ = static_cast<int>(deskhost::kDefaultControlPort);
    deskhost::WriteConsoleProfileInt(deskhost::setting::kPort, port_);
  }
  Item<PictureEdit>(kPortEdit)->setText(QString::number(port_));
  UpdatePortNote();

  // Without the account part, its controls are hidden and the port controls move up into the space
  // it leaves.
  if (!ProxyEnabled()) {
    for (int id : {kAccountHeading, kEmailLabel, kPasswordLabel, kEntryHint, kSaveButton, kConfirmButton, kEmailEdit,
                   kPasswordEdit, kLoginPicture})
      Item<QWidget>(id)->hide();
    for (const MoveUp& move : kMovesWithoutAccount) {
      QWidget* control = Item<QWidget>(move.id);
      control->move(control->x(), static_cast<int>(control->y() - move.pixels));
    }
  }
}

void CDlgNetwork::LoadAccountEmail() {
  const std::string email = deskhost::GetConsoleProfileString(deskhost::setting::kProxyMail, "");
  Item<PictureEdit>(kEmailEdit)->setText(QString::fromStdString(email));
  if (email.empty()) return;
  // The guard makes OnPasswordUpdate ignore the placeholder's textChanged signal. Without it, the
  // placeholder flag would be cleared and the account saving would run on the page's own text.
  // With no stored e-mail, the password box is left as it is.
  setting_text_ = true;
  Item<PictureEdit>(kPasswordEdit)->setText(kPasswordPlaceholder);
  placeholder_shown_ = true;
  setting_text_ = false;
}

void CDlgNetwork::UpdatePortNote() {
  // The note names the two further ports the server uses; for port 6783 they are 6784 and 6785.
  // kHighestPort keeps both at or below 65535.
  Item<CustomStatic>(kPortNote)->SetText(
      FormatUiString(kStrPortsAlsoUsed, {QString::number(port_ + 1), QString::number(port_ + 2)}));
}

void CDlgNetwork::OnResetClicked() {
  // The port in force before this click, restored into the box when the new value is refused.
  const int accepted = port_;
  auto* edit = Item<PictureEdit>(kPortEdit);
  const QString text = edit->text();
  if (text.isEmpty()) {
    if (host_) host_->ShowMessage(this, LoadUiString(kStrEnterInteger));
    return;
  }
  const long value = ParsePort(text);
  auto* error = Item<CustomStatic>(kPortError);
  QString refusal;
  // A value equal to the accepted port skips the listen probe, so entering the current port again
  // is always taken.
  if (value < kLowestPort || value > kHighestPort) {
    refusal = FormatUiString(kStrPortRange, {QString::number(kLowestPort), QString::number(kHighestPort)});
  } else if (value != accepted && !PortCanListen(static_cast<int>(value))) {
    // Another program holds it: the server would not start on it.
    refusal = FormatUiString(kStrPortNotReachable, {QString::number(value)});
  }
  // On a refusal the stored setting stays untouched and the box goes back to the accepted port.
  if (!refusal.isEmpty()) {
    port_ = accepted;
    edit->setText(QString::number(port_));
    error->SetText(refusal);
    error->show();
    edit->setFocus();
    return;
  }
  port_ = static_cast<int>(value);
  deskhost::WriteConsoleProfileInt(deskhost::setting::kPort, static_cast<uint32_t>(port_));
  // The setting is written before the restart command, so the host, which acts before this call
  // returns, starts on the new port.
  if (host_) host_->OnPageCommand(ID_SERVER_RESTART);
  UpdatePortNote();
  error->hide();
}

bool CDlgNetwork::SaveProxyAccount() {
  const QString email = Item<PictureEdit>(kEmailEdit)->text();
  const QString password = Item<PictureEdit>(kPasswordEdit)->text();
  // The placeholder is not the password: storing it would lose the real one.
  if (email.isEmpty() || password.isEmpty() || placeholder_shown_) return false;
  const std::string email_bytes = email.toStdString();
  const std::string password_bytes = password.toStdString();
  // The password is encrypted together with the e-mail. If encryption fails, nothing is written
  // and false is returned.
  const auto stored = deskhost::EncryptAccountPassword(email_bytes, password_bytes);
  if (!stored) return false;
  deskhost::WriteConsoleProfileString(deskhost::setting::kProxyMail, email_bytes);
  deskhost::WriteConsoleProfileBinary(deskhost::setting::kProxyPassword, *stored);
  return true;
}

void CDlgNetwork::OnEmailUpdate() {
  if (setting_text_) return;
  auto* password = Item<PictureEdit>(kPasswordEdit);
  // A changed e-mail no longer matches the password, so the password box and the last login's
  // picture are dropped. Clearing the box runs OnPasswordUpdate with an empty password, which
  // stores nothing.
  if (!password->text().isEmpty()) {
    password->clear();
    Item<QWidget>(kLoginPicture)->hide();
  }
}

void CDlgNetwork::OnPasswordUpdate() {
  if (setting_text_) return;
  // Any text the user types replaces the placeholder. Each change then stores the account as soon
  // as both boxes are filled.
  placeholder_shown_ = false;
  SaveProxyAccount();
}

void CDlgNetwork::OnPasswordFocus() {
  // Clearing the box removes the placeholder before typing starts. The resulting textChanged
  // signal resets `placeholder_shown_`, and SaveProxyAccount then refuses the empty password.
  Item<PictureEdit>(kPasswordEdit)->clear();
  Item<QWidget>(kLoginPicture)->hide();
}

void CDlgNetwork::OnConfirmClicked() {
  if (!host_) return;
  // Confirm stays disabled until ShowLoginResult re-enables it, so only one login waits at a time.
  Item<QWidget>(kConfirmButton)->setEnabled(false);
  auto* login = Item<PictureStatic>(kLoginPicture);
  login->SetBackgroundPicture(kPagePicture);
  login->SetPicture(kBusyPicture);
  login->show();
  host_->OnPageCommand(ID_PROXY_ACCOUNT_CHANGED);
  // The busy picture is painted now rather than at the next pass of the event loop.
  login->repaint();
}

void CDlgNetwork::OnSaveClicked() {
  if (!host_) return;
  // Leaving entry mode first brings back the port part and the Confirm button before the account
  // is saved.
  SetAccountEntryMode(false);
  if (SaveProxyAccount())
    OnConfirmClicked();
  else
    Item<QWidget>(kLoginPicture)->hide();
  // The host receives ID_SETUP_START for Yes and ID_SETUP_DONE for No, whether or not the save
  // succeeded.
  const bool yes = host_->AskYesNo(this, LoadUiString(kStrStartProduct) + "?", LoadUiString(kStrProductName));
  host_->OnPageCommand(yes ? ID_SETUP_START : ID_SETUP_DONE);
}

void CDlgNetwork::SetAccountEntryMode(bool entry) {
  // Without `ProxyEnable` the account part never shows.
  const bool account = ProxyEnabled();
  const int port_part[] = {kResetButton, kPortHeading, kPortLabel, kPortHint, kPortNote, kPortEdit};
  auto* heading = Item<CustomStatic>(kAccountHeading);
  auto* save = Item<QWidget>(kSaveButton);
  // Entry mode shows only the account boxes, the hint and an enabled Save button; the port part
  // and Confirm are hidden.
  if (entry) {
    heading->SetText(LoadUiString(kStrAccountExplained));
    Item<QWidget>(kLoginPicture)->hide();
    Item<QWidget>(kEntryHint)->show();
    save->show();
    save->setEnabled(true);
    Item<QWidget>(kConfirmButton)->hide();
    for (int id : port_part) Item<QWidget>(id)->hide();
    return;
  }
  heading->SetText(LoadUiString(kStrAccountHeading));
  // Outside entry mode, the login picture and Confirm follow `ProxyEnable`.
  Item<QWidget>(kLoginPicture)->setVisible(account);
  Item<QWidget>(kEntryHint)->hide();
  save->hide();
  save->setEnabled(false);
  Item<QWidget>(kConfirmButton)->setVisible(account);
  for (int id : port_part) Item<QWidget>(id)->show();
}

int CDlgNetwork::ShowLoginResult(bool logged_in) {
  // Without `ProxyEnable` the account part is hidden, so nothing changes and 0 tells the caller
  // so.
  if (!ProxyEnabled()) return 0;
  Item<QWidget>(kConfirmButton)->setEnabled(true);
  auto* login = Item<PictureStatic>(kLoginPicture);
  login->SetBackgroundPicture(kPagePicture);
  login->SetPicture(logged_in ? kAcceptedPicture : kRefusedPicture);
  login->show();
  login->repaint();
  return 1;
}

void CDlgNetwork::showEvent(QShowEvent* event) {
  DlgChildBase::showEvent(event);
  Item<QWidget>(kPortError)->hide();
  // A disabled Save button means the page is not in entry mode, so the last login's picture comes
  // back only then.
  if (ProxyEnabled() && !Item<QWidget>(kSaveButton)->isEnabled()) Item<QWidget>(kLoginPicture)->show();
}

void CDlgNetwork::hideEvent(QHideEvent* event) {
  DlgChildBase::hideEvent(event);
  // An unapplied port is dropped; the stored account shows again.
  Item<PictureEdit>(kPortEdit)->setText(QString::number(port_));
  // Reloading puts the placeholder back for a stored e-mail, replacing any password typed but not
  // stored.
  LoadAccountEmail();
}

bool CDlgNetwork::eventFilter(QObject* watched, QEvent* event) {
  // Focus that comes back with the window's activation is not the user
  // entering the box.
  if (event->type() == QEvent::FocusIn && watched == Item<QObject>(kPasswordEdit) &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
    OnPasswordFocus();
  return DlgChildBase::eventFilter(watched, event);
}

}  // namespace cv::ui
