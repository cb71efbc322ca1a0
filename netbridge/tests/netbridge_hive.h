#pragma once
// netbridge's settings for a test's own XMPP server (prosody_suite.h).
#include <string>

#include "netbridge/bridge/netbridge_settings.h"

namespace cv::test {

// netbridge's section of the user hive: its XMPP server at 127.0.0.1:`port`,
// `ca_file` trusted (none when empty), ICE on loopback only.
inline std::string NetbridgeHiveSection(int port, const std::string& ca_file) {
  std::string s = std::string("[") + netbridge::kNetbridgeKey + "]\n" +
                  "\"XmppHost\" sz \"127.0.0.1\"\n\"XmppPort\" dword " + std::to_string(port) + "\n" +
                  "\"IceAddresses\" sz \"127.0.0.1\"\n";
  if (!ca_file.empty()) s += "\"XmppCAFile\" sz \"" + ca_file + "\"\n";
  return s;
}

}  // namespace cv::test
