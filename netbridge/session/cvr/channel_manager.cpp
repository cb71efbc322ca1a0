/*
 * Runs channel creation, channel destruction and engine settings on the worker thread. Each public
 * call packs its arguments into a message-data struct on its own stack, and Send hands that struct
 * to the worker. There OnMessage dispatches by id to a _w step that fills the struct's result,
 * which the caller reads after Send returns. The three vectors own the channels, and the _w steps
 * change them under crit_. Before a successful Init, and after Terminate, Send sends nothing, so
 * creators answer nullptr and destroyers do nothing.
 */
#include "netbridge/session/cvr/channel_manager.h"

#include <algorithm>

#include "netbridge/base/thread_checks.h"
#include "netbridge/session/cvr/session_adapter.h"
#include "netbridge/session/cvr/worker_call.h"

namespace cricket {

namespace {

// Takes `channel` out of `list` and answers it (nullptr when it is not there).
template <class T>
std::unique_ptr<T> Remove(std::vector<std::unique_ptr<T>>* list, T* channel) {
  // Matches by address; a pointer that is not in the list, null included, finds nothing, and the
  // answer is an empty unique_ptr.
  auto it = std::find_if(list->begin(), list->end(), [channel](const auto& p) { return p.get() == channel; });
  if (it == list->end()) return nullptr;
  // Moving the pointer out before erase keeps the channel alive past the erase; the caller deletes
  // it by dropping the returned pointer.
  std::unique_ptr<T> found = std::move(*it);
  list->erase(it);
  return found;
}

}  // namespace

// Delegates with the engine from MediaEngine::Create(); the worker may be null, and then Init
// fails and Send never sends.
ChannelManager::ChannelManager(talk_base::Thread* worker) : ChannelManager(MediaEngine::Create(), worker) {}

ChannelManager::ChannelManager(std::unique_ptr<MediaEngine> engine, talk_base::Thread* worker)
    : engine_(std::move(engine)), worker_thread_(worker) {}

// Terminate runs only after a successful Init, and here the channels go before engine_, since
// members are destroyed after this body.
ChannelManager::~ChannelManager() {
  if (initialized_) Terminate();
}

bool ChannelManager::Init() {
  // 1. Only once.
  if (initialized_) return false;
  // 2. The engine, on a running worker; a renderer set before is applied now.
  if (worker_thread_ && worker_thread_->started() && engine_->Init()) {
    initialized_ = true;
    // SetLocalRenderer now sees initialized_ true, so it really sends the stored renderer to the
    // engine; if the engine refuses, Init still answers true.
    if (local_renderer_) SetLocalRenderer(local_renderer_);
  }
  // 3. The outcome.
  return initialized_;
}

void ChannelManager::Terminate() {
  // Nothing to do before Init or after an earlier Terminate.
  if (!initialized_) return;
  // Terminate ends the channels left on the caller's thread, so the
  // Destroy*_w steps below check no thread (their makers, Create*_w, do).
  // Video, then sound, then control, each from its last channel to its first.
  while (!video_channels_.empty()) DestroyVideoChannel_w(video_channels_.back().get());
  while (!sound_channels_.empty()) DestroySoundChannel_w(sound_channels_.back().get());
  while (!control_channels_.empty()) DestroyControlChannel_w(control_channels_.back().get());
  // The engine is terminated only once no channel made from it is left.
  engine_->Terminate();
  // From here on Send sends nothing until Init succeeds again.
  initialized_ = false;
}

bool ChannelManager::Send(uint32_t id, talk_base::MessageData* payload) {
  if (!worker_thread_ || !initialized_) return false;
  // The payload is a local of the caller; the _w step writes its result into it, and the callers
  // read it right after this returns.
  SendWithStackData(worker_thread_, this, id, payload);
  // True means only that the message went out, not that the step succeeded.
  return true;
}

SoundChannel* ChannelManager::CreateSoundChannel(Session* session, const std::string& content_name, bool rtcp) {
  // The adapter is handed to the BaseSession overload below.
  auto adapter = std::make_unique<SessionAdapter>(session);
  SoundChannel* channel = CreateSoundChannel(adapter.get(), content_name, rtcp);
  // On failure the adapter is destroyed when this returns; on success the channel adopts it, so it
  // lives as long as the channel.
  if (channel) channel->AdoptSession(std::move(adapter));
  return channel;
}

VideoChannel* ChannelManager::CreateVideoChannel(Session* session, const std::string& content_name, bool rtcp,
                                                 SoundChannel* voice_channel) {
  auto adapter = std::make_unique<SessionAdapter>(session);
  VideoChannel* channel = CreateVideoChannel(adapter.get(), content_name, rtcp, voice_channel);
  if (channel) channel->AdoptSession(std::move(adapter));
  return channel;
}

ControlChannel* ChannelManager::CreateControlChannel(Session* session, const std::string& content_name) {
  auto adapter = std::make_unique<SessionAdapter>(session);
  ControlChannel* channel = CreateControlChannel(adapter.get(), content_name);
  if (channel) channel->AdoptSession(std::move(adapter));
  return channel;
}

SoundChannel* ChannelManager::CreateSoundChannel(BaseSession* session, const std::string& content_name, bool rtcp) {
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  // When nothing is sent, sound_result keeps its nullptr default, and so does the answer.
  Send(MSG_CREATE_SOUND_CHANNEL, &params);
  return params.sound_result;
}

void ChannelManager::DestroySoundChannel(SoundChannel* channel) {
  Target<SoundChannel> target;
  target.channel = channel;
  // A channel not made here, or already destroyed, is in no list, and nothing happens.
  Send(MSG_DESTROY_SOUND_CHANNEL, &target);
}

VideoChannel* ChannelManager::CreateVideoChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                                 SoundChannel* voice_channel) {
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  // Only the video creation reads voice_channel; when it is null, the engine gets nullptr instead
  // of a sound media channel.
  params.voice_channel = voice_channel;
  Send(MSG_CREATE_VIDEO_CHANNEL, &params);
  return params.video_result;
}

void ChannelManager::DestroyVideoChannel(VideoChannel* channel) {
  Target<VideoChannel> target;
  target.channel = channel;
  Send(MSG_DESTROY_VIDEO_CHANNEL, &target);
}

ControlChannel* ChannelManager::CreateControlChannel(BaseSession* session, const std::string& content_name) {
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  Send(MSG_CREATE_CONTROL_CHANNEL, &params);
  return params.control_result;
}

void ChannelManager::DestroyControlChannel(ControlChannel* channel) {
  Target<ControlChannel> target;
  target.channel = channel;
  Send(MSG_DESTROY_CONTROL_CHANNEL, &target);
}

bool ChannelManager::SetLocalRenderer(VideoRenderer* renderer) {
  // Before Init the renderer is only stored (answer true), and Init hands it to the engine; after
  // Init it is stored only when the engine accepts it.
  bool result = true;
  if (initialized_) {
    LocalRenderer data;
    data.renderer = renderer;
    Send(MSG_SET_LOCAL_RENDERER, &data);
    result = data.result;
  }
  if (result) local_renderer_ = renderer;
  return result;
}

bool ChannelManager::SetLocalMonitor(bool enable) {
  LocalMonitor data;
  data.enable = enable;
  Send(MSG_SET_LOCAL_MONITOR, &data);
  // There is no Init check of its own: before Init Send sends nothing, data.result stays false,
  // and local_monitor_ is left as it was.
  if (data.result) local_monitor_ = enable;
  return data.result;
}

void ChannelManager::SetVoiceLogging(int level, const char* filter) {
  if (!initialized_) {
    // Before Init the engine is called directly on the caller's thread, with the filter as given,
    // null included.
    engine_->SetVoiceLogging(level, filter);
    return;
  }
  LoggingOptions data;
  data.level = level;
  // std::string cannot be built from null, so a null filter travels as an empty string and reaches
  // the engine as "".
  data.filter = filter ? filter : "";
  Send(MSG_SET_VOICE_LOGGING, &data);
}

void ChannelManager::SetVideoLogging(int level, const char* filter) {
  if (!initialized_) {
    engine_->SetVideoLogging(level, filter);
    return;
  }
  LoggingOptions data;
  data.level = level;
  data.filter = filter ? filter : "";
  Send(MSG_SET_VIDEO_LOGGING, &data);
}

void ChannelManager::OnMessage(talk_base::Message* msg) {
  talk_base::CritScope lock(&crit_);
  switch (msg->message_id) {
    case MSG_CREATE_SOUND_CHANNEL: {
      // Each case skips its step when no payload comes, which leaves the caller's defaults as the
      // answer.
      auto* p = TakeStackData<CreationParams>(msg);
      if (p) p->sound_result = CreateSoundChannel_w(p->session, p->content_name, p->rtcp);
      break;
    }
    case MSG_DESTROY_SOUND_CHANNEL: {
      auto* p = TakeStackData<Target<SoundChannel>>(msg);
      if (p) DestroySoundChannel_w(p->channel);
      break;
    }
    case MSG_CREATE_VIDEO_CHANNEL: {
      auto* p = TakeStackData<CreationParams>(msg);
      if (p) p->video_result = CreateVideoChannel_w(p->session, p->content_name, p->rtcp, p->voice_channel);
      break;
    }
    case MSG_DESTROY_VIDEO_CHANNEL: {
      auto* p = TakeStackData<Target<VideoChannel>>(msg);
      if (p) DestroyVideoChannel_w(p->channel);
      break;
    }
    case MSG_CREATE_CONTROL_CHANNEL: {
      auto* p = TakeStackData<CreationParams>(msg);
      if (p) p->control_result = CreateControlChannel_w(p->session, p->content_name);
      break;
    }
    case MSG_DESTROY_CONTROL_CHANNEL: {
      auto* p = TakeStackData<Target<ControlChannel>>(msg);
      if (p) DestroyControlChannel_w(p->channel);
      break;
    }
    case MSG_SET_LOCAL_MONITOR: {
      auto* p = TakeStackData<LocalMonitor>(msg);
      if (p) p->result = engine_->SetLocalMonitor(p->enable);
      break;
    }
    case MSG_SET_LOCAL_RENDERER: {
      auto* p = TakeStackData<LocalRenderer>(msg);
      if (p) p->result = engine_->SetLocalRenderer(p->renderer);
      break;
    }
    case MSG_SET_VOICE_LOGGING:
    case MSG_SET_VIDEO_LOGGING: {
      auto* p = TakeStackData<LoggingOptions>(msg);
      if (!p) break;
      // Voice and video share one payload type; the id picks the engine call.
      if (msg->message_id == MSG_SET_VOICE_LOGGING) {
        engine_->SetVoiceLogging(p->level, p->filter.c_str());
      } else {
        engine_->SetVideoLogging(p->level, p->filter.c_str());
      }
      break;
    }
    default:
      // An unknown id still has its payload taken, and nothing else runs.
      TakeStackData<talk_base::MessageData>(msg);
      break;
  }
}

SoundChannel* ChannelManager::CreateSoundChannel_w(BaseSession* session, const std::string& content_name, bool rtcp) {
  // Pins creation to the worker thread.
  NB_DCHECK_RUN_ON(worker_thread_);
  talk_base::CritScope lock(&crit_);
  std::unique_ptr<SoundMediaChannel> media_channel = engine_->CreateChannel();
  // An engine may refuse; the CVR engine answers nullptr while another sound channel exists, and
  // then nothing is added.
  if (!media_channel) return nullptr;
  sound_channels_.push_back(std::make_unique<SoundChannel>(worker_thread_, engine_.get(), std::move(media_channel),
                                                           session, content_name, rtcp));
  // The raw pointer stays valid until DestroySoundChannel or Terminate deletes the channel.
  return sound_channels_.back().get();
}

void ChannelManager::DestroySoundChannel_w(SoundChannel* channel) {
  talk_base::CritScope lock(&crit_);
  Remove(&sound_channels_, channel);  // deleted here
}

VideoChannel* ChannelManager::CreateVideoChannel_w(BaseSession* session, const std::string& content_name, bool rtcp,
                                                   SoundChannel* voice_channel) {
  NB_DCHECK_RUN_ON(worker_thread_);
  talk_base::CritScope lock(&crit_);
  std::unique_ptr<VideoMediaChannel> media_channel =
      engine_->CreateVideoChannel(voice_channel ? voice_channel->media_channel() : nullptr);
  if (!media_channel) return nullptr;
  video_channels_.push_back(std::make_unique<VideoChannel>(worker_thread_, engine_.get(), std::move(media_channel),
                                                           session, content_name, rtcp, voice_channel));
  return video_channels_.back().get();
}

void ChannelManager::DestroyVideoChannel_w(VideoChannel* channel) {
  talk_base::CritScope lock(&crit_);
  Remove(&video_channels_, channel);
}

ControlChannel* ChannelManager::CreateControlChannel_w(BaseSession* session, const std::string& content_name) {
  NB_DCHECK_RUN_ON(worker_thread_);
  talk_base::CritScope lock(&crit_);
  // The engine keeps the data channel (a raw pointer here); only the ControlChannel wrapper is
  // owned by this manager.
  ControlMediaChannel* data_channel = engine_->GetDataChannel(content_name);
  if (!data_channel) return nullptr;
  control_channels_.push_back(
      std::make_unique<ControlChannel>(session->signaling_thread(), data_channel, session, content_name));
  return control_channels_.back().get();
}

void ChannelManager::DestroyControlChannel_w(ControlChannel* channel) {
  talk_base::CritScope lock(&crit_);
  std::unique_ptr<ControlChannel> found = Remove(&control_channels_, channel);
  // The data channel is disconnected before the wrapper is deleted at the end of this scope.
  if (found) found->Disconnect();
}

}  // namespace cricket
