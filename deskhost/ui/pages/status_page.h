#pragma once
// The Status page: whether the server runs, whether a viewer is connected,
// and the IPv4 addresses (at most three, plus the router's public address)
// under which this PC can be reached; a Start / Turn off button.
#include <QString>
#include <mutex>
#include <vector>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

class PageHost;

// One row of the address list; both texts end in a line feed.
struct AddressEntry {
  QString address;
  QString name;
  bool operator==(const AddressEntry&) const = default;
};

// The up interfaces' first IPv4 addresses in the system's order, without
// any address containing "169.254"; when nothing else is up, the loopback
// interface as "localhost".
std::vector<AddressEntry> ListAddresses();

class CDlgStatus : public DlgChildBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 103;
  // Server states.
  static constexpr int kOff = 0;
  static constexpr int kOn = 1;
  static constexpr int kViewer = 2;  // device word: "iPhone", "iPod" or "iPad"
  static constexpr int kPortUnreachable = 3;

  CDlgStatus(QWidget* parent, PageHost* host);

  // UI thread only.
  void SetServerState(int state, const QString& device = QString());
  void ShowAddresses();
  void SetPublicIpText(const QString& text);

  // Any thread (the address-change thread rebuilds the list): the list is
  // built aside and swapped in under a lock.
  bool RefreshAddressList();
  // A copy of the list, rebuilt first when it is empty; true when not empty.
  bool GetAddressList(std::vector<AddressEntry>* out);

 protected:
  bool OnInitDialog() override;

 private:
  void InitControls();
  void OnStartClicked();

  PageHost* host_;
  std::mutex list_lock_;
  std::vector<AddressEntry> address_list_;
  QString public_ip_;
};

}  // namespace cv::ui
