#include "netbridge/session/cvr/sound_channel.h"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ortp/ortp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "netbridge/base/logging.h"

namespace cricket {

namespace {

std::mutex& OrtpLock() {
  static std::mutex lock;
  return lock;
}
bool g_ortp_initialized = false;
std::atomic<bool> g_scheduler_running{false};

// Set while a sound channel holds the fixed ports.
std::atomic<bool> g_ports_taken{false};

constexpr uint8_t kComfortNoisePayloadType = 13;
constexpr uint32_t kTimestampStep = 50;

// "localhost" resolved to an IPv4 address with `port`.
sockaddr_in LocalhostAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) == 0 && found) {
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  return addr;
}

}  // namespace

void InitOrtp(bool start_scheduler) {
  std::lock_guard<std::mutex> lock(OrtpLock());
  if (!g_ortp_initialized) {
    ortp_init();
    g_ortp_initialized = true;
  }
  if (start_scheduler && !g_scheduler_running) {
    ortp_scheduler_init();
    g_scheduler_running = true;
  }
}

bool OrtpSchedulerRunning() { return g_scheduler_running; }

void ShutdownOrtp() {
  std::lock_guard<std::mutex> lock(OrtpLock());
  if (!g_scheduler_running) return;
  ortp_exit();
  g_scheduler_running = false;
  g_ortp_initialized = false;
}

// ---- RtpSenderReceiver ----

RtpSenderReceiver::RtpSenderReceiver(CVR_SoundChannel* channel) : channel_(channel) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0) {
    const sockaddr_in addr = LocalhostAddress(kRtpForwardPort);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      LOG(LS_ERROR) << "RTP forwarder cannot bind port " << kRtpForwardPort << ": " << strerror(errno)
                    << "; no sound is sent";
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ >= 0) {
    source_ = g_unix_fd_source_new(fd_, G_IO_IN);
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnReadEvent)), this,
                          nullptr);
    g_source_attach(source_, context());
  }
  Start();
}

RtpSenderReceiver::~RtpSenderReceiver() {
  Stop();
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (fd_ >= 0) close(fd_);
}

gboolean RtpSenderReceiver::OnReadEvent(gint, GIOCondition, gpointer self) {
  static_cast<RtpSenderReceiver*>(self)->OnReadPacket();
  return G_SOURCE_CONTINUE;
}

void RtpSenderReceiver::OnReadPacket() {
  char buffer[kMaxRtpPacket];
  sockaddr_in from{};
  socklen_t from_size = sizeof(from);
  // MSG_TRUNC answers the datagram's real size, so one that does not fit is seen and dropped.
  const ssize_t got =
      recvfrom(fd_, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (got < 1 || static_cast<size_t>(got) > sizeof(buffer)) return;
  // Only our own send session's packets: another local user's would reach the peer as our sound.
  const uint16_t sender = sender_port_;
  if (sender == 0 || from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
      ntohs(from.sin_port) != sender)
    return;
  if (MediaChannel::NetworkInterface* iface = channel_->network_interface()) {
    iface->SendPacket(buffer, static_cast<size_t>(got));
  }
}

// ---- CVR_SoundChannel ----

std::unique_ptr<CVR_SoundChannel> CVR_SoundChannel::Create(bool loopback) {
  bool expected = false;
  if (!g_ports_taken.compare_exchange_strong(expected, true)) return nullptr;
  return std::unique_ptr<CVR_SoundChannel>(new CVR_SoundChannel(loopback));
}

CVR_SoundChannel::CVR_SoundChannel(bool loopback) : loopback_(loopback) {
  // 1. The receive session on port 2000.
  OpenReceiveSession();
  // 2. Not sending; send time stamp 0; no callbacks (the field initialisers).
  if (loopback_) {
    // 3. The forwarder on port 3000, then the send session connected to it.
    forwarder_ = std::make_unique<RtpSenderReceiver>(this);
    // Only to a port of our own: held by someone else, the frames would go to
    // whoever holds it, and once it is let go the refused connected send
    // crashes oRTP's error report. Without the send session nothing is sent.
    if (forwarder_->bound()) {
      send_session_ = rtp_session_new(RTP_SESSION_SENDONLY);
      // A port of its own that nobody may share, so the forwarder can tell
      // our packets from anybody else's by their source.
      rtp_session_set_reuseaddr(send_session_, FALSE);
      rtp_session_set_local_addr(send_session_, "127.0.0.1", -1, -1);
      // Its sender reports would go to 3001, which nothing of ours holds.
      rtp_session_enable_rtcp(send_session_, FALSE);
      rtp_session_set_connected_mode(send_session_, TRUE);
      rtp_session_set_remote_addr(send_session_, "127.0.0.1", kRtpForwardPort);
      rtp_session_set_payload_type(send_session_, 0);
      const int port = rtp_session_get_local_port(send_session_);
      if (port > 0) {
        forwarder_->SetSender(static_cast<uint16_t>(port));
      } else {
        LOG(LS_ERROR) << "RTP send session has no local port; no sound is sent";
      }
    }
  } else {
    // 4. The forwarding socket.
    forward_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
}

void CVR_SoundChannel::OpenReceiveSession() {
  recv_.session = rtp_session_new(RTP_SESSION_RECVONLY);
  // oRTP refuses while its scheduler does not run (loopback on) and logs why.
  rtp_session_set_scheduling_mode(recv_.session, 1);
  rtp_session_set_blocking_mode(recv_.session, 0);
  rtp_session_set_local_addr(recv_.session, "0.0.0.0", kRtpReceivePort, kRtpReceivePort + 1);
  rtp_session_set_payload_type(recv_.session, 0);
  rtp_session_enable_adaptive_jitter_compensation(recv_.session, TRUE);
  rtp_session_set_recv_buf_size(recv_.session, static_cast<int>(kMaxRtpPacket));
  recv_.set = session_set_new();
  recv_.recv_ts = 0;
}

CVR_SoundChannel::~CVR_SoundChannel() {
  // The engine hands this channel out no longer; a send still running through
  // a handle finishes first.
  if (slot_) {
    std::lock_guard<std::mutex> lock(slot_->lock);
    if (slot_->current == this) slot_->current = nullptr;
  }
  // 1. Tell the Proxy the channel is gone.
  if (state_callback_) {
    const int32_t state = 0;
    state_callback_->Invoke(&state, sizeof(state));
  }
  // 2. Stop the forwarder.
  forwarder_.reset();
  // 3. The send session.
  if (send_session_) rtp_session_destroy(send_session_);
  // 4. The forwarding socket.
  if (forward_fd_ >= 0) close(forward_fd_);
  // 5. The receive session.
  CloseReceiveSession();
  g_ports_taken = false;
}

void CVR_SoundChannel::CloseReceiveSession() {
  recv_.stop = true;
  std::lock_guard<std::mutex> lock(recv_.lock);
  rtp_session_destroy(recv_.session);
  recv_.session = nullptr;
  session_set_destroy(recv_.set);
  recv_.set = nullptr;
}

void CVR_SoundChannel::SendRtp(const uint8_t* data, int len, bool advance) {
  if (!send_session_ || !sending_ || len < 0) return;
  rtp_session_send_with_ts(send_session_, data, len, send_ts_);
  if (advance) send_ts_ += kTimestampStep;
}

void CVR_SoundChannel::OnPacketReceived(const void* data, size_t len) {
  // 1. At most one packet's worth.
  uint8_t buffer[kMaxRtpPacket];
  len = std::min(len, sizeof(buffer));
  memcpy(buffer, data, len);
  // 2. Comfort noise is dropped.
  const uint8_t payload_type = len >= 2 ? (buffer[1] & 0x7F) : 0;
  if (payload_type == kComfortNoisePayloadType) return;
  // 3. On to the receive session; with loopback on there is no socket for it.
  if (forward_fd_ < 0) return;
  const sockaddr_in addr = LocalhostAddress(kRtpReceivePort);
  sendto(forward_fd_, buffer, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
}

int CVR_SoundChannel::ReadRtp(uint8_t* buffer, int capacity) {
  // The wait needs oRTP's scheduler; without it nothing would ever wake us.
  if (!OrtpSchedulerRunning()) {
    LOG(LS_WARNING) << "ReadRtp: no RTP scheduler runs, nothing can be read";
    return -1;
  }
  for (;;) {
    std::lock_guard<std::mutex> lock(recv_.lock);
    if (recv_.stop || !recv_.session) return -1;
    session_set_set(recv_.set, recv_.session);
    timeval wait{0, 100 * 1000};  // bounded, so a stop is seen
    if (session_set_timedselect(recv_.set, nullptr, nullptr, &wait) > 0 &&
        session_set_is_set(recv_.set, recv_.session)) {
      recv_.recv_ts += kTimestampStep;
      int more = 0;
      const int got = rtp_session_recv_with_ts(recv_.session, buffer, capacity, recv_.recv_ts, &more);
      if (got > 0) return got;
    }
  }
}

void CVR_SoundChannel::DeliverData(const void* data, size_t len) {
  if (data_callback_) data_callback_->Invoke(data, len);
}

}  // namespace cricket
