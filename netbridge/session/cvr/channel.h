#pragma once
// The media channel layer: joins the media channels to a Jingle session's
// transport. A SoundChannel or VideoChannel owns one media channel, carries
// its RTP and RTCP over the session's transport channels, applies the
// session's offer and answer to it and switches it between sending,
// receiving and idle; its public operations run on the signalling thread and
// wait for the worker thread. A ControlChannel ties one data channel of the
// engine to one session.
//
// Monitors: each Start*Monitor makes its monitor on the worker thread with
// the calling thread (which must run a message loop) as the thread its
// reports are raised on, replacing a monitor of that kind still running;
// each Stop*Monitor removes it on the worker, and the destructors stop them
// all. Stop them or destroy the channel from the thread the reports go to
// (or while it waits, as in the channel manager's blocking destroy step),
// never while that thread may be raising a report on its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/socket_monitor.h"
#include "netbridge/session/cvr/base_session.h"
#include "netbridge/session/cvr/media_channel.h"
#include "netbridge/session/cvr/media_description.h"
#include "netbridge/session/cvr/media_engine.h"
#include "netbridge/session/cvr/media_monitor.h"

namespace cricket {

enum ContentAction { CA_OFFER = 0, CA_ANSWER = 1, CA_UPDATE = 2 };
enum ContentSource { CS_LOCAL = 0, CS_REMOTE = 1 };

// Packets above this are dropped both ways.
inline constexpr size_t kMaxRtpPacketLen = 2048;

class BaseChannel : public talk_base::MessageHandler, public sigslot::has_slots, public MediaChannel::NetworkInterface {
 public:
  enum RtcpMuxState { RTCP_MUX_INIT = 0, RTCP_MUX_SENTOFFER = 1, RTCP_MUX_RECEIVEDOFFER = 2, RTCP_MUX_ACTIVE = 3 };

  enum {
    MSG_ENABLE = 1,
    MSG_DISABLE = 2,
    MSG_MUTE = 3,
    MSG_UNMUTE = 4,
    MSG_SET_VURUZE_CONTENT = 5,
    MSG_SET_LOCAL_CONTENT = 6,
    MSG_SET_RENDERER = 10,
    MSG_ADD_STREAM = 11,
    MSG_REMOVE_STREAM = 12,
    MSG_SET_MAX_SEND_BANDWIDTH = 15,
    MSG_SET_RTCP_CNAME = 18,
  };

  struct StreamMessageData : talk_base::MessageData {
    uint32_t ssrc1 = 0;
    uint32_t ssrc2 = 0;
  };
  struct SetRtcpCNameData : talk_base::MessageData {
    std::string name;
    bool result = false;
  };
  struct SetContentData : talk_base::MessageData {
    const MediaContentDescription* content = nullptr;
    ContentAction action = CA_OFFER;
    bool result = false;
  };
  struct SetBandwidthData : talk_base::MessageData {
    int value = 0;
    bool result = false;
  };

  // On the worker thread, with the transport channel the subclass made.
  BaseChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<MediaChannel> channel,
              BaseSession* session, const std::string& content_name, TransportChannel* transport_channel);
  // On the worker thread; subclasses disable first.
  ~BaseChannel() override;

  void OnMessage(talk_base::Message* msg) override;
  virtual MediaChannel* media_channel() const { return media_channel_.get(); }

  // Signalling thread; each waits for the worker thread.
  bool Enable(bool enable);
  bool Mute(bool mute);
  bool RemoveStream(uint32_t ssrc);
  bool SetRtcpCName(const std::string& name);
  bool SetLocalContent(const MediaContentDescription* content, ContentAction action);
  bool SetVuruzeContent(const MediaContentDescription* content, ContentAction action);
  bool SetMaxSendBandwidth(int bps);
  // The RTP transport channel's connections, every `interval_ms`.
  void StartConnectionMonitor(int interval_ms);
  void StopConnectionMonitor();

  // The network interface; any thread.
  int SendPacket(const void* data, size_t len) override { return SendPacket(false, data, len); }
  int SendRtcp(const void* data, size_t len) override { return SendPacket(true, data, len); }
  int SetOption(SocketType type, int option, int value) override;

  const std::string& content_name() const { return content_name_; }
  BaseSession* session() const { return session_; }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  MediaEngine* engine() const { return engine_; }
  TransportChannel* transport_channel() const { return transport_channel_; }
  TransportChannel* rtcp_transport_channel() const { return rtcp_transport_channel_; }
  bool enabled() const { return enabled_; }
  bool writable() const { return writable_; }
  bool muted() const { return muted_; }
  RtcpMuxState rtcp_mux_state() const { return rtcp_mux_state_; }

  // The session's state, applied to the channel (signal, and the constructor).
  void OnSessionState(BaseSession* session, BaseSession::State state);
  // Keeps the channel's session object (an adapter) for as long as the channel.
  void AdoptSession(std::unique_ptr<BaseSession> session) { owned_session_ = std::move(session); }

 protected:
  virtual void RemoveStream_w(uint32_t ssrc) = 0;
  virtual void ChangeState() = 0;
  // The content of the channel's kind, or nullptr.
  virtual const MediaContentDescription* GetFirstContent(const SessionDescription* sdesc) = 0;
  virtual bool SetLocalContent_w(const MediaContentDescription* content, ContentAction action) = 0;
  virtual bool SetVuruzeContent_w(const MediaContentDescription* content, ContentAction action) = 0;
  // Raises the subclass's SignalConnectionMonitor.
  virtual void OnConnectionMonitorUpdate(SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) = 0;

  // Replaces `*monitor` with the one `make` builds for the calling thread's
  // reports, and starts it; both on the worker thread.
  template <class M>
  void StartMonitor(std::unique_ptr<M>* monitor, int interval_ms,
                    const std::function<std::unique_ptr<M>(talk_base::Thread* caller)>& make);
  // Stops, disconnects and deletes `*monitor` on the worker thread.
  template <class M>
  void StopMonitor(std::unique_ptr<M>* monitor);
  // StartMonitor for a media monitor over `self`'s media channel that
  // reports to `on_update`.
  template <class C, class MC>
  void StartMediaMonitorOf(C* self, std::unique_ptr<MediaMonitorT<MC>>* monitor, int interval_ms,
                           void (C::*on_update)(MC*, const MediaInfo&));

  // The shared halves of the two content steps.
  bool SetLocalContentCommon_w(const MediaContentDescription* content, ContentAction action);
  bool SetVuruzeContentCommon_w(const MediaContentDescription* content, ContentAction action);

  void set_rtcp_transport_channel(TransportChannel* channel);
  void EnableMedia_w();
  void DisableMedia_w();
  void Send(uint32_t id, talk_base::MessageData* payload = nullptr);

 private:
  int SendPacket(bool rtcp, const void* data, size_t len);
  void OnWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t len);
  void ChannelWritable_w();
  void ChannelNotWritable_w();
  void MuteMedia_w();
  void UnmuteMedia_w();
  bool SetRtcpMux_w(bool enable, ContentAction action, ContentSource source);
  bool RtcpMuxActive() const {
    const RtcpMuxState state = rtcp_mux_state_;
    return state == RTCP_MUX_SENTOFFER || state == RTCP_MUX_ACTIVE;
  }

  // Declared first: it outlives the destructor's use of session_.
  std::unique_ptr<BaseSession> owned_session_;
  talk_base::Thread* const worker_thread_;
  MediaEngine* const engine_;
  BaseSession* const session_;
  std::unique_ptr<MediaChannel> media_channel_;
  const std::string content_name_;
  TransportChannel* const transport_channel_;
  std::atomic<TransportChannel*> rtcp_transport_channel_{nullptr};
  std::atomic<RtcpMuxState> rtcp_mux_state_{RTCP_MUX_INIT};
  bool rtcp_mux_offer_enable_ = false;
  bool enabled_ = false;
  bool writable_ = false;
  bool muted_ = false;
  std::unique_ptr<SocketMonitor> socket_monitor_;  // worker only
};

class SoundChannel : public BaseChannel {
 public:
  SoundChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<SoundMediaChannel> channel,
               BaseSession* session, const std::string& content_name, bool rtcp);
  ~SoundChannel() override;

  SoundMediaChannel* media_channel() const override {
    return static_cast<SoundMediaChannel*>(BaseChannel::media_channel());
  }
  bool AddStream(uint32_t ssrc);

  // The media channel's statistics, every `interval_ms`.
  void StartMediaMonitor(int interval_ms);
  void StopMediaMonitor();
  // Input and output levels and the active streams, every `interval_ms`.
  void StartAudioMonitor(int interval_ms);
  void StopAudioMonitor();

  // On the thread that started the monitor.
  sigslot::signal2<SoundChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigslot::signal2<SoundChannel*, const MediaInfo&> SignalMediaMonitor;
  sigslot::signal2<SoundChannel*, const AudioInfo&> SignalAudioMonitor;

  // For the audio monitor, on the worker thread.
  int GetInputLevel_w();
  int GetOutputLevel_w();
  void GetActiveStreams_w(std::vector<AudioInfo::StreamLevel>* actives);

  void OnMessage(talk_base::Message* msg) override;

 protected:
  void RemoveStream_w(uint32_t ssrc) override;
  void ChangeState() override;
  const MediaContentDescription* GetFirstContent(const SessionDescription* sdesc) override;
  bool SetLocalContent_w(const MediaContentDescription* content, ContentAction action) override;
  bool SetVuruzeContent_w(const MediaContentDescription* content, ContentAction action) override;
  void OnConnectionMonitorUpdate(SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) override;
  void OnMediaMonitorUpdate(SoundMediaChannel* media_channel, const MediaInfo& info);
  void OnAudioMonitorUpdate(AudioMonitor* monitor, const AudioInfo& info);

 private:
  std::unique_ptr<MediaMonitorT<SoundMediaChannel>> media_monitor_;  // worker only
  std::unique_ptr<AudioMonitor> audio_monitor_;                      // worker only
};

class VideoChannel : public BaseChannel {
 public:
  struct RenderMessageData : talk_base::MessageData {
    uint32_t ssrc = 0;
    VideoRenderer* renderer = nullptr;
  };

  VideoChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<VideoMediaChannel> channel,
               BaseSession* session, const std::string& content_name, bool rtcp, SoundChannel* voice_channel);
  ~VideoChannel() override;

  VideoMediaChannel* media_channel() const override {
    return static_cast<VideoMediaChannel*>(BaseChannel::media_channel());
  }
  bool AddStream(uint32_t ssrc, uint32_t voice_ssrc);
  bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer);
  SoundChannel* voice_channel() const { return voice_channel_; }

  // The media channel's statistics, every `interval_ms`.
  void StartMediaMonitor(int interval_ms);
  void StopMediaMonitor();

  // On the thread that started the monitor.
  sigslot::signal2<VideoChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigslot::signal2<VideoChannel*, const MediaInfo&> SignalMediaMonitor;

  void OnMessage(talk_base::Message* msg) override;

 protected:
  void RemoveStream_w(uint32_t ssrc) override;
  void ChangeState() override;
  const MediaContentDescription* GetFirstContent(const SessionDescription* sdesc) override;
  bool SetLocalContent_w(const MediaContentDescription* content, ContentAction action) override;
  bool SetVuruzeContent_w(const MediaContentDescription* content, ContentAction action) override;
  void OnConnectionMonitorUpdate(SocketMonitor* monitor, const std::vector<ConnectionInfo>& infos) override;
  void OnMediaMonitorUpdate(VideoMediaChannel* media_channel, const MediaInfo& info);

 private:
  SoundChannel* voice_channel_;
  std::unique_ptr<MediaMonitorT<VideoMediaChannel>> media_monitor_;  // worker only
};

class ControlChannel : public sigslot::has_slots {
 public:
  // `thread` is the signalling thread; the data channel stays the engine's.
  ControlChannel(talk_base::Thread* thread, ControlMediaChannel* data_channel, BaseSession* session,
                 const std::string& content_name)
      : data_channel_(data_channel), content_name_(content_name), session_(session), thread_(thread) {}

  virtual ControlMediaChannel* media_channel() const { return data_channel_; }
  // Signalling thread.
  void Connect() { data_channel_->Connect(session_, thread_, content_name_); }
  // Worker thread.
  void Disconnect() { data_channel_->Disconnect(); }
  bool SetState(int32_t state) {
    talk_base::CritScope lock(&lock_);
    state_ = state;
    return true;
  }
  bool GetState(int32_t* state) {
    talk_base::CritScope lock(&lock_);
    *state = state_;
    return true;
  }
  const std::string& content_name() const { return content_name_; }
  BaseSession* session() const { return session_; }
  void AdoptSession(std::unique_ptr<BaseSession> session) { owned_session_ = std::move(session); }

 private:
  std::unique_ptr<BaseSession> owned_session_;
  ControlMediaChannel* data_channel_;
  std::string content_name_;
  BaseSession* session_;
  int32_t state_ NB_GUARDED_BY(lock_) = 0;
  talk_base::Thread* thread_;
  talk_base::CriticalSection lock_;
};

}  // namespace cricket
