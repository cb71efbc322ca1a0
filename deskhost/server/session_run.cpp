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
#include "platform/socket_owner.h"

namespace cv::deskhost {

using platform::Socket;

namespace {
constexpr size_t kRelayBufferSize = 32 * 1024;
// The records of the accepts name the step they belong to.
constexpr const char* kAcceptName = "ControlManager::AcceptSessionConnection";
}  // namespace

bool ControlManager::StartInputOnlyRun(AuthRequest& request, Socket& s) {
  return media_->StartRun(request, port_, 0, PeerDotted(s), std::move(viewer_input_listener_));
}

int ControlManager::ORLODoRun(AuthRequest& request, Socket& s) {
  input_only_ = (request.mandatory_features & FEATURE_ORLC_MODE) != 0;
  const std::string viewer = PeerDotted(s);

  if (input_only_) {
    // The viewer talks to ctrlagent directly, on the listener opened before
    // it was accepted, which ctrlagent said it held before the verdict
    // (StartInputOnlyRun); wait for the session's end. The run signals the
    // event when it ends; looking at its state as well keeps a signal taken
    // by another waiter from leaving us here for ever.
    auto input_exit = platform::NamedEvent::Create(kInputExitEventName);
    if (!input_exit) {
      DH_LOGC(LOG_ERROR, "open InputExitEvent fail: %d", input_exit.error());
      return 0;
    }
    while (input_exit->Wait(kSessionWakeMs) == platform::NamedEvent::WaitResult::kTimeout) {
      if (!media_->running()) break;
      // The server's stop ends the run itself, and one that came before the
      // run started was dealt with before the verdict (ORLODoAuth): this
      // only makes sure.
      if (stop_) {
        media_->Stop();
        break;
      }
    }
    return 0;
  }

  // Take the viewer's three connections.
  if (ControlSocketInit(viewer) != 0) {
    media_->Stop();
    return 0;
  }
  // Listen for the companions, start them with the ports listened on, and
  // take their three connections.
  Socket video_listener = CreateLocalListener(local_base_port_);
  Socket audio_listener = CreateLocalListener(local_base_port_ + 1);
  media_->StartRun(request, video_listener.LocalPort(), audio_listener.LocalPort(), viewer);
  if (LocalSocketInit(std::move(video_listener), std::move(audio_listener)) != 0) {
    session_sockets_.Close(SessionSockets::kViewer);
    media_->Stop();
    return 0;
  }
  // Relay until one side ends, then end the companions.
  TranferData();
  media_->Stop();
  return 0;
}

platform::Result<Socket> ControlManager::CreateSocket(int port, bool loopback) {
  if (port < 1 || port > 65535) {
    DH_LOGC(LOG_ERROR, "socket bind %d err %d", port, EINVAL);
    return platform::Result<Socket>::Error(EINVAL);
  }
  auto listener = Socket::Listen(loopback ? local_address_ : "0.0.0.0", static_cast<uint16_t>(port), 5);
  if (!listener) DH_LOGC(LOG_ERROR, "socket bind %d err %d", port, listener.error());
  return listener;
}

int ControlManager::OpenSessionListeners(bool input_only) {
  if (input_only) {
    auto input = CreateSocket(port_ + 3, false);
    if (!input) return input.error();
    viewer_input_listener_ = std::move(*input);
    return 0;
  }
  auto video = CreateSocket(port_ + 1, false);
  if (!video) return video.error();
  auto audio = CreateSocket(port_ + 2, false);
  if (!audio) return audio.error();
  viewer_video_listener_ = std::move(*video);
  viewer_audio_listener_ = std::move(*audio);
  return 0;
}

void ControlManager::CloseSessionListeners() {
  viewer_video_listener_.Close();
  viewer_audio_listener_.Close();
  viewer_input_listener_.Close();
}

Socket ControlManager::CreateLocalListener(int port) {
  // Another local user may hold the companions' fixed port; sessions then
  // go on a free one, which the companions are told with -p.
  auto listener = CreateSocket(port, true);
  if (listener) return std::move(*listener);
  auto free_port = Socket::Listen(local_address_, 0, 5);
  if (!free_port) {
    DH_LOGC(LOG_ERROR, "socket bind %d err %d", 0, free_port.error());
    return Socket();
  }
  DH_LOGC(LOG_WARNING, "port %d is taken, companions use port %u", port, free_port->LocalPort());
  return std::move(*free_port);
}

SessionSockets::AcceptRule ControlManager::SessionAcceptRule(const char* control_label) const {
  SessionSockets::AcceptRule rule;
  rule.control_label = control_label;
  rule.deadline_ms = platform::MonotonicMs() + kSessionAcceptTimeoutMs;
  rule.wake_ms = kSessionWakeMs;
  return rule;
}

int ControlManager::ControlSocketInit(const std::string& viewer_address) {
  // The listeners on Port+1 and Port+2 were opened before the AuthReply was
  // sent (OpenSessionListeners); only the viewer that authenticated may take
  // the connections. There is no run of this session yet: the last
  // session's run may still be ending, which is no reason to turn this
  // viewer away.
  SessionSockets::AcceptRule rule = SessionAcceptRule("video ctrl");
  rule.cancelled = [this] { return stop_.load(); };
  // A viewer on a loopback address (every viewer through netbridge) shares
  // that address with every local user: its links are taken only from
  // sockets of this user.
  int refused = 0;
  rule.admit = [&viewer_address, &refused](const Socket& s, const sockaddr_in& peer) {
    const std::string from = DottedAddress(peer);
    int uid = -1;
    if (from == viewer_address &&
        (!platform::IsLoopbackAddress(peer.sin_addr.s_addr) || platform::MadeByOwnUser(s, &uid))) {
      return true;
    }
    // One line for the first; a flood of them must not fill the log.
    if (refused++ == 0) {
      DH_LOGF(kAcceptName, LOG_WARNING, "refuse session connection from %s (user %d)", from.c_str(), uid);
    }
    return false;
  };
  const int result = session_sockets_.Accept(SessionSockets::kViewer, std::move(viewer_video_listener_),
                                             std::move(viewer_audio_listener_), rule);
  if (refused > 1) DH_LOGC(LOG_WARNING, "refused %d session connections that the viewer did not make", refused);
  return result;
}

int ControlManager::LocalSocketInit(Socket video_listener, Socket audio_listener) {
  // vidpump connects its control link first, then its video link. Any local
  // user can connect to a loopback port: a link is taken only from a socket
  // that one of this run's companions holds. The links stop being waited
  // for once the run is over or asked to stop.
  SessionSockets::AcceptRule rule = SessionAcceptRule("control");
  rule.cancelled = [this] { return stop_ || media_->stop_requested() || !media_->running(); };
  int refused = 0;
  rule.admit = [this, &refused](const Socket& s, const sockaddr_in& peer) {
    auto owner = platform::ConnectingPeerOwner(s);
    if (owner && media_->CompanionHoldsSocket(owner->inode)) return true;
    // One line for the first; a flood of them must not fill the log.
    if (refused++ == 0) {
      DH_LOGF(kAcceptName, LOG_WARNING, "refuse companion connection from %s:%u (user %d): not a companion's",
              DottedAddress(peer).c_str(), ntohs(peer.sin_port), owner ? static_cast<int>(owner->uid) : -1);
    }
    return false;
  };
  const int result =
      session_sockets_.Accept(SessionSockets::kLocal, std::move(video_listener), std::move(audio_listener), rule);
  if (refused > 1) DH_LOGC(LOG_WARNING, "refused %d connections that no companion made", refused);
  return result;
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
