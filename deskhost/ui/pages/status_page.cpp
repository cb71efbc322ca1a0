/*
 * Drives the Status page. InitControls dresses the texts and the app band, SetServerState switches
 * the title, button and address columns by server state, and ShowAddresses fills the columns from
 * the cached address list. ListAddresses reads the system's interfaces, while RefreshAddressList
 * and GetAddressList keep the cache under list_lock_, so another thread can rebuild it while the
 * UI reads a copy. The public address set by SetPublicIpText is added as an extra row.
 */
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/pages/status_page.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <optional>

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/page_host.h"
#include "deskhost/ui/pages/page_style.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {
namespace {

enum : int {
  kTitle = 1020,
  kHint = 1021,
  kAppLine = 1022,
  kStartButton = 1023,
  kNameColumn = 1024,
  kHelpLink = 1025,
  kAddressColumn = 1034,
  kListCaption = 1038,
};
constexpr int kAppBandPicture = kArtAppBand;
// Rows taken from the list; the public address is added on top of these.
constexpr size_t kMaxRows = 3;
constexpr int kAppLineMargin = 3;

}  // namespace

std::vector<AddressEntry> ListAddresses() {
  std::vector<AddressEntry> list;
  ifaddrs* all = nullptr;
  // A getifaddrs failure gives an empty list.
  if (::getifaddrs(&all) != 0) return list;
  std::optional<AddressEntry> loopback;
  std::vector<QString> seen;  // an interface lists its first address only
  for (const ifaddrs* ifa = all; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name) continue;
    const QString name = QString::fromUtf8(ifa->ifa_name);
    // The name is recorded before the up and link-local tests, so an interface is judged by its
    // first IPv4 entry alone: if that entry is down or link-local, the interface's later addresses
    // are skipped too.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    // Both flags are required; an interface that is up but not running is skipped.
    if ((ifa->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    const QString dotted = QString::fromLatin1(text);
    // This is a substring test on the dotted text.
    if (dotted.contains("169.254")) continue;  // link-local: nobody reaches us there
    // Both texts end in a line feed, so the rows can be joined into one multi-line static per
    // column.
    AddressEntry entry{dotted + '\n', name + '\n'};
    // A loopback entry is held back and shown as "localhost" only when no other address qualified;
    // if there are several, the last one seen is kept.
    if (ifa->ifa_flags & IFF_LOOPBACK) {
      entry.address = "localhost\n";
      loopback = entry;
    } else {
      list.push_back(entry);
    }
  }
  ::freeifaddrs(all);
  if (list.empty() && loopback) list.push_back(*loopback);
  return list;
}

CDlgStatus::CDlgStatus(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}

bool CDlgStatus::OnInitDialog() {
  InitControls();
  connect(Item<PictureButton>(kStartButton), &PictureButton::clicked, this, &CDlgStatus::OnStartClicked);
  return true;
}

void CDlgStatus::InitControls() {
  auto* title = Item<CustomStatic>(kTitle);
  title->SetText(LoadUiString(kStrServerNotRunningTitle));
  DressStatic(*title, kErrorText, 11, Qt::AlignHCenter);
  DressStatic(*Item<CustomStatic>(kAddressColumn), kDarkText, 10);
  DressStatic(*Item<CustomStatic>(kNameColumn), 0x80000000, 10);

  auto* help = Item<CustomStatic>(kHelpLink);
  DressStatic(*help, kLinkText, 9, Qt::AlignHCenter);
  // A single run whose whole text links to the FAQ's address anchor; the hint text stays hidden.
  help->SetRichText({{LoadUiString(kStrWhichAddressLink), QString(kProductSite) + "/faq#ipaddress", kLinkText, {}}});
  Item<CustomStatic>(kHint)->hide();

  auto* caption = Item<CustomStatic>(kListCaption);
  caption->SetText(LoadUiString(kStrOnlineAddresses));
  DressStatic(*caption, kDarkText, 9, Qt::AlignHCenter);

  auto* app_line = Item<CustomStatic>(kAppLine);
  DressStatic(*app_line, kDarkText, 12, Qt::AlignHCenter | Qt::AlignVCenter, {kAppBandPicture, QPoint(2, 0), false});
  // Inside the band's edges: languages that break lines anywhere (Japanese)
  // would fill the line to the very edge. 3 pixels still hold the English
  // first line whole.
  app_line->SetSideMargin(kAppLineMargin);
  const UiLanguage language = PageLanguage();
  // Simplified Chinese narrows the band line by 20 pixels, and Traditional Chinese and German
  // shrink the title to 10 points.
  if (language == UiLanguage::kChineseSimplified) app_line->resize(app_line->width() - 20, app_line->height());
  if (language == UiLanguage::kChineseTraditional || language == UiLanguage::kGerman) title->SetFontSize(10);
  app_line->SetRichText({{LoadUiString(kStrWantMobileApp), QString(), kDarkText, {}},
                         {LoadUiString(kStrGetTheApp), QString(kProductSite) + "/", kLinkText, {}}});

  DressButton(*Item<PictureButton>(kStartButton), 10);
}

void CDlgStatus::OnStartClicked() {
  if (host_) host_->OnPageCommand(ID_SERVER_TOGGLE);
}

void CDlgStatus::SetServerState(int state, const QString& device) {
  auto* title = Item<CustomStatic>(kTitle);
  auto* button = Item<PictureButton>(kStartButton);
  // In the kOn state the list is rebuilt before it is shown, so the rows match the interfaces as
  // the server comes up; ShowAddresses decides whether the help link appears.
  if (state == kOn) {
    title->SetText(LoadUiString(kStrCanConnectNow));
    title->SetTextColor(kSuccessText);
    button->setText(LoadUiString(kStrTurnOff));
    for (int id : {kAddressColumn, kNameColumn, kListCaption}) Item<QWidget>(id)->show();
    RefreshAddressList();
    ShowAddresses();
    button->repaint();
    return;
  }
  // A viewer changes only the title: the button text and the address list stay as kOn left them.
  if (state == kViewer) {
    title->SetText(FormatUiString(kStrDeviceControlling, {device}));
    title->SetTextColor(kSuccessText);
    return;
  }
  // kPortUnreachable names the stored port, falling back to the default control port; kOff and any
  // other value show the not-running text.
  if (state == kPortUnreachable) {
    const uint32_t port = deskhost::GetConsoleProfileInt(deskhost::setting::kPort, deskhost::kDefaultControlPort);
    title->SetText(FormatUiString(kStrPortNotReachable, {QString::number(port)}));
  } else {
    title->SetText(LoadUiString(kStrServerNotRunning));
  }
  title->SetTextColor(kErrorText);
  button->setText(LoadUiString(kStrStart));
  // The help link is hidden along with the list, whatever ShowAddresses set before.
  for (int id : {kAddressColumn, kNameColumn, kHelpLink, kListCaption}) Item<QWidget>(id)->hide();
  button->repaint();
}

// The interfaces are read before the lock is taken, so a slow read never blocks readers; the swap
// then replaces the list in one step, empty or not.
bool CDlgStatus::RefreshAddressList() {
  std::vector<AddressEntry> fresh = ListAddresses();
  const bool any = !fresh.empty();
  std::lock_guard lock(list_lock_);
  address_list_.swap(fresh);
  return any;
}

bool CDlgStatus::GetAddressList(std::vector<AddressEntry>* out) {
  out->clear();
  bool empty;
  {
    std::lock_guard lock(list_lock_);
    empty = address_list_.empty();
  }
  // The lock is released before refreshing because RefreshAddressList takes the same non-recursive
  // mutex. Another thread may swap in a list in between, and the copy takes whichever list is
  // current.
  if (empty) RefreshAddressList();
  std::lock_guard lock(list_lock_);
  *out = address_list_;
  return !out->empty();
}

void CDlgStatus::ShowAddresses() {
  std::vector<AddressEntry> list;
  // With no addresses the columns and title keep their previous texts.
  if (!GetAddressList(&list)) return;
  // The which-address help is shown only when there are at least two addresses to choose from.
  Item<QWidget>(kHelpLink)->setVisible(list.size() >= 2);
  auto* title = Item<CustomStatic>(kTitle);
  title->SetText(LoadUiString(kStrCanConnectNow));
  title->SetTextColor(kSuccessText);
  // Example: five addresses and a public IP give three rows and then a fourth row named "Public
  // IP".
  const size_t rows = std::min(kMaxRows, list.size());
  QString addresses, names;
  for (size_t i = 0; i < rows; ++i) {
    addresses += list[i].address;
    names += list[i].name;
  }
  if (!public_ip_.isEmpty()) {
    // The public text is appended as given; no line feed is added here.
    addresses += public_ip_;
    names += "Public IP";
  }
  Item<CustomStatic>(kAddressColumn)->SetText(addresses);
  Item<CustomStatic>(kNameColumn)->SetText(names);
}

void CDlgStatus::SetPublicIpText(const QString& text) { public_ip_ = text; }

}  // namespace cv::ui
