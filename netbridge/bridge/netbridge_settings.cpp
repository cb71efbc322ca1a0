/*
 * Builds the settings from the user hive under kNetbridgeKey, starting from the struct's defaults
 * and replacing each value the hive holds in a usable form.
 */
#include "netbridge/bridge/netbridge_settings.h"

#include <sstream>

#include "netbridge/base/logging.h"
#include "platform/settings_hive.h"

namespace cv::netbridge {

NetbridgeSettings ReadNetbridgeSettings(const std::string& jid_domain) {
  NetbridgeSettings s;
  const auto hive = platform::SettingsHive::User();
  auto host = hive.GetString(kNetbridgeKey, "XmppHost");
  // A missing or empty XmppHost falls back to the JID's domain.
  s.xmpp_host = host && !host->empty() ? *host : jid_domain;
  if (auto port = hive.GetDword(kNetbridgeKey, "XmppPort")) {
    // Values outside 1 to 65535, such as 0 or 70000, keep kDefaultXmppPort and log a warning.
    if (*port >= 1 && *port <= 65535) {
      s.xmpp_port = static_cast<int>(*port);
    } else {
      LOG(LS_WARNING) << "XmppPort " << *port << " is not a port; " << kDefaultXmppPort << " is used";
    }
  }
  if (auto ca = hive.GetString(kNetbridgeKey, "XmppCAFile")) s.ca_file = *ca;
  if (auto list = hive.GetString(kNetbridgeKey, "IceAddresses")) {
    std::istringstream in(*list);
    std::string item;
    while (std::getline(in, item, ',')) {
      const size_t b = item.find_first_not_of(" \t");
      const size_t e = item.find_last_not_of(" \t");
      if (b != std::string::npos) s.ice_addresses.push_back(item.substr(b, e - b + 1));
    }
  }
  return s;
}

}  // namespace cv::netbridge
