#pragma once
// Where ICE may gather: the local addresses to bind (nothing else on the
// host is used) and one STUN server, as the XMPP server's jingleinfo names
// it. Set on the signalling thread, read by transports on the worker.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "netbridge/base/mutex.h"

namespace cricket {

class PortAllocator {
 public:
  // Numeric IPv4 or IPv6 addresses; an empty list lets libnice pick every
  // interface, which netbridge never asks for.
  explicit PortAllocator(std::vector<std::string> local_addresses);

  const std::vector<std::string>& local_addresses() const { return local_addresses_; }

  // libnice takes one STUN server: the first host (name or address) that
  // resolves. Hosts that do not resolve are logged and skipped.
  void SetStunHosts(const std::vector<std::pair<std::string, uint16_t>>& hosts);
  // Relays are not allocated; these are only logged.
  void SetRelayHosts(const std::vector<std::string>& hosts);
  void SetRelayToken(const std::string& token);

  // The resolved STUN server; false when there is none.
  bool stun_server(std::string* address, uint16_t* port) const;

 private:
  const std::vector<std::string> local_addresses_;
  mutable talk_base::Mutex lock_;
  std::string stun_address_ NB_GUARDED_BY(lock_);
  uint16_t stun_port_ NB_GUARDED_BY(lock_) = 0;
};

}  // namespace cricket
