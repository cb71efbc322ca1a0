#pragma once
// The Proxy: netbridge's bridge between one peer and deskhost. To deskhost it
// looks like a viewer on this PC: it authenticates on the control port with
// the peer's own AuthRequest, then opens the video-control, video-data and
// audio links and relays them to the peer's contents. It also turns the call
// client's session events into STATUS records on deskhost's pipe.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/wire_netbridge.h"
#include "netbridge/bridge/pipe_client.h"
#include "netbridge/session/cvr/callback.h"
#include "platform/socket.h"

namespace cv::netbridge {

class CVR_DeskShare;

// Session events raised by the call client.
enum SessionEvent : int {
  kEventConnecting = 1,
  kEventLoggingIn = 2,
  kEventLoggedIn = 3,
  kEventLoggedOut = 4,
  kEventPeerLeft = 5,
  kEventInitiateSent = 101,
  kEventIncomingAccepted = 102,
  kEventAcceptReceived = 104,
  kEventRejectReceived = 108,
  kEventTerminateReceived = 111,
  kEventInProgress = 112,
};

// The reason code netbridge adds to the engine's: the XMPP socket broke.
inline constexpr int32_t kNetworkBrokenCode = 14;
inline constexpr const char* kNetworkBrokenText = "The network has been broken down!";

class ProxyBase {
 public:
  virtual ~ProxyBase() = default;
  virtual void OnSessionEvent(int code, int value, const char* text, size_t length) = 0;
  virtual void OnControlData(int kind, const uint8_t* data, size_t length) = 0;
  virtual void OnChannelState(int kind, int state) = 0;
  virtual void OnNetworkBroken(int error) = 0;
};

// What the Proxy needs of the peer's side: the call client, its media
// session client and the channels the media engine holds. Called from the
// Proxy's own threads.
class ProxyPeer {
 public:
  virtual ~ProxyPeer() = default;
  // CVR_CallClient::SendData (0, ...): bytes out on the "control" content.
  // False when there is no call client (the bytes are dropped).
  virtual bool SendControlData(std::vector<uint8_t> data) = 0;

  enum class VideoResult { kSent, kDropped, kNoCallClient };
  // One RVideoFrameHeader and its frame for the "rvideo" data channel,
  // which takes the buffer over. kDropped without a media session client.
  virtual VideoResult SendVideoFrame(std::vector<uint8_t> frame) = 0;

  // CVR_SoundChannel::SendRtp (bytes, length, 1) on the current sound
  // channel; dropped when there is none.
  virtual void SendAudioPacket(const uint8_t* data, size_t length) = 0;

  // MSG_HANGUP to the CmdConsole, when the call client and the main thread
  // exist: ends the current call.
  virtual void Hangup() = 0;
};

// One link's socket, shared by the threads that use it. Close() shuts the
// connection down at once, which wakes a thread blocked on it, but the
// descriptor stays open until its last user lets go: no thread ever sends
// on a number the system has meanwhile given to another connection.
class LinkSocket {
 public:
  std::shared_ptr<platform::Socket> Get() const;
  void Set(std::shared_ptr<platform::Socket> socket);
  void Close();
  bool is_set() const { return static_cast<bool>(Get()); }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<platform::Socket> socket_;
};

// Registered on the "control" data channel: the peer's bytes.
class ControlData_CallBack : public cricket::CallBack {
 public:
  explicit ControlData_CallBack(ProxyBase* proxy) : proxy_(proxy) {}
  void Invoke(const void* data, size_t length) override;

 private:
  ProxyBase* proxy_;
};

// Registered on the sound channel: its state as one i32.
class AudioChannelState_CallBack : public cricket::CallBack {
 public:
  explicit AudioChannelState_CallBack(ProxyBase* proxy) : proxy_(proxy) {}
  void Invoke(const void* data, size_t length) override;

 private:
  ProxyBase* proxy_;
};

class Proxy : public ProxyBase, public SessionControl {
 public:
  // Frames longer than this are not taken from the video-data link: the
  // stream is broken, and the links are torn down.
  static constexpr uint32_t kMaxFrameLength = 32u << 20;
  // Control bytes the peer sends before the handshake link exists.
  static constexpr size_t kEarlyControlLimit = 4096;
  // The handshake reply kept: header and 196 payload bytes (the rest is read
  // and dropped).
  static constexpr size_t kReplyBufferSize = 200;
  static constexpr uint32_t kFrameEnd = 0xFFFFFFFF;

  Proxy(PipeClient* pipe, CVR_DeskShare* share, ProxyPeer* peer = nullptr);
  ~Proxy() override;
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  void SetPeer(ProxyPeer* peer) { peer_ = peer; }

  void OnSessionEvent(int code, int value, const char* text, size_t length) override;
  void OnControlData(int kind, const uint8_t* data, size_t length) override;
  void OnChannelState(int kind, int state) override;
  void OnNetworkBroken(int error) override;

  bool CloseLinks() override;
  void StopSession() override;
  void SetLinkEndpoints(const std::array<PipeEndpoint, 4>& endpoints) override;

  // The Proxy's threads end and the links close (at exit).
  void Shutdown();

  // For the media engine to register on its channels.
  cricket::CallBack* control_data_callback() { return &control_data_callback_; }
  cricket::CallBack* channel_state_callback() { return &channel_state_callback_; }

  bool connected() const { return connected_; }
  bool in_progress() const { return in_progress_; }

 private:
  enum Link { kHandshakeLink = 0, kVideoCtrlLink = 1, kVideoDataLink = 2, kAudioDataLink = 3 };

  void WriteStatus(int32_t status, int32_t value, const char* text, size_t length);
  void StartHandshake();
  void HandshakeThread();
  int CheckHandshake();
  bool ConnectMediaLinks();
  std::shared_ptr<platform::Socket> ConnectLink(Link link);
  void VideoRelayThread();
  void AudioRelayThread();
  void SendReport(const LinkReport& report);
  // Walks complete 12-byte records; FRAMEACK values go to `acks`.
  void RelayControlRecords(const uint8_t* data, size_t length, platform::Socket& video_ctrl,
                           std::vector<uint32_t>* acks);
  void QueueAcks(const std::vector<uint32_t>& acks);
  // Waits up to ms, or less when the Proxy shuts down.
  void Pause(int ms);

  PipeClient* pipe_;
  CVR_DeskShare* share_;
  ProxyPeer* peer_;
  ControlData_CallBack control_data_callback_{this};
  AudioChannelState_CallBack channel_state_callback_{this};

  std::mutex endpoints_lock_;
  std::array<PipeEndpoint, 4> endpoints_ = PipeStartRecord::EndpointsFor(6783);

  // The Proxy lock: the test-and-clear of connected.
  std::mutex proxy_lock_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> in_progress_{false};

  LinkSocket handshake_, video_data_, audio_, video_ctrl_;

  // The control lock: bytes from the peer that are waiting for the handshake
  // link, and the leftover of a record split across deliveries.
  std::mutex control_lock_;
  std::vector<uint8_t> early_control_;
  bool handshake_abandoned_ = false;  // torn down before its link was stored
  std::array<uint8_t, 12> partial_{};
  size_t partial_count_ = 0;

  // The queue lock and the wake event: the SyncAck queue and the pending-ack
  // count, between OnControlData and VideoRelayThread.
  std::mutex queue_lock_;
  std::condition_variable wake_;
  bool wake_signalled_ = false;
  bool relay_started_ = false;  // the wake event exists
  std::deque<uint32_t> sync_acks_;
  int32_t pending_acks_ = 0;

  // Threads: started on the main thread, joined there before the next
  // handshake starts, and at Shutdown.
  std::thread handshake_thread_;
  std::thread video_relay_, audio_relay_;
  std::mutex stop_lock_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
};

}  // namespace cv::netbridge
