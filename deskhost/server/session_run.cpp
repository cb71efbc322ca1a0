// An accepted viewer's session: its three connections, the companions'
// three, and the relay between them.
#include <cstdio>
#include <cstring>
#include <string>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/media_manager.h"
#include "deskhost/server/server_log.h"
#include "platform/clock.h"
#include "platform/named_event.h"

namespace cv::deskhost {

using platform::Socket;

namespace {
constexpr size_t kRelayBufferSize = 32 * 1024;
}  // namespace

int ControlManager::ORLODoRun(AuthRequest& request, Socket& s) {
  input_only_ = (request.mandatory_features & FEATURE_ORLC_MODE) != 0;
  const std::string viewer = PeerDotted(s);

  if (input_only_) {
    // The viewer talks to ctrlagent directly; wait for the session's end.
    // The run signals the event when it ends; looking at its state as well
    // keeps a signal taken by another waiter from leaving us here for ever.
    media_->StartRun(request, port_, viewer);
    auto input_exit = platform::NamedEvent::Create(kInputExitEventName);
    if (!input_exit) {
      DH_LOGC(LOG_ERROR, "open InputExitEvent fail: %d", input_exit.error());
      return 0;
    }
    while (input_exit->Wait(kSessionWakeMs) == platform::NamedEvent::WaitResult::kTimeout) {
      if (!media_->running()) break;
    }
    return 0;
  }

  // Take the viewer's three connections, start the companions, take
  // theirs, then relay until one side ends.
  if (ControlSocketInit(viewer) != 0) {
    media_->Stop();
    return 0;
  }
  media_->StartRun(request, local_base_port_, viewer);
  if (LocalSocketInit() != 0) {
    session_sockets_.Close(SessionSockets::kViewer);
    media_->Stop();
    return 0;
  }
  TranferData();
  media_->Stop();
  return 0;
}

Socket ControlManager::CreateSocket(int port, bool loopback) {
  if (port < 1 || port > 65535) {
    DH_LOGC(LOG_ERROR, "socket bind %d err %d", port, EINVAL);
    return Socket();
  }
  auto listener = Socket::Listen(loopback ? local_address_ : "0.0.0.0", static_cast<uint16_t>(port), 5);
  if (!listener) {
    DH_LOGC(LOG_ERROR, "socket bind %d err %d", port, listener.error());
    return Socket();
  }
  return std::move(*listener);
}

void ControlManager::OpenViewerListeners() {
  viewer_video_listener_ = CreateSocket(port_ + 1, false);
  viewer_audio_listener_ = CreateSocket(port_ + 2, false);
}

void ControlManager::CloseViewerListeners() {
  viewer_video_listener_.Close();
  viewer_audio_listener_.Close();
}

int ControlManager::ControlSocketInit(const std::string& viewer_address) {
  // The listeners on Port+1 and Port+2 were opened before the AuthReply was
  // sent (OpenViewerListeners); only the viewer that authenticated may take
  // the connections. On the viewer's side there is no run of this session
  // yet: the last session's run may still be ending, which is no reason to
  // turn this viewer away.
  SessionSockets::AcceptRule rule;
  rule.control_label = "video ctrl";
  rule.deadline_ms = platform::MonotonicMs() + kSessionAcceptTimeoutMs;
  rule.wake_ms = kSessionWakeMs;
  rule.cancelled = [this] { return stop_.load(); };
  rule.admit = [&viewer_address](const Socket&, const sockaddr_in& peer) {
    const std::string from = DottedAddress(peer);
    if (from == viewer_address) return true;
    DH_LOGF("ControlManager::AcceptSessionConnection", LOG_WARNING, "refuse session connection from %s",
            from.c_str());
    return false;
  };
  return session_sockets_.Accept(SessionSockets::kViewer, std::move(viewer_video_listener_),
                                 std::move(viewer_audio_listener_), rule);
}

int ControlManager::LocalSocketInit() {
  // vidpump connects its control link first, then its video link; the
  // companions' connections stop being waited for once their run is over
  // or asked to stop.
  SessionSockets::AcceptRule rule;
  rule.control_label = "control";
  rule.deadline_ms = platform::MonotonicMs() + kSessionAcceptTimeoutMs;
  rule.wake_ms = kSessionWakeMs;
  rule.cancelled = [this] { return stop_ || media_->stop_requested() || !media_->running(); };
  rule.admit = [this](const Socket&, const sockaddr_in& peer) {
    const std::string from = DottedAddress(peer);
    if (from == local_address_) return true;
    DH_LOGF("ControlManager::AcceptSessionConnection", LOG_WARNING, "refuse session connection from %s",
            from.c_str());
    return false;
  };
  return session_sockets_.Accept(SessionSockets::kLocal, CreateSocket(local_base_port_, true),
                                 CreateSocket(local_base_port_ + 1, true), rule);
}

void ControlManager::TranferData() {
  using S = SessionSockets;
  // One buffer for every direction.
  uint8_t buffer[kRelayBufferSize];
  // Each direction in the relay's order, with its message when it closes.
  // Nothing is relayed from the viewer's audio and the companions' control
  // connections; anything that arrives there is dropped, and their close
  // ends the session instead of waking the wait for ever.
  struct Direction {
    S::Role from, to;
    const char* closed;
  };
  static constexpr Direction kDirections[] = {
      {S::kViewerCtrl, S::kLocalCtrl, "server::recv client m_VideoCtrl error"},
      {S::kViewerData, S::kLocalData, "server::recv client m_VideoData error"},
      {S::kLocalData, S::kViewerData, "server::recv local video data error"},
      {S::kLocalAudio, S::kViewerAudio, "server::recv local audio data error"},
      {S::kViewerAudio, S::kCount, "server::recv client m_Audio closed"},
      {S::kLocalCtrl, S::kCount, "server::recv local control closed"},
  };

  // While the companions run: wait (waking now and then to look at the stop
  // requests), then serve each readable direction once.
  bool open = true;
  while (open && media_->running()) {
    bool readable[S::kCount];
    auto ready = session_sockets_.WaitReadable(readable, kSessionWakeMs);
    if (!ready) {
      DH_LOGC(LOG_ERROR, "server::run select error %s", std::strerror(ready.error()));
      break;
    }
    if (media_->stop_requested() || stop_) break;
    for (const Direction& d : kDirections) {
      if (!open || !readable[d.from]) continue;
      if (!session_sockets_.Relay(d.from, d.to, buffer, sizeof buffer)) {
        DH_LOGC(LOG_ERROR, "%s", d.closed);
        open = false;
      }
    }
  }
  // Close both sides' connections.
  session_sockets_.Close(SessionSockets::kViewer);
  session_sockets_.Close(SessionSockets::kLocal);
}

}  // namespace cv::deskhost
