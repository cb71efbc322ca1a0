#pragma once
// CVR_SoundChannel: turns the CELT frames the Proxy reads from audpump into
// RTP for the peer without an RTP stack of its own. oRTP builds the packets
// and sends them over loopback UDP to 127.0.0.1:3000, where the channel's
// RtpSenderReceiver thread takes each datagram and hands it unchanged to the
// channel layer, which sends it on the session's "rtp" transport channel.
// The UDP ports 2000/2001 and 3000/3001 are fixed, so only one sound channel
// may exist at a time in the process.
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/media_channel.h"

struct _RtpSession;
struct _SessionSet;

namespace cricket {

// Fixed ports of the RTP loopback.
inline constexpr int kRtpForwardPort = 3000;
inline constexpr int kRtpReceivePort = 2000;
inline constexpr size_t kMaxRtpPacket = 2048;

// oRTP's start-up, once per process; the scheduler only when asked for
// (it only serves channels with loopback off).
void InitOrtp(bool start_scheduler);
bool OrtpSchedulerRunning();
// oRTP's shutdown when its scheduler runs.
void ShutdownOrtp();

// Where the media engine keeps its current sound channel. The channel clears
// it, under the lock, before it goes away.
struct SoundChannelSlot {
  std::mutex lock;
  SoundMediaChannel* current = nullptr;
};

class CVR_SoundChannel;

// Receives on localhost:3000 on a thread of its own and hands each datagram
// of the channel's send session to the channel's network interface. Any
// local user may send to the port: datagrams from elsewhere are dropped.
class RtpSenderReceiver : public talk_base::Thread, public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  explicit RtpSenderReceiver(CVR_SoundChannel* channel);
  ~RtpSenderReceiver() override;
  void OnMessage(talk_base::Message*) override {}
  // Whether the socket holds localhost:3000 (false when another owns it).
  bool bound() const { return fd_ >= 0; }
  // The only sender taken: the send session's socket on 127.0.0.1:`port`
  // (none before this is called).
  void SetSender(uint16_t port) { sender_port_ = port; }

 private:
  static gboolean OnReadEvent(gint fd, GIOCondition condition, gpointer self);
  void OnReadPacket();

  CVR_SoundChannel* channel_;
  std::atomic<uint16_t> sender_port_{0};
  int fd_ = -1;
  GSource* source_ = nullptr;
};

class CVR_SoundChannel : public SoundMediaChannel {
 public:
  // Claims the fixed ports: nullptr while another sound channel exists.
  static std::unique_ptr<CVR_SoundChannel> Create(bool loopback);
  ~CVR_SoundChannel() override;

  void OnPacketReceived(const void* data, size_t len) override;
  void OnRtcpReceived(const void*, size_t) override {}
  void SetSendSsrc(uint32_t) override {}
  bool SetRtcpCName(const std::string&) override { return true; }
  bool Mute(bool) override { return false; }
  bool SetMaxSendBandwidth(int) override { return true; }
  bool SetOptions(int) override { return true; }
  void SetDataCallback(CallBack* callback) override { data_callback_ = callback; }
  bool SetPlayout(bool) override { return true; }
  bool SetSend(int flags) override {
    sending_ = (flags == SEND_MICROPHONE);
    return true;
  }
  bool AddStream(uint32_t) override { return true; }
  bool RemoveStream(uint32_t) override { return true; }
  bool GetActiveStreams(std::vector<AudioInfo::StreamLevel>*) override { return true; }
  int GetOutputLevel() override { return 0; }
  bool GetStats(MediaInfo*) override { return true; }
  void SetStateCallback(CallBack* callback) override { state_callback_ = callback; }
  int ReadRtp(uint8_t* buffer, int capacity) override;
  void SendRtp(const uint8_t* data, int len, bool advance) override;

  void DeliverData(const void* data, size_t len);
  // The engine's slot that this channel clears when it goes away.
  void SetSlot(std::shared_ptr<SoundChannelSlot> slot) { slot_ = std::move(slot); }

  bool sending() const { return sending_; }
  uint32_t send_timestamp() const { return send_ts_; }

 private:
  explicit CVR_SoundChannel(bool loopback);

  struct RtpReceiveSession {
    std::atomic<bool> stop{false};
    uint32_t recv_ts = 0;
    _SessionSet* set = nullptr;
    _RtpSession* session = nullptr;
    std::mutex lock;
  };
  void OpenReceiveSession();
  void CloseReceiveSession();

  RtpReceiveSession recv_;
  _RtpSession* send_session_ = nullptr;
  std::unique_ptr<RtpSenderReceiver> forwarder_;
  int forward_fd_ = -1;  // the forwarding socket, loopback off only
  std::atomic<bool> sending_{false};
  const bool loopback_;
  uint32_t send_ts_ = 0;
  CallBack* data_callback_ = nullptr;
  CallBack* state_callback_ = nullptr;
  std::shared_ptr<SoundChannelSlot> slot_;
};

}  // namespace cricket
