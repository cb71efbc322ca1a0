// The probe: who this server is, and on which interface the viewer reached it.
#include <cstdio>
#include <optional>
#include <string>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/server_log.h"
#include "platform/net_adapter.h"

namespace cv::deskhost {

using platform::Socket;

namespace {

// The dotted text of the connection's local IPv4 address; empty when the
// connection is not IPv4.
std::string LocalDottedAddress(const Socket& s) {
  auto local = s.LocalAddress();
  if (!local || local->sin_family != AF_INET) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(&local->sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

// The adapter that carries `dotted`; nullopt when none does.
std::optional<platform::NetAdapter> GetAdapterAddressByIp(const std::string& dotted) {
  if (dotted.empty()) return std::nullopt;
  auto adapter = platform::AdapterByIpv4(dotted);
  if (adapter) {
    DH_LOG(LOG_DEBUG, "adapter %s (%s)", adapter->name.c_str(), adapter->wireless ? "IEEE 802.11" : "not wireless");
  }
  return adapter;
}

void ControlManager::ORLOMsgProbeHandler(const MessageRecord& msg, Socket& s) {
  // 1. Read the extended flag.
  const uint8_t flags = msg[ProbeRequest::kFlagOffset];
  const bool extended = (flags & 1) != 0;
  DH_LOGC(LOG_INFO, "probe feat flag: 0x%02X", flags);
  if (extended) DH_LOGC(LOG_INFO, "use extended payload");

  // 2. Find the interface that carries this connection.
  const std::string ip = LocalDottedAddress(s);
  const auto adapter = GetAdapterAddressByIp(ip);
  const bool wireless = adapter && adapter->wireless;
  DH_LOGC(LOG_INFO, "local connected IP %s, netdev = %d", ip.c_str(), wireless ? 1 : 0);
  std::array<uint8_t, 6> mac{};
  if (adapter && adapter->has_mac) mac = adapter->mac;
  DH_LOGC(LOG_INFO, "mac addr = %02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

  // 3. Build the reply.
  ProbeReply reply;
  reply.extended = extended;
  reply.host_name = host_name_;
  reply.server_uuid = server_uuid_;
  reply.wireless = wireless ? 1 : 0;
  reply.mac = mac;

  // 4. Send it; the connection is closed by PacketHandleThread.
  const auto bytes = reply.Encode();
  SendAll(s, bytes.bytes.data(), static_cast<int>(bytes.size));
}

}  // namespace cv::deskhost
