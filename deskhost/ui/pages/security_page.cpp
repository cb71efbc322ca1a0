/*
 * Runs the password page: two edits whose text-changed signals feed OnPasswordEdited, which checks
 * the first edit against ValidatePassword and the second for a match, and OnSave, which stores a
 * hash of the password and tells the host. Three flags steer the flow. quiet_ suppresses checks
 * while the page clears edits itself, showing_ keeps the placeholder fill in showEvent away from
 * the checks, and first_password_mode_ switches from saving on every match to saving by the Save
 * button and then sending the set-up commands. Outside first-password mode the edits show a
 * placeholder pair until the user focuses one of them.
 */
#include "deskhost/ui/pages/security_page.h"

#include <QFocusEvent>
#include <cstring>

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
  kTitle = 1014,
  kPasswordLabel = 1015,
  kConfirmLabel = 1016,
  kPasswordEdit = 1025,
  kConfirmEdit = 1026,
  kPasswordMark = 1028,
  kConfirmMark = 1029,
  kRuleText = 1030,
  kSaveButton = 1031,
  kUpdatedText = 1032,
};

// Inclusive byte-length range of a valid password.
constexpr int kMinLength = 8;
constexpr int kMaxLength = 20;
// Stands for the stored password, which the page never has.
constexpr const char* kPlaceholder = "11111111";
// Besides ASCII letters and digits, only these bytes are allowed in a password.
constexpr const char kRuleSymbols[] = "/()$&@\".,!'[]{}#%^*_\\|~<>";

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Grows a widget leftwards while keeping its right edge where it was.
void MoveLeftAndWiden(QWidget* widget, int pixels) {
  const QRect r = widget->geometry();
  widget->setGeometry(r.x() - pixels, r.y(), r.width() + pixels, r.height());
}

}  // namespace

// The length stops at the first NUL or at count, whichever comes first. Examples: "abcd1234" gives
// 0, "abc123" gives -2, "abcdefgh" gives -3 for the missing digit, and any byte of 128 or more,
// such as part of a non-ASCII UTF-8 letter, gives -3.
int ValidatePassword(const char* text, int count) {
  if (!text) return -1;
  int length = 0;
  while (length < count && text[length] != '\0') ++length;
  if (length < kMinLength || length > kMaxLength) return -2;
  bool letter = false, digit = false;
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiLetter(c)) {
      letter = true;
    } else if (IsAsciiDigit(c)) {
      digit = true;
    } else if (c == '\0' || !std::strchr(kRuleSymbols, c)) {
      return -3;
    }
  }
  return letter && digit ? 0 : -3;
}

CDlgSecurity::CDlgSecurity(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}

bool CDlgSecurity::OnInitDialog() {
  InitControls();
  auto* password = Item<PictureEdit>(kPasswordEdit);
  auto* confirm = Item<PictureEdit>(kConfirmEdit);
  // Changing the password makes any confirmation stale. The clear runs under quiet_, so the
  // confirm edit's own handler does not check the emptied text before the password itself is
  // checked.
  connect(password, &QLineEdit::textChanged, this, [this, confirm] {
    quiet_ = true;
    confirm->clear();
    quiet_ = false;
    OnPasswordEdited(kPasswordMark);
  });
  connect(confirm, &QLineEdit::textChanged, this, [this] { OnPasswordEdited(kConfirmMark); });
  // The filter catches focus-in on either edit; see eventFilter.
  password->installEventFilter(this);
  confirm->installEventFilter(this);
  connect(Item<PictureButton>(kSaveButton), &PictureButton::clicked, this, &CDlgSecurity::OnSave);
  return true;
}

void CDlgSecurity::InitControls() {
  auto* title = Item<CustomStatic>(kTitle);
  title->SetText(LoadUiString(kStrPasswordRequired));
  DressStatic(*title, kBodyText, 12, Qt::AlignHCenter);
  auto* password_label = Item<CustomStatic>(kPasswordLabel);
  password_label->SetText(LoadUiString(kStrPasswordLabel));
  DressStatic(*password_label, kBodyText, 12);
  auto* confirm_label = Item<CustomStatic>(kConfirmLabel);
  confirm_label->SetText(LoadUiString(kStrConfirmLabel));
  DressStatic(*confirm_label, kBodyText, 12);

  // Longer labels in these languages.
  const UiLanguage language = PageLanguage();
  const bool de_es = language == UiLanguage::kGerman || language == UiLanguage::kSpanish;
  const bool fr_ja = language == UiLanguage::kFrench || language == UiLanguage::kJapanese;
  // French and Japanese widen the password label by 40 pixels, German and Spanish by 10, and all
  // four widen the confirm label by 10.
  if (de_es) MoveLeftAndWiden(password_label, 10);
  if (fr_ja) MoveLeftAndWiden(password_label, 40);
  if (de_es || fr_ja) MoveLeftAndWiden(confirm_label, 10);

  auto* rule = Item<CustomStatic>(kRuleText);
  rule->SetText(LoadUiString(kStrPasswordRule));
  DressStatic(*rule, kErrorText, 10, Qt::AlignHCenter);
  auto* updated = Item<CustomStatic>(kUpdatedText);
  updated->SetText(LoadUiString(kStrPasswordUpdated));
  DressStatic(*updated, kSuccessText, 12, Qt::AlignHCenter);

  auto* save = Item<PictureButton>(kSaveButton);
  save->setText(LoadUiString(kStrSavePassword));
  DressButton(*save, 9);

  // The edits lay out, caret and all, in the font they paint with.
  for (int id : {kPasswordEdit, kConfirmEdit}) DressEdit(*Item<PictureEdit>(id), 12, kMaxLength, 3, 3);
  // The marks are painted over the page picture, like the statics around them.
  for (int id : {kPasswordMark, kConfirmMark}) Item<PictureStatic>(id)->SetBackgroundPicture(kPagePicture);
}

// In this mode the page waits for a new password: the confirm edit stays disabled until the first
// one passes the rule, and Save is shown for an explicit store.
void CDlgSecurity::EnterFirstPasswordMode() {
  first_password_mode_ = true;
  quiet_ = false;
  Item<CustomStatic>(kTitle)->SetText(LoadUiString(kStrMustSetPassword));
  Item<PictureEdit>(kPasswordEdit)->clear();
  Item<PictureEdit>(kConfirmEdit)->clear();
  Item<PictureEdit>(kConfirmEdit)->setEnabled(false);
  Item<PictureButton>(kSaveButton)->show();
  Item<QWidget>(kPasswordMark)->hide();
  Item<QWidget>(kConfirmMark)->hide();
}

void CDlgSecurity::showEvent(QShowEvent* event) {
  DlgChildBase::showEvent(event);
  // In first-password mode the edits keep what the user typed, and no placeholders appear.
  if (first_password_mode_) return;
  // While being shown the page does not count as visible: the placeholders
  // are not checked against the rule.
  showing_ = true;
  // The password edit is filled first because its handler clears the confirm edit; filling the
  // confirm edit first would lose its placeholder.
  Item<PictureEdit>(kPasswordEdit)->setText(kPlaceholder);
  Item<PictureEdit>(kConfirmEdit)->setText(kPlaceholder);
  showing_ = false;
  // The placeholder pair is shown as accepted, with the rule and success texts hidden.
  for (int id : {kPasswordMark, kConfirmMark}) {
    auto* mark = Item<PictureStatic>(id);
    mark->SetPicture(kAcceptedPicture);
    mark->show();
  }
  Item<QWidget>(kRuleText)->hide();
  Item<QWidget>(kUpdatedText)->hide();
}

bool CDlgSecurity::eventFilter(QObject* watched, QEvent* event) {
  // Focus that comes back with the window's activation is not the user
  // entering the box.
  if (event->type() == QEvent::FocusIn && PageVisible() &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
    auto* password = Item<PictureEdit>(kPasswordEdit);
    auto* confirm = Item<PictureEdit>(kConfirmEdit);
    // Only the untouched placeholder pair is cleared; once the user has typed, focusing an edit
    // leaves its text alone.
    if ((watched == password || watched == confirm) && password->text() == kPlaceholder &&
        confirm->text() == kPlaceholder) {
      quiet_ = true;
      password->clear();
      confirm->clear();
      confirm->setEnabled(false);
      // Focus moves to the password edit even when the user clicked the confirm edit, which has
      // just been disabled.
      password->setFocus();
      Item<QWidget>(kPasswordMark)->hide();
      Item<QWidget>(kConfirmMark)->hide();
      quiet_ = false;
    }
  }
  // The event is passed on, not consumed, so the edit still receives its focus.
  return DlgChildBase::eventFilter(watched, event);
}

void CDlgSecurity::OnPasswordEdited(int mark_id) {
  if (!PageVisible() || quiet_) return;
  const QString password = Item<PictureEdit>(kPasswordEdit)->text();
  const QString confirmation = Item<PictureEdit>(kConfirmEdit)->text();
  auto* mark = Item<PictureStatic>(mark_id);
  auto* confirm_mark = Item<PictureStatic>(kConfirmMark);
  auto* confirm = Item<PictureEdit>(kConfirmEdit);
  // Starts from the refused state (refusal mark, rule text shown, Save disabled), and the checks
  // below lift only what they prove.
  mark->SetPicture(kRefusedPicture);
  mark->show();
  Item<QWidget>(kRuleText)->show();
  Item<QWidget>(kUpdatedText)->hide();
  Item<QWidget>(kSaveButton)->setEnabled(false);

  const QByteArray bytes = password.toUtf8();
  // Only the password edit is validated, whichever edit changed; the confirm edit just has to
  // equal it.
  const int r = ValidatePassword(bytes.constData(), static_cast<int>(password.size()));
  if (r != 0) {
    // A password that no longer passes disables the confirm edit and hides its mark.
    if (mark_id == kPasswordMark && confirm->isEnabled()) {
      confirm->setEnabled(false);
      confirm_mark->hide();
    }
  } else {
    confirm->setEnabled(true);
    // After a password edit the confirm edit has just been cleared, so its mark stays hidden until
    // the user types there.
    if (mark_id == kPasswordMark) {
      mark->SetPicture(kAcceptedPicture);
      confirm_mark->hide();
    }
    if (confirmation == password) {
      confirm_mark->SetPicture(kAcceptedPicture);
      Item<QWidget>(kRuleText)->hide();
      // In first-password mode a match only enables Save; otherwise every change that leaves a
      // match saves at once and shows the success text.
      if (first_password_mode_) {
        Item<QWidget>(kSaveButton)->setEnabled(true);
      } else {
        Item<QWidget>(kUpdatedText)->show();
        OnSave();
      }
    } else {
      confirm_mark->SetPicture(kRefusedPicture);
    }
  }
  // Paints the changed mark immediately rather than waiting for a later update.
  mark->repaint();
}

void CDlgSecurity::OnSave() {
  const QString password = Item<PictureEdit>(kPasswordEdit)->text();
  // Without text or without a host nothing is stored, so a page with no host never writes the
  // password.
  if (password.isEmpty() || !host_) return;
  const QByteArray bytes = password.toUtf8();
  const deskhost::PasswordHash hash = deskhost::HashPassword(std::string_view(bytes.constData(), bytes.size()));
  deskhost::WriteConsoleProfileBinary(deskhost::setting::kPassword, hash);
  // The host has acted on the change by the time this returns.
  host_->OnPageCommand(ID_PASSWORD_CHANGED);
  Item<QWidget>(kSaveButton)->hide();
  // The rest runs once, for the first stored password. It restores the usual title and leads to
  // the network page if the proxy is enabled; otherwise it asks whether to start and sends the
  // set-up command that matches the answer.
  if (!first_password_mode_) return;
  first_password_mode_ = false;
  Item<CustomStatic>(kTitle)->SetText(LoadUiString(kStrPasswordRequired));
  if (deskhost::GetConsoleProfileInt(deskhost::setting::kProxyEnable, 0) != 0) {
    host_->OnPageCommand(ID_SHOW_NETWORK_PAGE);
  } else {
    const bool yes = host_->AskYesNo(this, LoadUiString(kStrStartProduct) + "?", LoadUiString(kStrProductName));
    host_->OnPageCommand(yes ? ID_SETUP_START : ID_SETUP_DONE);
  }
}

}  // namespace cv::ui
