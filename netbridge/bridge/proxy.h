#pragma once
// The Proxy: netbridge's bridge between one peer and deskhost. To deskhost it
// looks like a viewer on this PC: it authenticates on the control port with
// the peer's own AuthRequest, then opens the video-control, video-data and
// audio links and relays them to the peer's contents. It also turns the call
// client's session events into STATUS records on deskhost's pipe.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "common/wire_netbridge.h"
#include "netbridge/base/mutex.h"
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

// One link to deskhost: its socket and the thread that serves it (none for
// video control, which the peer's deliveries write). Stop() shuts the socket
// down, which ends a blocked send or receive on it at once, so the thread
// ends by itself without a pause; the descriptor stays open until the last
// user of the socket lets go, so no thread ever sends on a number the system
// has meanwhile given to another connection. The Proxy's state lock guards
// the fields; the thread is joined outside it.
struct RelayLink {
  std::shared_ptr<platform::Socket> socket;
  std::thread thread;
  // Takes the socket out and shuts it down.
  void Stop();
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

  bool connected() const;
  bool in_progress() const;

 private:
  enum Link { kHandshakeLink = 0, kVideoCtrlLink = 1, kVideoDataLink = 2, kAudioDataLink = 3 };

  void WriteStatus(int32_t status, int32_t value, const char* text, size_t length);
  void StartHandshake();
  // A new call: its control bytes may wait for its handshake.
  void OpenEarlyControl();
  void HandshakeThread(uint64_t generation);
  int CheckHandshake(uint64_t generation);
  // Sends the bytes that waited for the handshake link, in order with those
  // that arrive meanwhile; false when the link failed or was torn down.
  bool FlushEarlyControl(uint64_t generation, platform::Socket& socket);
  bool ConnectMediaLinks(uint64_t generation);
  std::shared_ptr<platform::Socket> ConnectLink(uint64_t generation, Link link);
  void VideoRelayThread(uint64_t generation, std::shared_ptr<platform::Socket> socket);
  void AudioRelayThread(uint64_t generation, std::shared_ptr<platform::Socket> socket);
  void SendReport(const LinkReport& report);
  // Walks complete 12-byte records (lock held): FRAMEACKs join the SyncAck
  // queue (true when one did), the others are appended to `out` for the
  // video-control link.
  bool TakeControlRecords(const uint8_t* data, size_t length, std::vector<uint8_t>* out) NB_REQUIRES(lock_);
  // A link thread's own end: the links of its generation are torn down,
  // those of a later one are left alone.
  void EndLinks(uint64_t generation);
  // Tears down the links of `generation`, or whatever is current when none
  // is given.
  bool TearDown(const uint64_t* generation) NB_EXCLUDES(lock_);
  // Waits up to ms; false when the links of `generation` were torn down or
  // the Proxy shuts down meanwhile.
  bool WaitLive(uint64_t generation, int ms) NB_EXCLUDES(lock_);
  bool Live(uint64_t generation) const NB_REQUIRES(lock_) { return generation == generation_ && !stopping_; }
  // The threads of the links, taken out to be joined (lock held).
  std::vector<std::thread> TakeThreads() NB_REQUIRES(lock_);

  PipeClient* pipe_;
  CVR_DeskShare* share_;
  ProxyPeer* peer_;
  ControlData_CallBack control_data_callback_{this};
  AudioChannelState_CallBack channel_state_callback_{this};

  // The state lock: every field below. No socket is written while it is
  // held, so a peer or deskhost that stops reading never holds up a closer.
  mutable talk_base::Mutex lock_;
  // Wakes the link threads: an acknowledgement queued, a tear-down, the
  // shutdown.
  std::condition_variable changed_;
  bool stopping_ NB_GUARDED_BY(lock_) = false;
  // Counts handshakes and tear-downs: a link thread serves only the links of
  // the generation it was started for.
  uint64_t generation_ NB_GUARDED_BY(lock_) = 0;
  bool connected_ NB_GUARDED_BY(lock_) = false;
  bool in_progress_ NB_GUARDED_BY(lock_) = false;
  std::array<PipeEndpoint, 4> endpoints_ NB_GUARDED_BY(lock_) = PipeStartRecord::EndpointsFor(6783);
  RelayLink handshake_ NB_GUARDED_BY(lock_);
  RelayLink video_ctrl_ NB_GUARDED_BY(lock_);
  RelayLink video_data_ NB_GUARDED_BY(lock_);
  RelayLink audio_ NB_GUARDED_BY(lock_);

  // Bytes from the peer that wait for the handshake link. They belong to the
  // call that sent them: a tear-down closes the buffer, and only the next
  // call's first accepted session opens it again, empty.
  std::vector<uint8_t> early_control_ NB_GUARDED_BY(lock_);
  bool early_open_ NB_GUARDED_BY(lock_) = true;
  bool flushing_ NB_GUARDED_BY(lock_) = false;  // waiting bytes are being written to the handshake link
  // The leftover of a record split across deliveries.
  std::array<uint8_t, 12> partial_ NB_GUARDED_BY(lock_) = {};
  size_t partial_count_ NB_GUARDED_BY(lock_) = 0;

  // The SyncAck queue and the count of frames the peer asked for.
  bool relay_started_ NB_GUARDED_BY(lock_) = false;
  std::deque<uint32_t> sync_acks_ NB_GUARDED_BY(lock_);
  int32_t pending_acks_ NB_GUARDED_BY(lock_) = 0;
};

}  // namespace cv::netbridge
