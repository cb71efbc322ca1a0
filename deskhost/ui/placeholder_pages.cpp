// The pages as their templates draw them, without their own logic: what the
// window tells them is kept, so the window works and can be tested before
// the page classes are linked in.
#include <QWidget>
#include <array>
#include <atomic>
#include <mutex>

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/dialog_ext.h"
#include "deskhost/ui/window_pages.h"
#include "platform/address_watch.h"

namespace cv::ui {
namespace {

class PlaceholderPages : public WindowPages {
 public:
  void Create(QWidget* window, const PngStore* store) override {
    // The Network page stores the default port when it finds none.
    if (deskhost::GetConsoleProfileInt("Port", deskhost::kProfileUnset) == deskhost::kProfileUnset)
      deskhost::WriteConsoleProfileInt("Port", deskhost::kDefaultControlPort);
    for (int i = 0; i < kCount; ++i) {
      auto* page = new DlgChildBase(103 + i, window);
      page->SetPngStore(store);
      page->Create();
      pages_[i] = page;
    }
  }
  QWidget* page(int index) const override { return index >= 0 && index < kCount ? pages_[index] : nullptr; }

  void SetServerState(int state, const QString&) override { server_state_ = state; }
  QString FirstAddressText() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (addresses_.empty()) addresses_ = platform::ListIpv4Addresses();
    for (const auto& a : addresses_)
      if (a.up && !a.loopback) return QString::fromStdString(a.address) + "\n";
    return {};
  }
  void RefreshAddressList() override {
    auto fresh = platform::ListIpv4Addresses();
    std::lock_guard<std::mutex> hold(lock_);
    addresses_.swap(fresh);
  }
  void ShowAddresses() override {}
  void SetPublicIpText(const QString&) override {}
  void EnterFirstPasswordMode() override {}
  void ApplyAutoMute(int, int) override {}
  void SetDefaultCheck(int, bool) override {}
  void RestoreMuteState() override {}
  void SetAccountEntryMode(bool) override {}
  void ShowLoginResult(bool) override {}

 private:
  std::array<QWidget*, kCount> pages_{};
  std::atomic<int> server_state_{0};
  std::mutex lock_;
  std::vector<platform::InterfaceAddress> addresses_;
};

}  // namespace

std::unique_ptr<WindowPages> MakePlaceholderPages() { return std::make_unique<PlaceholderPages>(); }

}  // namespace cv::ui
