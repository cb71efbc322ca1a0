// Sockets are found with sock_diag (NETLINK_SOCK_DIAG), which gives each
// TCP socket's user and inode; a process's descriptors are read from
// /proc/<pid>/fd, where a socket shows as "socket:[inode]".
#include "platform/socket_owner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/netlink_message.h"
#include "platform/unique_fd.h"

namespace cv::platform {

namespace {

constexpr int kReplyBufferSize = 16384;
// The kernel answers a lookup at once; a stuck answer is given up.
constexpr int kDiagTimeoutMs = 2000;

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// Sends `request` and calls `match` for every socket in the answer until it
// returns true; that socket's owner, or ENOENT.
template <typename Match>
Result<SocketOwner> QueryTcp(DiagRequest request, Match match) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return Result<SocketOwner>::Error(errno);
  timeval tv{kDiagTimeoutMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Result<SocketOwner>::Error(errno);
  }
  alignas(nlmsghdr) char buffer[kReplyBufferSize];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) return Result<SocketOwner>::Error(errno == EAGAIN ? ETIMEDOUT : errno);
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NetlinkMessageFits(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return Result<SocketOwner>::Error(ENOENT);
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return Result<SocketOwner>::Error(e->error ? -e->error : ENOENT);
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (match(*msg)) return SocketOwner{static_cast<uid_t>(msg->idiag_uid), msg->idiag_inode};
    }
    // A lookup of one socket is answered by one message; a dump ends with DONE.
    if (!(request.header.nlmsg_flags & NLM_F_DUMP)) return Result<SocketOwner>::Error(ENOENT);
  }
}

struct Ends {
  sockaddr_in local{}, peer{};
};

Result<Ends> EndsOf(const Socket& s) {
  auto local = s.LocalAddress();
  auto peer = s.PeerAddress();
  if (!local) return Result<Ends>::Error(local.error());
  if (!peer) return Result<Ends>::Error(peer.error());
  return Ends{*local, *peer};
}

// A socket that a process holds, of a connection that is up or on its way
// down: a peer that has shut its sending side down (FIN_WAIT1, FIN_WAIT2)
// is still held by its process and belongs to its user. The kernel answers
// for a socket closed first with a record of no user (uid 0, which is
// root's) and no inode, and for an orphan that is still closing with no
// inode: any local user leaves such a record by connecting and closing at
// once. A socket still connecting (SYN_SENT) is not the connection looked
// for, only a newer one that wants its four-tuple.
bool IsLive(const inet_diag_msg& m) {
  switch (m.idiag_state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
      return m.idiag_inode != 0;
    default:
      return false;
  }
}

// Whether our end of `s` still holds its four-tuple: connected, or having
// only read the peer's FIN. Until our end closes no newer socket can connect
// with that four-tuple; once it has, the four-tuple may belong to one.
bool StillHeld(const Socket& s) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return ::getsockopt(s.fd(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
         (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
}

// The one live socket whose own end is `self` and whose peer is `peer`;
// ENOENT for none, or for one no process holds (closed, or reset).
Result<SocketOwner> ExactSocket(const sockaddr_in& self, const sockaddr_in& peer) {
  DiagRequest request{};
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = self.sin_port;
  request.body.id.idiag_dport = peer.sin_port;
  request.body.id.idiag_src[0] = self.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = peer.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  bool live = false;
  auto owner = QueryTcp(request, [&live](const inet_diag_msg& m) {
    live = IsLive(m);
    return true;
  });
  if (owner && !live) return Result<SocketOwner>::Error(ENOENT);
  return owner;
}

}  // namespace

Result<SocketOwner> ConnectingPeerOwner(const Socket& accepted) {
  auto ends = EndsOf(accepted);
  // A reset connection has no peer address any more.
  if (!ends) return Result<SocketOwner>::Error(ends.error() == ENOTCONN ? ENOENT : ends.error());
  auto owner = ExactSocket(ends->peer, ends->local);
  // Looked at after the answer: the peer found held this connection's
  // four-tuple, not a newer socket's. A lookup that failed for a connection
  // that has ended meanwhile is that connection's end.
  if ((owner || owner.error() != ENOENT) && !StillHeld(accepted)) return Result<SocketOwner>::Error(ENOENT);
  return owner;
}

Result<SocketOwner> ServingPeerOwner(const Socket& connected) {
  auto ends = EndsOf(connected);
  if (!ends) return Result<SocketOwner>::Error(ends.error());
  // The listener on the port we reached: on that address or on every address.
  DiagRequest listeners{};
  listeners.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  listeners.body.idiag_states = 1u << TCP_LISTEN;
  const sockaddr_in peer = ends->peer;
  auto listener = QueryTcp(listeners, [peer](const inet_diag_msg& m) {
    return m.id.idiag_sport == peer.sin_port &&
           (m.id.idiag_src[0] == peer.sin_addr.s_addr || m.id.idiag_src[0] == htonl(INADDR_ANY));
  });
  if (listener || listener.error() != ENOENT) return listener;
  // Gone: it accepted us before it closed, so the accepted socket is there.
  return ExactSocket(ends->peer, ends->local);
}

bool IsLoopbackAddress(uint32_t address) { return (ntohl(address) >> 24) == 127; }

bool MadeByOwnUser(const Socket& accepted, int* peer_uid) {
  auto owner = ConnectingPeerOwner(accepted);
  if (peer_uid) *peer_uid = owner ? static_cast<int>(owner->uid) : -1;
  return owner && owner->uid == ::getuid();
}

Result<Socket> ConnectToOwnLoopbackServer(uint16_t port, int timeout_ms) {
  auto s = Socket::Connect("127.0.0.1", port, timeout_ms);
  if (!s) return s;
  // The listener may accept us and close between the two looks below; the
  // second round then finds the accepted socket.
  for (int round = 0; round < 2; ++round) {
    auto owner = ServingPeerOwner(*s);
    if (!owner || owner->uid != ::getuid()) break;
    // A parent whose descriptors cannot be read is not looked at; a server
    // in this very process is our own.
    auto by_parent = ProcessHoldsSocket(::getppid(), owner->inode);
    auto by_self = ProcessHoldsSocket(::getpid(), owner->inode);
    if (!by_parent || *by_parent || (by_self && *by_self)) return s;
  }
  return Result<Socket>::Error(EACCES);
}

Result<bool> ProcessHoldsSocket(pid_t pid, uint64_t inode) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Result<bool>::Error(errno);
  char want[48];
  std::snprintf(want, sizeof want, "socket:[%llu]", static_cast<unsigned long long>(inode));
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strcmp(target, want) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace cv::platform
