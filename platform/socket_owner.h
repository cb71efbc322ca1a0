#pragma once
// Who holds the other end of a TCP connection on this machine. deskhost
// takes a companion's link only from a socket its own child holds, and the
// companions connect only to a listener of their own user: on loopback
// ports any local user may connect or listen first.
#include <sys/types.h>

#include <cstdint>

#include "platform/result.h"
#include "platform/socket.h"

namespace cv::platform {

struct SocketOwner {
  uid_t uid = 0;       // the user the socket belongs to
  uint64_t inode = 0;  // the socket's inode, as /proc/<pid>/fd shows it
};

// The connecting socket at the other end of `accepted` (a connection this
// process accepted from this machine), while a process holds it: connected,
// or with its sending side shut down. ENOENT otherwise: the peer closed it
// or reset it, and the kernel then knows no user of it (a closed socket is
// reported as root's), or `accepted` itself has ended. Any other error: the
// lookup failed for a connection that is still up.
Result<SocketOwner> ConnectingPeerOwner(const Socket& accepted);

// The socket that serves `connected` (a connection this process made to
// this machine): the listener it reached or, once that has accepted it and
// closed, the accepted socket while it is held and connected. ENOENT when
// neither is there any more.
Result<SocketOwner> ServingPeerOwner(const Socket& connected);

// Whether process `pid` has the socket `inode` among its descriptors.
// ENOENT when there is no such process, EACCES when its descriptors cannot
// be read.
Result<bool> ProcessHoldsSocket(pid_t pid, uint64_t inode);

// Whether `address` (IPv4, network order) is a loopback address (127/8),
// from which every local user can connect.
bool IsLoopbackAddress(uint32_t address);

// Whether the connection this process accepted was made by a socket of
// this process's user. `peer_uid` gets the maker's user, -1 when it is not
// known (ConnectingPeerOwner failed; then false).
bool MadeByOwnUser(const Socket& accepted, int* peer_uid = nullptr);

// Connects to 127.0.0.1:port and keeps the connection only when the socket
// serving it belongs to this process's user and, where this process's
// parent's descriptors can be read, is held by the parent (which started us
// to talk to it) or by this process. EACCES when it belongs to someone else; the connection is
// closed then.
Result<Socket> ConnectToOwnLoopbackServer(uint16_t port, int timeout_ms = -1);

}  // namespace cv::platform
