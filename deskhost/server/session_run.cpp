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
#include "platform/socket_options.h"

namespace cv::deskhost {

using platform::Socket;

namespace {

constexpr size_t kRelayBufferSize = 32 * 1024;
constexpr int kSessionSendBuffer = 65536;
// A viewer that vanishes without closing is noticed within about 15 s.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveCount = 3;
constexpr int kUnackedTimeoutMs = 15000;

std::string Dotted(const sockaddr_in& a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string PeerDotted(const Socket& s) {
  auto peer = s.PeerAddress();
  return peer ? Dotted(*peer) : std::string();
}

}  // namespace

int SetSessionSocketOptions(Socket& s) {
  s.SetNoDelay(true);
  return platform::SetSendBufferSize(s, kSessionSendBuffer).error;
}

int ControlManager::ORLODoRun(AuthRequest& request, Socket& s) {
  // 1.
  input_only_ = (request.mandatory_features & FEATURE_ORLC_MODE) != 0;
  const std::string viewer = PeerDotted(s);

  if (input_only_) {
    // 2. The viewer talks to ctrlagent directly; wait for the session's end.
    media_->StartRun(request, port_, viewer);
    auto input_exit = platform::NamedEvent::Create(kInputExitEventName);
    if (!input_exit) {
      DH_LOGC(LOG_ERROR, "open InputExitEvent fail: %d", input_exit.error());
      return 0;
    }
    // The run signals the event when it ends; looking at its state as well
    // keeps a signal taken by another waiter from leaving us here for ever.
    while (input_exit->Wait(kSessionWakeMs) == platform::NamedEvent::WaitResult::kTimeout) {
      if (!media_->running()) break;
    }
    return 0;
  }

  // 3.
  if (ControlSocketInit(viewer) != 0) {
    media_->Stop();
    return 0;
  }
  // 4.
  media_->StartRun(request, local_base_port_, viewer);
  // 5.
  if (LocalSocketInit() != 0) {
    CloseClientSockets();
    media_->Stop();
    return 0;
  }
  // 6.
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

int ControlManager::AcceptSessionConnection(Socket& listener, const std::string& address,
                                            uint64_t deadline_ms, bool companions, Socket& out) {
  for (;;) {
    if (stop_) return ECANCELED;
    // The companions' connections will never come once their run is over or
    // asked to stop. On the viewer's side there is no run of this session
    // yet: the last session's run may still be ending, which is no reason
    // to turn this viewer away.
    if (companions && (media_->stop_requested() || !media_->running())) return ECANCELED;
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline_ms) return platform::kWsaTimedOut;
    const int slice = static_cast<int>(std::min<uint64_t>(deadline_ms - now, kSessionWakeMs));
    auto ready = listener.WaitReadable(slice);
    if (!ready) return platform::ToWsaError(ready.error());
    if (!*ready) continue;
    sockaddr_in peer{};
    auto accepted = listener.Accept(&peer);
    if (!accepted) return platform::ToWsaError(accepted.error());
    const std::string from = Dotted(peer);
    // Only the viewer that authenticated may take the session's connections.
    if (from != address) {
      DH_LOGC(LOG_WARNING, "refuse session connection from %s", from.c_str());
      accepted->Shutdown();
      continue;
    }
    out = std::move(*accepted);
    return 0;
  }
}

void ControlManager::StoreSessionSocket(Socket& slot, Socket s) {
  std::lock_guard<std::mutex> lock(session_sockets_lock_);
  slot = std::move(s);
}

int ControlManager::AcceptSessionSockets(Socket video_listener, Socket audio_listener, bool loopback,
                                         const std::string& address, const char* control_label,
                                         Socket* const slots[3]) {
  // 1.
  if (!video_listener.valid() || !audio_listener.valid()) return EADDRINUSE;

  // 2. The first connection to the video port is always the control one.
  const uint64_t deadline = platform::MonotonicMs() + kSessionAcceptTimeoutMs;
  Socket ctrl, data, audio;
  int result = AcceptSessionConnection(video_listener, address, deadline, loopback, ctrl);
  if (result != 0) {
    DH_LOGC(LOG_ERROR, "accept %s err %d", control_label, result);
  } else if ((result = AcceptSessionConnection(video_listener, address, deadline, loopback, data)) != 0) {
    DH_LOGC(LOG_ERROR, "accept video data err %d", result);
  } else if ((result = AcceptSessionConnection(audio_listener, address, deadline, loopback, audio)) != 0) {
    DH_LOGC(LOG_ERROR, "accept audio data err %d", result);
  } else {
    // 3.
    if (int err = SetSessionSocketOptions(data)) DH_LOGC(LOG_WARNING, "set video data socket opt err %d", err);
    if (int err = SetSessionSocketOptions(audio)) DH_LOGC(LOG_WARNING, "set audio data socket opt err %d", err);
    if (!loopback) {
      for (Socket* v : {&ctrl, &data, &audio}) {
        platform::SetDeadPeerDetection(*v, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount,
                                       kUnackedTimeoutMs);
      }
    }
  }
  // 4. On failure the sockets accepted so far close with their objects; the
  // listeners close on return.
  if (result == 0) {
    StoreSessionSocket(*slots[0], std::move(ctrl));
    StoreSessionSocket(*slots[1], std::move(data));
    StoreSessionSocket(*slots[2], std::move(audio));
  }
  return result;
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
  // 1. The listeners on Port+1 and Port+2 were opened before the AuthReply
  // was sent (OpenViewerListeners); a failure to open them shows here.
  Socket* const slots[3] = {&viewer_video_ctrl_, &viewer_video_data_, &viewer_audio_};
  return AcceptSessionSockets(std::move(viewer_video_listener_), std::move(viewer_audio_listener_), false,
                              viewer_address, "video ctrl", slots);
}

int ControlManager::LocalSocketInit() {
  // vidpump connects its control link first, then its video link; the
  // companions' connections stop being waited for once their run is over.
  Socket* const slots[3] = {&local_ctrl_, &local_video_data_, &local_audio_};
  return AcceptSessionSockets(CreateSocket(local_base_port_, true), CreateSocket(local_base_port_ + 1, true),
                              true, local_address_, "control", slots);
}

void ControlManager::TranferData() {
  // One buffer for every direction.
  uint8_t buffer[kRelayBufferSize];
  enum { kViewerCtrl, kViewerData, kViewerAudio, kLocalCtrl, kLocalData, kLocalAudio, kCount };
  Socket* const sockets[kCount] = {&viewer_video_ctrl_, &viewer_video_data_, &viewer_audio_,
                                   &local_ctrl_,        &local_video_data_,  &local_audio_};

  // Reads once from `from`; false when the connection closed or failed.
  auto pass = [&](Socket& from, Socket* to) {
    auto n = from.RecvSome(buffer, sizeof buffer);
    if (!n || *n == 0) return false;
    if (to) SendAll(*to, buffer, static_cast<int>(*n));
    return true;
  };

  // 1.
  while (media_->running()) {
    // 2. The wait wakes now and then to look at the stop request.
    bool readable[kCount];
    auto ready = platform::WaitReadableAny(sockets, readable, kCount, kSessionWakeMs);
    if (!ready) {
      DH_LOGC(LOG_ERROR, "server::run select error %s", std::strerror(ready.error()));
      break;
    }
    if (media_->stop_requested() || stop_) break;
    if (*ready == 0) continue;
    // 3.
    if (readable[kViewerCtrl] && !pass(viewer_video_ctrl_, &local_ctrl_)) {
      DH_LOGC(LOG_ERROR, "server::recv client m_VideoCtrl error");
      break;
    }
    // 4.
    if (readable[kViewerData] && !pass(viewer_video_data_, &local_video_data_)) {
      DH_LOGC(LOG_ERROR, "server::recv client m_VideoData error");
      break;
    }
    // 5.
    if (readable[kLocalData] && !pass(local_video_data_, &viewer_video_data_)) {
      DH_LOGC(LOG_ERROR, "server::recv local video data error");
      break;
    }
    // 6.
    if (readable[kLocalAudio] && !pass(local_audio_, &viewer_audio_)) {
      DH_LOGC(LOG_ERROR, "server::recv local audio data error");
      break;
    }
    // Nothing is relayed from these two; anything that arrives is dropped,
    // and their close ends the session instead of waking the wait for ever.
    if (readable[kViewerAudio] && !pass(viewer_audio_, nullptr)) {
      DH_LOGC(LOG_ERROR, "server::recv client m_Audio closed");
      break;
    }
    if (readable[kLocalCtrl] && !pass(local_ctrl_, nullptr)) {
      DH_LOGC(LOG_ERROR, "server::recv local control closed");
      break;
    }
  }
  // 7.
  CloseClientSockets();
  CloseLocalSockets();
}

void ControlManager::CloseClientSockets() {
  std::lock_guard<std::mutex> lock(session_sockets_lock_);
  for (Socket* s : {&viewer_video_ctrl_, &viewer_video_data_, &viewer_audio_}) {
    s->Shutdown();
    s->Close();
  }
}

void ControlManager::CloseLocalSockets() {
  std::lock_guard<std::mutex> lock(session_sockets_lock_);
  for (Socket* s : {&local_ctrl_, &local_video_data_, &local_audio_}) {
    s->Shutdown();
    s->Close();
  }
}

void ControlManager::ShutdownSessionSockets() {
  std::lock_guard<std::mutex> lock(session_sockets_lock_);
  for (Socket* s : {&viewer_video_ctrl_, &viewer_video_data_, &viewer_audio_, &local_ctrl_,
                    &local_video_data_, &local_audio_}) {
    s->Shutdown();
  }
}

}  // namespace cv::deskhost
