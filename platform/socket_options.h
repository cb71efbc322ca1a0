#pragma once
// Socket options and waits that the session host needs beyond socket.h.
#include <cstddef>

#include "platform/result.h"
#include "platform/socket.h"

namespace cv::platform {

// SO_SNDBUF in bytes.
Status SetSendBufferSize(Socket& s, int bytes);

// Notices a peer that vanished without closing: keep-alive probes after
// idle_s seconds of silence, every interval_s, `count` of them; and sent
// data left unacknowledged for user_timeout_ms fails the connection.
Status SetDeadPeerDetection(Socket& s, int idle_s, int interval_s, int count, int user_timeout_ms);

// Waits until at least one of the sockets is readable or hung up, or
// timeout_ms (< 0: for ever) elapsed. Invalid sockets in the list are
// skipped. On return readable[i] tells which (count entries). Returns the
// number ready (0 on time-out), or an error.
Result<int> WaitReadableAny(Socket* const* sockets, bool* readable, size_t count, int timeout_ms);

}  // namespace cv::platform
