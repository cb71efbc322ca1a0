/*
 * Resolves STUN host names to numeric addresses and stores the first usable one under lock_, which
 * stun_server also takes before copying it out. Relay hosts and tokens are only logged.
 */
#include "netbridge/p2p/port_allocator.h"

#include <netdb.h>
#include <sys/socket.h>

#include "netbridge/base/logging.h"

namespace cricket {

namespace {

// The first UDP address of `host`, as text; empty when it does not resolve.
std::string Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  char text[NI_MAXHOST] = {};
  // NI_NUMERICHOST turns only the first addrinfo entry into numeric text; a failure here also
  // yields an empty string.
  const int rc = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  // The text already sits in the local buffer, so the list can be freed before returning.
  freeaddrinfo(found);
  return rc == 0 ? text : std::string();
}

}  // namespace

PortAllocator::PortAllocator(std::vector<std::string> local_addresses) : local_addresses_(std::move(local_addresses)) {}

void PortAllocator::SetStunHosts(const std::vector<std::pair<std::string, uint16_t>>& hosts) {
  for (const auto& [host, port] : hosts) {
    const std::string address = Resolve(host);
    // A zero port counts as unusable even when the name resolves.
    if (address.empty() || port == 0) {
      LOG(LS_WARNING) << "STUN server " << host << ":" << port << " does not resolve";
      continue;
    }
    LOG(LS_INFO) << "STUN server " << host << " -> " << address << ":" << port;
    talk_base::MutexLock lock(lock_);
    stun_address_ = address;
    stun_port_ = port;
    // Later hosts are ignored. If no host is usable, any previously stored server stays unchanged.
    return;
  }
}

void PortAllocator::SetRelayHosts(const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) LOG(LS_INFO) << "Relay host " << host << " (relays are not used)";
}

void PortAllocator::SetRelayToken(const std::string& token) {
  // The token grants relay use: its length is enough to see that one came.
  LOG(LS_INFO) << "Relay token of " << token.size() << " characters (relays are not used)";
}

bool PortAllocator::stun_server(std::string* address, uint16_t* port) const {
  talk_base::MutexLock lock(lock_);
  // Empty means no usable host was ever stored; the outputs are left untouched.
  if (stun_address_.empty()) return false;
  *address = stun_address_;
  *port = stun_port_;
  return true;
}

}  // namespace cricket
