#pragma once
// netbridge's settings in the user hive, key
// "Software\Corvantel Inc.\Corvantel Vuruze Server\Netbridge":
//   XmppHost (sz)      the XMPP server's host; default the JID's domain
//   XmppPort (dword)   its port; default 5222
//   XmppCAFile (sz)    a PEM file trusted beside the system's CAs; default none
//   IceAddresses (sz)  comma-separated local IPv4 addresses ICE may use;
//                      default every local address
#include <string>
#include <vector>

namespace cv::netbridge {

inline constexpr const char* kNetbridgeKey = "Software\\Corvantel Inc.\\Corvantel Vuruze Server\\Netbridge";
inline constexpr int kDefaultXmppPort = 5222;

struct NetbridgeSettings {
  std::string xmpp_host;
  int xmpp_port = kDefaultXmppPort;
  std::string ca_file;
  std::vector<std::string> ice_addresses;
};

// The stored settings, with the defaults for what is missing or unusable.
NetbridgeSettings ReadNetbridgeSettings(const std::string& jid_domain);

}  // namespace cv::netbridge
