#pragma once
// The Network page: the control port the server listens on, and the
// Internet account netbridge logs in with (shown only when `ProxyEnable` is
// set): the e-mail stored as it is, the password encrypted (`ProxyPW`), and
// a picture with the outcome of the last login.
#include <QString>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

class PageHost;

class CDlgNetwork : public DlgChildBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 106;
  static constexpr int kLowestPort = 1;
  // The server also listens on the port + 1 and + 2.
  static constexpr int kHighestPort = 65533;

  CDlgNetwork(QWidget* parent, PageHost* host);

  // First set-up: the account boxes and Save only (true), or the normal page.
  void SetAccountEntryMode(bool entry);
  // netbridge's login result (true logged in, false failed); nothing when
  // `ProxyEnable` is 0, then 0 is returned, else 1. UI thread.
  int ShowLoginResult(bool logged_in);
  // Stores the e-mail and the encrypted password when both boxes are filled.
  bool SaveProxyAccount();

  int port() const { return port_; }

 protected:
  bool OnInitDialog() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitControls();
  void LoadAccountEmail();
  void UpdatePortNote();
  void OnResetClicked();
  void OnSaveClicked();
  void OnConfirmClicked();
  void OnEmailUpdate();
  void OnPasswordUpdate();
  void OnPasswordFocus();

  PageHost* host_;
  int port_ = 6783;
  bool setting_text_ = false;
  bool placeholder_shown_ = false;  // the password box holds the page's placeholder
};

}  // namespace cv::ui
