#pragma once
// The media channels that the channel layer drives: sound and video channels
// carry RTP over the session's transport through their network interface;
// a control media channel carries a data content's bytes over a stream of
// its own. CVR_VideoChannel is the video channel that does nothing (video
// travels on the "rvideo" data content).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/callback.h"

namespace cricket {

class BaseSession;
class VideoFrame;

// Where a video channel draws its frames.
class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;
  virtual bool SetSize(int width, int height, int reserved) = 0;
  virtual bool RenderFrame(const VideoFrame* frame) = 0;
};

// Statistics of a media channel; the meaning of the words is the channel's.
struct MediaInfo {
  int32_t words[9] = {};
};

struct AudioInfo {
  struct StreamLevel {
    uint32_t ssrc = 0;
    int32_t level = 0;
  };
  int32_t input_level = 0;
  int32_t output_level = 0;
  std::vector<StreamLevel> active_streams;
};

class MediaChannel : public sigslot::has_slots {
 public:
  // How a media channel reaches the network; sends may come from any thread.
  class NetworkInterface {
   public:
    enum SocketType { ST_RTP = 0, ST_RTCP = 1 };
    virtual int SendPacket(const void* data, size_t len) = 0;
    virtual int SendRtcp(const void* data, size_t len) = 0;
    virtual int SetOption(SocketType type, int option, int value) = 0;
    virtual ~NetworkInterface() = default;
  };

  ~MediaChannel() override = default;

  // Set by the channel layer on the worker thread, read by whatever thread
  // the channel sends from.
  void SetInterface(NetworkInterface* iface) { network_interface_.store(iface); }
  NetworkInterface* network_interface() const { return network_interface_.load(); }

  virtual void OnPacketReceived(const void* data, size_t len) = 0;
  virtual void OnRtcpReceived(const void* data, size_t len) = 0;
  virtual void SetSendSsrc(uint32_t ssrc) = 0;
  virtual bool SetRtcpCName(const std::string& cname) = 0;
  virtual bool Mute(bool on) = 0;
  virtual bool SetExtensionsEnabled(bool) { return true; }
  virtual bool SetMaxSendBandwidth(int bps) = 0;
  virtual bool SetOptions(int options) = 0;
  // Not owned; nullptr for none.
  virtual void SetDataCallback(CallBack* callback) = 0;

 private:
  std::atomic<NetworkInterface*> network_interface_{nullptr};
};

enum SendFlags { SEND_NOTHING = 0, SEND_MICROPHONE = 2 };

class SoundMediaChannel : public MediaChannel {
 public:
  virtual bool SetPlayout(bool playout) = 0;
  virtual bool SetSend(int flags) = 0;
  virtual bool AddStream(uint32_t ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  virtual bool GetActiveStreams(std::vector<AudioInfo::StreamLevel>* actives) = 0;
  virtual int GetOutputLevel() = 0;
  virtual bool GetStats(MediaInfo* info) = 0;
  // Not owned; told the channel's state (an int32) when it changes.
  virtual void SetStateCallback(CallBack* callback) = 0;
  // One received payload into `buffer`: its length, or -1.
  virtual int ReadRtp(uint8_t* buffer, int capacity) = 0;
  // Sends one payload as RTP; the bytes are copied.
  virtual void SendRtp(const uint8_t* data, int len, bool advance) = 0;
};

class VideoMediaChannel : public MediaChannel {
 public:
  virtual bool SetRender(bool render) = 0;
  virtual bool SetSend(bool send) = 0;
  virtual bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) = 0;
  virtual bool RemoveStream(uint32_t ssrc) = 0;
  virtual bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) = 0;
  virtual bool GetStats(MediaInfo* info) = 0;
};

// The media channel of a data content ("control", "rvideo"): a byte stream
// to the peer over the session's transport channel of the content's name.
class ControlMediaChannel : public talk_base::MessageHandler {
 public:
  ~ControlMediaChannel() override = default;
  void OnMessage(talk_base::Message* msg) override = 0;
  // Opens the data stream over the session; `thread` is the signalling thread.
  virtual void Connect(BaseSession* session, talk_base::Thread* thread, const std::string& content_name) = 0;
  virtual void Disconnect() = 0;
  // Queues bytes for the peer and takes the buffer over.
  virtual bool Send(std::unique_ptr<char[]> data, size_t len) = 0;
  // Bytes from the peer, valid only during the call.
  virtual void OnData(const char* data, size_t len) = 0;
  // Not owned; nullptr for none.
  virtual void SetCallback(CallBack* callback) = 0;
  // Takes the oldest queued buffer: its length, or 0 with none queued.
  virtual int PopSendData(std::unique_ptr<char[]>* data) = 0;
};

// Does nothing: video never flows through it.
class CVR_VideoChannel : public VideoMediaChannel {
 public:
  void OnPacketReceived(const void*, size_t) override {}
  void OnRtcpReceived(const void*, size_t) override {}
  void SetSendSsrc(uint32_t) override {}
  bool SetRtcpCName(const std::string&) override { return true; }
  bool Mute(bool) override { return false; }
  bool SetMaxSendBandwidth(int) override { return true; }
  bool SetOptions(int) override { return true; }
  void SetDataCallback(CallBack*) override {}
  bool SetRender(bool) override { return true; }
  bool SetSend(bool) override { return false; }
  bool AddStream(uint32_t, uint32_t) override { return true; }
  bool RemoveStream(uint32_t) override { return true; }
  bool SetRenderer(uint32_t, VideoRenderer*) override { return true; }
  bool GetStats(MediaInfo*) override { return true; }
};

}  // namespace cricket
