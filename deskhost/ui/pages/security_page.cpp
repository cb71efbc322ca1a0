#include "deskhost/ui/pages/security_page.h"

namespace cv::ui {

int ValidatePassword(const char*, int) { return -1; }

CDlgSecurity::CDlgSecurity(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}
bool CDlgSecurity::OnInitDialog() { return true; }
bool CDlgSecurity::eventFilter(QObject* watched, QEvent* event) { return DlgChildBase::eventFilter(watched, event); }
void CDlgSecurity::showEvent(QShowEvent* event) { DlgChildBase::showEvent(event); }
void CDlgSecurity::InitControls() {}
void CDlgSecurity::EnterFirstPasswordMode() { first_password_mode_ = true; }
void CDlgSecurity::OnPasswordEdited(int) {}
void CDlgSecurity::OnSave() {}

}  // namespace cv::ui
