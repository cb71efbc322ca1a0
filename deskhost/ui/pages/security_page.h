#pragma once
// The Security page: the password viewers must know. A new password must
// pass the password rule and be typed twice; only its SHA-1 is stored, as
// `PW`, and the main window is told. On the first run it is the only page
// and leads into the first start of the server.
#include <QString>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

class PageHost;

// The password rule: 0 valid, -1 no text, -2 length outside 8 to 20
// (counting bytes before the first NUL, at most `count`), -3 a byte that is
// not an ASCII letter, digit or one of /()$&@".,!'[]{}#%^*_\|~<> , or no
// letter, or no digit.
int ValidatePassword(const char* text, int count);

class CDlgSecurity : public DlgChildBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 105;

  CDlgSecurity(QWidget* parent, PageHost* host);

  // The main window's start without a stored password.
  void EnterFirstPasswordMode();
  bool first_password_mode() const { return first_password_mode_; }

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void InitControls();
  void OnPasswordEdited(int mark_id);
  void OnSave();
  bool PageVisible() const { return isVisible() && !showing_; }

  PageHost* host_;
  bool quiet_ = false;
  bool showing_ = false;
  bool first_password_mode_ = false;
};

}  // namespace cv::ui
