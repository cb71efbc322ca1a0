/*
 * Binds the five page dialogs to the window's WindowPages interface. Create builds status,
 * options, security, network and about in that order, gives each one the PNG store and creates it.
 * The other overrides each forward a window request to the one page that handles it. The page
 * pointers stay null until Create runs.
 */
#include "deskhost/page_set.h"

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/pages/about_page.h"
#include "deskhost/ui/pages/network_page.h"
#include "deskhost/ui/pages/options_page.h"
#include "deskhost/ui/page_host.h"
#include "deskhost/ui/pages/security_page.h"
#include "deskhost/ui/pages/status_page.h"
#include "deskhost/ui/png_store.h"

namespace cv::deskhost {
namespace {

using ui::WindowPages;

class PageSet : public WindowPages {
 public:
  void Create(QWidget* window, const ui::PngStore* store) override {
    // dynamic_cast gives null when the window is not a PageHost, and the first four pages then
    // receive null. The about page takes no host.
    ui::PageHost* host = dynamic_cast<ui::PageHost*>(window);
    status_ = new ui::CDlgStatus(window, host);
    options_ = new ui::CDlgOptions(window, host);
    security_ = new ui::CDlgSecurity(window, host);
    network_ = new ui::CDlgNetwork(window, host);
    about_ = new ui::CDlgAbout(window);
    // This order fixes what page() answers: index 0 is status and 4 is about.
    pages_ = {status_, options_, security_, network_, about_};
    for (ui::DlgChildBase* page : pages_) {
      page->SetPngStore(store);
      page->Create();
    }
  }
  // Indices out of range, such as -1 or kCount, give null instead of reading past the array.
  QWidget* page(int index) const override { return index >= 0 && index < kCount ? pages_[index] : nullptr; }

  void SetServerState(int state, const QString& device) override { status_->SetServerState(state, device); }
  QString FirstAddressText() override {
    std::vector<ui::AddressEntry> list;
    // Only the first entry's address is used. The result is an empty QString when the status page
    // reports no list.
    return status_->GetAddressList(&list) ? list.front().address : QString();
  }
  void RefreshAddressList() override { status_->RefreshAddressList(); }
  void ShowAddresses() override { status_->ShowAddresses(); }
  void SetPublicIpText(const QString& text) override { status_->SetPublicIpText(text); }
  void EnterFirstPasswordMode() override { security_->EnterFirstPasswordMode(); }
  // Only whether connected is nonzero reaches the options page; the second argument is ignored.
  void ApplyAutoMute(int connected, int) override { options_->ApplyAutoMute(connected != 0); }
  void SetDefaultCheck(int id, bool checked) override {
    // The page reads AutoMute and ScreenLock when it is built; only the
    // AutoStart box is checked by the window.
    if (id == 1017 && checked) options_->CheckAutoStart();
  }
  void RestoreMuteState() override {
    // A mute this program left on (it ended during a session) is taken back.
    if (GetConsoleProfileInt(setting::kMuteStatus, kProfileUnset) != 1) return;
    // The toggle is sent only when the system is still muted. The session flag and MuteStatus are
    // then cleared in any case, so the restore happens only once.
    if (ui::GetMuteState() == 1) options_->SendMuteToggle();
    options_->ClearMutedForSession();
    WriteConsoleProfileInt(setting::kMuteStatus, 0);
  }
  void SetAccountEntryMode(bool on) override { network_->SetAccountEntryMode(on); }
  void ShowLoginResult(bool logged_in) override { network_->ShowLoginResult(logged_in); }

 private:
  ui::CDlgStatus* status_ = nullptr;
  ui::CDlgOptions* options_ = nullptr;
  ui::CDlgSecurity* security_ = nullptr;
  ui::CDlgNetwork* network_ = nullptr;
  ui::CDlgAbout* about_ = nullptr;
  std::array<ui::DlgChildBase*, kCount> pages_{};
};

}  // namespace

std::unique_ptr<ui::WindowPages> MakePageSet() { return std::make_unique<PageSet>(); }

}  // namespace cv::deskhost
