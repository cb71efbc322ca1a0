#include "deskhost/ui/pages/network_page.h"

namespace cv::ui {

CDlgNetwork::CDlgNetwork(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}
bool CDlgNetwork::OnInitDialog() { return true; }
void CDlgNetwork::showEvent(QShowEvent* event) { DlgChildBase::showEvent(event); }
void CDlgNetwork::hideEvent(QHideEvent* event) { DlgChildBase::hideEvent(event); }
bool CDlgNetwork::eventFilter(QObject* watched, QEvent* event) { return DlgChildBase::eventFilter(watched, event); }
void CDlgNetwork::SetAccountEntryMode(bool) {}
int CDlgNetwork::ShowLoginResult(bool) { return 0; }
bool CDlgNetwork::SaveProxyAccount() { return false; }
void CDlgNetwork::InitControls() {}
void CDlgNetwork::LoadAccountEmail() {}
void CDlgNetwork::UpdatePortNote() {}
void CDlgNetwork::OnResetClicked() {}
void CDlgNetwork::OnSaveClicked() {}
void CDlgNetwork::OnConfirmClicked() {}
void CDlgNetwork::OnEmailUpdate() {}
void CDlgNetwork::OnPasswordUpdate() {}
void CDlgNetwork::OnPasswordFocus() {}

}  // namespace cv::ui
