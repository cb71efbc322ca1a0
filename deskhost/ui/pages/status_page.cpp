#include "deskhost/ui/pages/status_page.h"

#include "deskhost/ui/pages/page_host.h"

namespace cv::ui {

std::vector<AddressEntry> ListAddresses() { return {}; }

CDlgStatus::CDlgStatus(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}

bool CDlgStatus::OnInitDialog() { return true; }
void CDlgStatus::InitControls() {}
void CDlgStatus::OnStartClicked() {
  if (host_) host_->OnPageCommand(ID_SERVER_TOGGLE);
}
void CDlgStatus::SetServerState(int, const QString&) {}
void CDlgStatus::ShowAddresses() {}
void CDlgStatus::SetPublicIpText(const QString& text) { public_ip_ = text; }
bool CDlgStatus::RefreshAddressList() { return false; }
bool CDlgStatus::GetAddressList(std::vector<AddressEntry>* out) {
  out->clear();
  return false;
}

}  // namespace cv::ui
