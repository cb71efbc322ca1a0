#include "deskhost/server/session_sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "deskhost/server/server_log.h"
#include "platform/clock.h"
#include "platform/socket_options.h"

namespace cv::deskhost {

using platform::Socket;

namespace {

// The records name the step of the session they belong to.
constexpr const char* kAcceptName = "ControlManager::AcceptSessionSockets";
constexpr int kSessionSendBuffer = 65536;
// A viewer that vanishes without closing is noticed within about 15 s.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveCount = 3;
constexpr int kUnackedTimeoutMs = 15000;

// One connection on `listener` that the rule admits, before its deadline.
int AcceptOne(Socket& listener, const SessionSockets::AcceptRule& rule, Socket& out) {
  for (;;) {
    if (rule.cancelled && rule.cancelled()) return ECANCELED;
    const uint64_t now = platform::MonotonicMs();
    if (now >= rule.deadline_ms) return platform::kWsaTimedOut;
    const int slice = static_cast<int>(std::min<uint64_t>(rule.deadline_ms - now, rule.wake_ms));
    auto ready = listener.WaitReadable(slice);
    if (!ready) return platform::ToWsaError(ready.error());
    if (!*ready) continue;
    sockaddr_in peer{};
    auto accepted = listener.Accept(&peer);
    if (!accepted) return platform::ToWsaError(accepted.error());
    if (rule.admit && !rule.admit(*accepted, peer)) {
      accepted->Shutdown();
      continue;
    }
    out = std::move(*accepted);
    return 0;
  }
}

}  // namespace

int SetSessionSocketOptions(Socket& s) {
  s.SetNoDelay(true);
  return platform::SetSendBufferSize(s, kSessionSendBuffer).error;
}

std::string DottedAddress(const sockaddr_in& a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string PeerDotted(const Socket& s) {
  auto peer = s.PeerAddress();
  return peer ? DottedAddress(*peer) : std::string();
}

int SessionSockets::Accept(Side side, Socket video_listener, Socket audio_listener, const AcceptRule& rule) {
  // 1. A listener that could not be opened fails the side at once.
  if (!video_listener.valid() || !audio_listener.valid()) return EADDRINUSE;

  // 2. Accept the three; the first connection to the video port is always
  // the control one.
  Socket accepted[3];
  int result = AcceptOne(video_listener, rule, accepted[0]);
  if (result != 0) {
    DH_LOGF(kAcceptName, LOG_ERROR, "accept %s err %d", rule.control_label, result);
  } else if ((result = AcceptOne(video_listener, rule, accepted[1])) != 0) {
    DH_LOGF(kAcceptName, LOG_ERROR, "accept video data err %d", result);
  } else if ((result = AcceptOne(audio_listener, rule, accepted[2])) != 0) {
    DH_LOGF(kAcceptName, LOG_ERROR, "accept audio data err %d", result);
  }
  // On failure the connections accepted so far and the listeners close on return.
  if (result != 0) return result;

  // 3. Set the data connections' options; the viewer's three also learn
  // to notice a viewer that vanished.
  if (int err = SetSessionSocketOptions(accepted[1])) {
    DH_LOGF(kAcceptName, LOG_WARNING, "set video data socket opt err %d", err);
  }
  if (int err = SetSessionSocketOptions(accepted[2])) {
    DH_LOGF(kAcceptName, LOG_WARNING, "set audio data socket opt err %d", err);
  }
  if (side == kViewer) {
    for (Socket& s : accepted) {
      platform::SetDeadPeerDetection(s, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount, kUnackedTimeoutMs);
    }
  }

  // 4. Store them where Stop can wake them.
  std::lock_guard<std::mutex> lock(lock_);
  for (int i = 0; i < 3; ++i) sockets_[side + i] = std::move(accepted[i]);
  return 0;
}

platform::Result<int> SessionSockets::WaitReadable(bool readable[kCount], int timeout_ms) {
  Socket* const all[kCount] = {&sockets_[0], &sockets_[1], &sockets_[2], &sockets_[3], &sockets_[4], &sockets_[5]};
  return platform::WaitReadableAny(all, readable, kCount, timeout_ms);
}

bool SessionSockets::Relay(Role from, Role to, uint8_t* buffer, size_t size) {
  auto n = sockets_[from].RecvSome(buffer, size);
  if (!n || *n == 0) return false;
  if (to != kCount) sockets_[to].SendAll(buffer, *n);
  return true;
}

void SessionSockets::ShutdownAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (Socket& s : sockets_) s.Shutdown();
}

void SessionSockets::Close(Side side) {
  std::lock_guard<std::mutex> lock(lock_);
  for (int i = side; i < side + 3; ++i) {
    sockets_[i].Shutdown();
    sockets_[i].Close();
  }
}

}  // namespace cv::deskhost
