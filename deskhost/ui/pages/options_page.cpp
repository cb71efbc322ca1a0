#include "deskhost/ui/pages/options_page.h"

namespace cv::ui {

int GetMuteState() { return 0; }

CDlgOptions::CDlgOptions(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}
CDlgOptions::~CDlgOptions() = default;
bool CDlgOptions::OnInitDialog() { return true; }
void CDlgOptions::ApplyAutoMute(bool) {}
void CDlgOptions::SendMuteToggle() {}
void CDlgOptions::CheckAutoStart() {}
void CDlgOptions::OnAutoStartClicked() {}
void CDlgOptions::OnAutoMuteClicked() {}
void CDlgOptions::OnScreenLockClicked() {}

}  // namespace cv::ui
