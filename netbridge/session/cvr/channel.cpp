/*
 * Carries one media channel's packets over a session's RTP transport channel and an optional RTCP
 * one, and runs the channel's control steps on the worker thread. Public calls fill a payload held
 * on their own stack, pass it to Send and read its result back. OnMessage then dispatches by
 * message id to the _w steps, and SoundChannel and VideoChannel handle their own ids before
 * falling back to it. Session state changes feed the local or remote description into the RTCP mux
 * offer/answer state machine, which drops the separate RTCP channel once mux is agreed. The
 * enabled and writable flags drive each subclass's ChangeState, which sets receiving and sending
 * on the media channel.
 */
#include "netbridge/session/cvr/channel.h"

#include "netbridge/base/logging.h"
#include "netbridge/base/thread_checks.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/session/cvr/worker_call.h"

namespace cricket {

namespace {

const char* PacketType(bool rtcp) { return rtcp ? "RTCP" : "RTP"; }

// The payload-type field of an RTP header (0 when too short to have one).
int PayloadTypeField(const char* data, size_t len) { return len < 2 ? 0 : (static_cast<uint8_t>(data[1]) & 0x7F); }

// Yields nullptr both for a null content and for a description that is not a
// MediaContentDescription, so callers need only one null check.
const MediaContentDescription* MediaContent(const ContentInfo* content) {
  return content ? dynamic_cast<const MediaContentDescription*>(content->description.get()) : nullptr;
}

}  // namespace

// ---- BaseChannel ----

BaseChannel::BaseChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<MediaChannel> channel,
                         BaseSession* session, const std::string& content_name, TransportChannel* transport_channel)
    : worker_thread_(thread),
      engine_(engine),
      session_(session),
      media_channel_(std::move(channel)),
      content_name_(content_name),
      transport_channel_(transport_channel) {
  // Outgoing RTP and RTCP from the media channel come back through this object's SendPacket and
  // SendRtcp overrides.
  media_channel_->SetInterface(this);
  transport_channel_->SignalWritableState.connect(this, &BaseChannel::OnWritableState);
  transport_channel_->SignalReadPacket.connect(this, &BaseChannel::OnChannelRead);
  LOG(LS_INFO) << "Created channel";
  // Connected last; the subclass constructors also apply the session's current state directly,
  // because a state reached before this connection raises no signal.
  session_->SignalState.connect(this, &BaseChannel::OnSessionState);
}

// Teardown runs in reverse dependency order: monitors, then session signals, then queued worker
// messages, then the media channel, and the transport channels last.
BaseChannel::~BaseChannel() {
  StopConnectionMonitor();
  session_->SignalState.disconnect(this);
  // Removes messages still queued for this handler, so none reaches OnMessage after destruction.
  worker_thread_->Clear(this);
  // The media channel goes before the transport channels it may still send on.
  media_channel_.reset();
  // Disconnects from the RTCP channel, if there is one, and has the session destroy it.
  set_rtcp_transport_channel(nullptr);
  transport_channel_->SignalWritableState.disconnect(this);
  transport_channel_->SignalReadPacket.disconnect(this);
  session_->DestroyChannel(transport_channel_->name());
  LOG(LS_INFO) << "Destroyed channel";
}

// The payload lives on the caller's stack and results are read right after this returns, so every
// public wrapper depends on Send waiting for the worker.
void BaseChannel::Send(uint32_t id, talk_base::MessageData* payload) {
  SendWithStackData(worker_thread_, this, id, payload);
}

// Always reports success; the worker step itself returns nothing.
bool BaseChannel::Enable(bool enable) {
  Send(enable ? MSG_ENABLE : MSG_DISABLE);
  return true;
}

bool BaseChannel::Mute(bool mute) {
  Send(mute ? MSG_MUTE : MSG_UNMUTE);
  return true;
}

bool BaseChannel::RemoveStream(uint32_t ssrc) {
  StreamMessageData data;
  data.ssrc1 = ssrc;
  Send(MSG_REMOVE_STREAM, &data);
  return true;
}

// Returns false unless OnMessage reached the MSG_SET_RTCP_CNAME case and the media channel
// accepted the name.
bool BaseChannel::SetRtcpCName(const std::string& name) {
  SetRtcpCNameData data;
  data.name = name;
  Send(MSG_SET_RTCP_CNAME, &data);
  return data.result;
}

bool BaseChannel::SetLocalContent(const MediaContentDescription* content, ContentAction action) {
  SetContentData data;
  data.content = content;
  data.action = action;
  Send(MSG_SET_LOCAL_CONTENT, &data);
  return data.result;
}

// The description is only referenced by pointer, so it must stay alive until this returns.
bool BaseChannel::SetVuruzeContent(const MediaContentDescription* content, ContentAction action) {
  SetContentData data;
  data.content = content;
  data.action = action;
  Send(MSG_SET_VURUZE_CONTENT, &data);
  return data.result;
}

bool BaseChannel::SetMaxSendBandwidth(int bps) {
  SetBandwidthData data;
  data.value = bps;
  Send(MSG_SET_MAX_SEND_BANDWIDTH, &data);
  return data.result;
}

// All monitor kinds share this path; `make` supplies the concrete type and connects its report
// slot.
template <class M>
void BaseChannel::StartMonitor(std::unique_ptr<M>* monitor, int interval_ms,
                               const std::function<std::unique_ptr<M>(talk_base::Thread* caller)>& make) {
  talk_base::Thread* caller = talk_base::Thread::Current();
  // Reports are raised on `caller`, so a thread without one cannot receive them.
  if (!caller) {
    LOG(LS_ERROR) << "A monitor needs a thread with a message loop for its reports; not started";
    return;
  }
  // The worker polls the monitor: it alone makes and deletes it.
  InvokeOn(worker_thread_, [&] {
    // Stopping first means a second Start replaces the running monitor of that kind rather than
    // leaking it.
    StopMonitor(monitor);
    *monitor = make(caller);
    (*monitor)->Start(interval_ms);
  });
}

template <class M>
void BaseChannel::StopMonitor(std::unique_ptr<M>* monitor) {
  InvokeOn(worker_thread_, [&] {
    // Stopping an absent monitor, or stopping one twice, does nothing.
    if (!*monitor) return;
    (*monitor)->Stop();
    (*monitor)->SignalUpdate.disconnect(this);
    monitor->reset();
  });
}

template <class C, class MC>
void BaseChannel::StartMediaMonitorOf(C* self, std::unique_ptr<MediaMonitorT<MC>>* monitor, int interval_ms,
                                      void (C::*on_update)(MC*, const MediaInfo&)) {
  // The member-function pointer lets each subclass route reports to its own slot, which re-raises
  // them with the typed channel.
  StartMonitor<MediaMonitorT<MC>>(monitor, interval_ms, [this, self, on_update](talk_base::Thread* caller) {
    auto media_monitor = std::make_unique<MediaMonitorT<MC>>(self->media_channel(), worker_thread_, caller);
    media_monitor->SignalUpdate.connect(self, on_update);
    return media_monitor;
  });
}

void BaseChannel::StartConnectionMonitor(int interval_ms) {
  // Watches only the RTP transport channel; the RTCP channel has no monitor.
  StartMonitor<SocketMonitor>(&socket_monitor_, interval_ms, [this](talk_base::Thread* caller) {
    auto monitor = std::make_unique<SocketMonitor>(transport_channel_, worker_thread_, caller);
    monitor->SignalUpdate.connect(this, &BaseChannel::OnConnectionMonitorUpdate);
    return monitor;
  });
}

void BaseChannel::StopConnectionMonitor() { StopMonitor(&socket_monitor_); }

// Every branch, default included, passes the message through TakeStackData, and the subclass
// overrides do the same for the ids they handle.
void BaseChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_ENABLE:
      TakeStackData<talk_base::MessageData>(msg);
      EnableMedia_w();
      break;
    case MSG_DISABLE:
      TakeStackData<talk_base::MessageData>(msg);
      DisableMedia_w();
      break;
    case MSG_MUTE:
      TakeStackData<talk_base::MessageData>(msg);
      MuteMedia_w();
      break;
    case MSG_UNMUTE:
      TakeStackData<talk_base::MessageData>(msg);
      UnmuteMedia_w();
      break;
    case MSG_SET_VURUZE_CONTENT:
    // Both content steps share one payload type; the message id picks which virtual step runs.
    case MSG_SET_LOCAL_CONTENT: {
      auto* data = TakeStackData<SetContentData>(msg);
      if (!data) break;
      data->result = msg->message_id == MSG_SET_LOCAL_CONTENT ? SetLocalContent_w(data->content, data->action)
                                                              : SetVuruzeContent_w(data->content, data->action);
      break;
    }
    case MSG_REMOVE_STREAM: {
      auto* data = TakeStackData<StreamMessageData>(msg);
      if (data) RemoveStream_w(data->ssrc1);
      break;
    }
    case MSG_SET_MAX_SEND_BANDWIDTH: {
      auto* data = TakeStackData<SetBandwidthData>(msg);
      if (data) data->result = media_channel_->SetMaxSendBandwidth(data->value);
      break;
    }
    case MSG_SET_RTCP_CNAME: {
      auto* data = TakeStackData<SetRtcpCNameData>(msg);
      if (data) data->result = media_channel_->SetRtcpCName(data->name);
      break;
    }
    // Ids left for subclasses, such as MSG_ADD_STREAM, land here if the subclass did not handle
    // them.
    default:
      TakeStackData<talk_base::MessageData>(msg);
      break;
  }
}

// Maps negotiation progress to offer/answer: a sent initiate is a local offer, a received accept
// is a remote answer, and so on. States without a description step, or descriptions lacking this
// channel's kind, change nothing.
void BaseChannel::OnSessionState(BaseSession* session, BaseSession::State state) {
  switch (state) {
    case BaseSession::STATE_SENTINITIATE:
      if (const MediaContentDescription* content = GetFirstContent(session->local_description()))
        SetLocalContent(content, CA_OFFER);
      break;
    case BaseSession::STATE_RECEIVEDINITIATE:
      if (const MediaContentDescription* content = GetFirstContent(session->remote_description()))
        SetVuruzeContent(content, CA_OFFER);
      break;
    case BaseSession::STATE_SENTACCEPT:
      if (const MediaContentDescription* content = GetFirstContent(session->local_description()))
        SetLocalContent(content, CA_ANSWER);
      break;
    case BaseSession::STATE_RECEIVEDACCEPT:
      if (const MediaContentDescription* content = GetFirstContent(session->remote_description()))
        SetVuruzeContent(content, CA_ANSWER);
      break;
    default:
      break;
  }
}

// Setting the same channel again does nothing; a different one replaces the old, which the session
// destroys.
void BaseChannel::set_rtcp_transport_channel(TransportChannel* channel) {
  TransportChannel* current = rtcp_transport_channel_;
  if (channel == current) return;
  if (current) {
    current->SignalWritableState.disconnect(this);
    current->SignalReadPacket.disconnect(this);
    // Cleared before the session destroys the old channel, so later loads in SendPacket, SetOption
    // and OnWritableState see nullptr instead.
    rtcp_transport_channel_ = nullptr;
    session_->DestroyChannel(current->name());
  }
  rtcp_transport_channel_ = channel;
  if (channel) {
    channel->SignalWritableState.connect(this, &BaseChannel::OnWritableState);
    channel->SignalReadPacket.connect(this, &BaseChannel::OnChannelRead);
  }
}

// May run on any thread, so it reads the RTCP channel and mux state only through their atomics.
int BaseChannel::SendPacket(bool rtcp, const void* data, size_t len) {
  // 1. Oversized packets are dropped.
  if (len > kMaxRtpPacketLen) {
    LOG(LS_ERROR) << "Dropping outgoing large " << PacketType(rtcp) << " packet, size " << len;
    return -1;
  }
  // 2. RTCP shares the RTP channel while multiplexing.
  TransportChannel* channel = (!rtcp || RtcpMuxActive()) ? transport_channel_ : rtcp_transport_channel_.load();
  // Without an RTCP channel and without mux, RTCP sends fail with -1.
  if (!channel) return -1;
  // 3. All of it or a failure.
  const int sent = channel->SendPacket(static_cast<const char*>(data), len);
  // A short write counts as failure: sending 100 bytes of which 60 go through returns -1, not 60.
  return sent == static_cast<int>(len) ? sent : -1;
}

// RTCP options fail with -1 when there is no separate RTCP channel, including after mux has
// removed it.
int BaseChannel::SetOption(SocketType type, int option, int value) {
  switch (type) {
    case ST_RTP:
      return transport_channel_->SetOption(option, value);
    case ST_RTCP: {
      TransportChannel* rtcp = rtcp_transport_channel_;
      return rtcp ? rtcp->SetOption(option, value) : -1;
    }
  }
  return -1;
}

// Both channels must be writable; once mux drops the RTCP channel, the RTP channel alone decides.
void BaseChannel::OnWritableState(TransportChannel*) {
  TransportChannel* rtcp = rtcp_transport_channel_;
  if (transport_channel_->writable() && (!rtcp || rtcp->writable())) {
    ChannelWritable_w();
  } else {
    ChannelNotWritable_w();
  }
}

// Classifies before the size check so the drop log can name the packet type.
void BaseChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t len) {
  const int payload_type = PayloadTypeField(data, len);
  // Under mux, RTCP is detected from the second byte's low seven bits. For example, a byte of 0xC8
  // gives 200 & 0x7F = 72, which lies in 64..96, so the packet goes to OnRtcpReceived.
  const bool rtcp = channel == rtcp_transport_channel_ || (RtcpMuxActive() && payload_type >= 64 && payload_type <= 96);
  if (len > kMaxRtpPacketLen) {
    LOG(LS_ERROR) << "Dropping incoming large " << PacketType(rtcp) << " packet, size " << len;
    return;
  }
  if (rtcp) {
    media_channel_->OnRtcpReceived(data, len);
  } else {
    media_channel_->OnPacketReceived(data, len);
  }
}

// Enabling twice is a no-op, so ChangeState runs only on a real transition.
void BaseChannel::EnableMedia_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  if (enabled_) return;
  LOG(LS_INFO) << "Channel enabled";
  enabled_ = true;
  ChangeState();
}

// Unchecked: the destructors call it too, and the channel manager's
// Terminate may end a channel off the worker.
void BaseChannel::DisableMedia_w() {
  if (!enabled_) return;
  LOG(LS_INFO) << "Channel disabled";
  enabled_ = false;
  ChangeState();
}

// muted_ follows the media channel: if Mute(true) fails, the flag stays false and a later call
// retries.
void BaseChannel::MuteMedia_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  if (muted_) return;
  if (media_channel_->Mute(true)) {
    LOG(LS_INFO) << "Channel muted";
    muted_ = true;
  }
}

void BaseChannel::UnmuteMedia_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  if (!muted_) return;
  if (media_channel_->Mute(false)) {
    LOG(LS_INFO) << "Channel unmuted";
    muted_ = false;
  }
}

// The name logged is always the RTP channel's, even when the change came from the RTCP channel.
void BaseChannel::ChannelWritable_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  if (writable_) return;
  LOG(LS_INFO) << "Channel socket writable (" << transport_channel_->name() << ")";
  writable_ = true;
  ChangeState();
}

void BaseChannel::ChannelNotWritable_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  if (!writable_) return;
  LOG(LS_INFO) << "Channel socket not writable (" << transport_channel_->name() << ")";
  writable_ = false;
  ChangeState();
}

// Unlike the remote step, this step never calls ChangeState.
bool BaseChannel::SetLocalContentCommon_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  // The crypto list is always accepted: the layer has no encryption.
  return SetRtcpMux_w(content->rtcp_mux, action, CS_LOCAL);
}

// The send SSRC is taken from the remote content only when it marks one as set. On success,
// ChangeState reapplies sending and receiving.
bool BaseChannel::SetVuruzeContentCommon_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  if (content->ssrc_set) media_channel_->SetSendSsrc(content->ssrc);
  const bool ret = SetRtcpMux_w(content->rtcp_mux, action, CS_REMOTE);
  if (ret) ChangeState();
  return ret;
}

// Mux is agreed only when an offer from one side is answered from the other. For example, a local
// offer with enable=true followed by a remote answer with enable=true gives RTCP_MUX_ACTIVE. The
// CA_UPDATE action falls through to the default and changes nothing.
bool BaseChannel::SetRtcpMux_w(bool enable, ContentAction action, ContentSource source) {
  NB_DCHECK_RUN_ON(worker_thread());
  switch (action) {
    case CA_OFFER:
      // A second offer before the first is answered is refused.
      if (rtcp_mux_state_ != RTCP_MUX_INIT) {
        LOG(LS_ERROR) << "Invalid state for RTCP mux offer";
        return false;
      }
      rtcp_mux_offer_enable_ = enable;
      rtcp_mux_state_ = source == CS_LOCAL ? RTCP_MUX_SENTOFFER : RTCP_MUX_RECEIVEDOFFER;
      return true;
    case CA_ANSWER: {
      // A local answer to a local offer, or a remote answer to a remote offer, is refused.
      const RtcpMuxState state = rtcp_mux_state_;
      if (!((state == RTCP_MUX_SENTOFFER && source == CS_REMOTE) ||
            (state == RTCP_MUX_RECEIVEDOFFER && source == CS_LOCAL))) {
        LOG(LS_ERROR) << "Invalid state for RTCP mux answer";
        return false;
      }
      bool ret = true;
      // With the offer enabled, a declining answer resets the state to INIT, so the separate RTCP
      // channel stays in use.
      if (rtcp_mux_offer_enable_) {
        rtcp_mux_state_ = enable ? RTCP_MUX_ACTIVE : RTCP_MUX_INIT;
      } else if (enable) {
        LOG(LS_WARNING) << "Invalid parameters in RTCP mux answer";
        ret = false;
      } else {
        rtcp_mux_state_ = RTCP_MUX_INIT;
      }
      // Under mux the RTCP channel is no longer needed, and since it may have been the one holding
      // writability back, writability is rechecked from the RTP channel alone.
      if (rtcp_mux_state_ == RTCP_MUX_ACTIVE) {
        set_rtcp_transport_channel(nullptr);
        if (transport_channel_->writable()) ChannelWritable_w();
      }
      return ret;
    }
    default:
      return true;
  }
}

// ---- SoundChannel ----

SoundChannel::SoundChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<SoundMediaChannel> channel,
                           BaseSession* session, const std::string& content_name, bool rtcp)
    : BaseChannel(thread, engine, std::move(channel), session, content_name, session->CreateChannel("rtp")) {
  // The RTP channel is created in the base initialiser; the RTCP channel exists only when `rtcp`
  // is set.
  if (rtcp) set_rtcp_transport_channel(session->CreateChannel("rtcp"));
  OnSessionState(session, session->state());
}

// Disable must run here: by the time ~BaseChannel runs, the pure virtual ChangeState can no longer
// dispatch to this class.
SoundChannel::~SoundChannel() {
  StopAudioMonitor();
  StopMediaMonitor();
  DisableMedia_w();
}

void SoundChannel::StartMediaMonitor(int interval_ms) {
  StartMediaMonitorOf(this, &media_monitor_, interval_ms, &SoundChannel::OnMediaMonitorUpdate);
}

void SoundChannel::StopMediaMonitor() { StopMonitor(&media_monitor_); }

// The audio monitor is handed this channel, not the media channel, so it can call the _w level
// getters.
void SoundChannel::StartAudioMonitor(int interval_ms) {
  StartMonitor<AudioMonitor>(&audio_monitor_, interval_ms, [this](talk_base::Thread* caller) {
    auto monitor = std::make_unique<AudioMonitor>(this, caller);
    monitor->SignalUpdate.connect(this, &SoundChannel::OnAudioMonitorUpdate);
    return monitor;
  });
}

void SoundChannel::StopAudioMonitor() { StopMonitor(&audio_monitor_); }

// Re-raises the report with the typed channel as sender.
void SoundChannel::OnConnectionMonitorUpdate(SocketMonitor*, const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, infos);
}

void SoundChannel::OnMediaMonitorUpdate(SoundMediaChannel*, const MediaInfo& info) { SignalMediaMonitor(this, info); }

void SoundChannel::OnAudioMonitorUpdate(AudioMonitor*, const AudioInfo& info) { SignalAudioMonitor(this, info); }

// Always returns true; whether the media channel accepted the stream is not reported.
bool SoundChannel::AddStream(uint32_t ssrc) {
  StreamMessageData data;
  data.ssrc1 = ssrc;
  Send(MSG_ADD_STREAM, &data);
  return true;
}

// MSG_ADD_STREAM is handled here because its argument list differs between sound and video.
void SoundChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_ADD_STREAM) {
    if (auto* data = TakeStackData<StreamMessageData>(msg)) media_channel()->AddStream(data->ssrc1);
    return;
  }
  BaseChannel::OnMessage(msg);
}

// The input level comes from the engine, while the output level below comes from this channel's
// media channel.
int SoundChannel::GetInputLevel_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  return engine()->GetInputLevel();
}
int SoundChannel::GetOutputLevel_w() {
  NB_DCHECK_RUN_ON(worker_thread());
  return media_channel()->GetOutputLevel();
}
void SoundChannel::GetActiveStreams_w(std::vector<AudioInfo::StreamLevel>* actives) {
  NB_DCHECK_RUN_ON(worker_thread());
  media_channel()->GetActiveStreams(actives);
}

void SoundChannel::RemoveStream_w(uint32_t ssrc) {
  NB_DCHECK_RUN_ON(worker_thread());
  media_channel()->RemoveStream(ssrc);
}

// Playout follows enabled alone; sending also needs writable. For example, enabled but not
// writable gives playout on with SEND_NOTHING.
void SoundChannel::ChangeState() {
  const bool recv = enabled();
  media_channel()->SetPlayout(recv);
  const bool send = enabled() && writable();
  media_channel()->SetSend(send ? SEND_MICROPHONE : SEND_NOTHING);
  LOG(LS_INFO) << "Changing voice state, recv=" << recv << " send=" << send;
}

// Picks the first audio content of the description.
const MediaContentDescription* SoundChannel::GetFirstContent(const SessionDescription* sdesc) {
  return MediaContent(GetFirstAudioContent(sdesc));
}

bool SoundChannel::SetLocalContent_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  LOG(LS_INFO) << "Setting local voice description";
  return SetLocalContentCommon_w(content, action);
}

bool SoundChannel::SetVuruzeContent_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  LOG(LS_INFO) << "Setting remote voice description";
  return SetVuruzeContentCommon_w(content, action);
}

// ---- VideoChannel ----

VideoChannel::VideoChannel(talk_base::Thread* thread, MediaEngine* engine, std::unique_ptr<VideoMediaChannel> channel,
                           BaseSession* session, const std::string& content_name, bool rtcp,
                           SoundChannel* voice_channel)
    : BaseChannel(thread, engine, std::move(channel), session, content_name, session->CreateChannel("video_rtp")),
      voice_channel_(voice_channel) {
  if (rtcp) set_rtcp_transport_channel(session->CreateChannel("video_rtcp"));
  OnSessionState(session, session->state());
}

// Disables here for the same reason as ~SoundChannel, so that ChangeState still reaches this
// class.
VideoChannel::~VideoChannel() {
  StopMediaMonitor();
  DisableMedia_w();
}

void VideoChannel::StartMediaMonitor(int interval_ms) {
  StartMediaMonitorOf(this, &media_monitor_, interval_ms, &VideoChannel::OnMediaMonitorUpdate);
}

void VideoChannel::StopMediaMonitor() { StopMonitor(&media_monitor_); }

void VideoChannel::OnConnectionMonitorUpdate(SocketMonitor*, const std::vector<ConnectionInfo>& infos) {
  SignalConnectionMonitor(this, infos);
}

void VideoChannel::OnMediaMonitorUpdate(VideoMediaChannel*, const MediaInfo& info) { SignalMediaMonitor(this, info); }

// The second SSRC carries the voice stream paired with this video stream.
bool VideoChannel::AddStream(uint32_t ssrc, uint32_t voice_ssrc) {
  StreamMessageData data;
  data.ssrc1 = ssrc;
  data.ssrc2 = voice_ssrc;
  Send(MSG_ADD_STREAM, &data);
  return true;
}

// The renderer pointer is passed as is, and always returns true.
bool VideoChannel::SetRenderer(uint32_t ssrc, VideoRenderer* renderer) {
  RenderMessageData data;
  data.ssrc = ssrc;
  data.renderer = renderer;
  Send(MSG_SET_RENDERER, &data);
  return true;
}

// Handles the two video-only ids, then defers to the base dispatch.
void VideoChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_SET_RENDERER) {
    if (auto* data = TakeStackData<RenderMessageData>(msg)) media_channel()->SetRenderer(data->ssrc, data->renderer);
    return;
  }
  if (msg->message_id == MSG_ADD_STREAM) {
    if (auto* data = TakeStackData<StreamMessageData>(msg)) media_channel()->AddStream(data->ssrc1, data->ssrc2);
    return;
  }
  BaseChannel::OnMessage(msg);
}

void VideoChannel::RemoveStream_w(uint32_t ssrc) {
  NB_DCHECK_RUN_ON(worker_thread());
  media_channel()->RemoveStream(ssrc);
}

// Same rule as SoundChannel: rendering follows enabled alone, and sending also needs writable,
// passed here as a bool.
void VideoChannel::ChangeState() {
  const bool recv = enabled();
  media_channel()->SetRender(recv);
  const bool send = enabled() && writable();
  media_channel()->SetSend(send);
  LOG(LS_INFO) << "Changing video state, recv=" << recv << " send=" << send;
}

const MediaContentDescription* VideoChannel::GetFirstContent(const SessionDescription* sdesc) {
  return MediaContent(GetFirstVideoContent(sdesc));
}

bool VideoChannel::SetLocalContent_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  LOG(LS_INFO) << "Setting local video description";
  return SetLocalContentCommon_w(content, action);
}

bool VideoChannel::SetVuruzeContent_w(const MediaContentDescription* content, ContentAction action) {
  NB_DCHECK_RUN_ON(worker_thread());
  LOG(LS_INFO) << "Setting remote video description";
  return SetVuruzeContentCommon_w(content, action);
}

}  // namespace cricket
