/*
 * Public calls run on the caller's thread and forward each channel or engine request as a message
 * to the worker, where OnMessage calls the matching _w step. The private MessageData structs carry
 * arguments in and results out of that round trip, and their defaults are the answers when nothing
 * is sent. The manager owns its engine and every channel it made.
 */
#pragma once
// The channel manager: owns a media session client's engine and makes and
// unmakes the media channels of Jingle sessions on the worker thread. Its
// callers run on the signalling thread and wait for the worker's answer.
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/channel.h"
#include "netbridge/session/cvr/media_engine.h"

namespace cricket {
class Session;
}

namespace cricket {

class ChannelManager : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // Each id has its own case in OnMessage; a new id needs a case there and a payload struct to
  // read.
  enum {
    MSG_CREATE_SOUND_CHANNEL = 1,
    MSG_DESTROY_SOUND_CHANNEL = 2,
    MSG_SET_LOCAL_MONITOR = 5,
    MSG_SET_VOICE_LOGGING = 6,
    MSG_CREATE_VIDEO_CHANNEL = 11,
    MSG_DESTROY_VIDEO_CHANNEL = 12,
    MSG_SET_LOCAL_RENDERER = 14,
    MSG_SET_VIDEO_LOGGING = 16,
    MSG_CREATE_CONTROL_CHANNEL = 21,
    MSG_DESTROY_CONTROL_CHANNEL = 22,
  };

  // With the default (null) engine.
  explicit ChannelManager(talk_base::Thread* worker);
  ChannelManager(std::unique_ptr<MediaEngine> engine, talk_base::Thread* worker);
  ~ChannelManager() override;

  bool Init();
  // Deletes every remaining channel; afterwards requests send nothing until Init succeeds again.
  void Terminate();
  bool initialized() const { return initialized_; }
  MediaEngine* media_engine() const { return engine_.get(); }
  talk_base::Thread* worker_thread() const { return worker_thread_; }

  // The Session forms wrap the session in an adapter the channel keeps.
  SoundChannel* CreateSoundChannel(Session* session, const std::string& content_name, bool rtcp);
  VideoChannel* CreateVideoChannel(Session* session, const std::string& content_name, bool rtcp,
                                   SoundChannel* voice_channel);
  ControlChannel* CreateControlChannel(Session* session, const std::string& content_name);

  // Answers nullptr before Init, without a worker, or when the engine gives no media channel.
  SoundChannel* CreateSoundChannel(BaseSession* session, const std::string& content_name, bool rtcp);
  // Only for channels this manager made; the pointer is invalid afterwards.
  void DestroySoundChannel(SoundChannel* channel);
  VideoChannel* CreateVideoChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                   SoundChannel* voice_channel);
  void DestroyVideoChannel(VideoChannel* channel);
  ControlChannel* CreateControlChannel(BaseSession* session, const std::string& content_name);
  void DestroyControlChannel(ControlChannel* channel);

  bool SetLocalRenderer(VideoRenderer* renderer);
  // Answers false before Init.
  bool SetLocalMonitor(bool enable);
  bool local_monitor() const { return local_monitor_; }
  void SetVoiceLogging(int level, const char* filter);
  void SetVideoLogging(int level, const char* filter);
  // Asked on the caller's thread.
  int GetCapabilities() { return engine_->GetCapabilities(); }

  void OnMessage(talk_base::Message* msg) override;

 private:
  // One payload for all three creators: each _w step reads only the fields its kind needs and
  // writes only its own result field.
  struct CreationParams : talk_base::MessageData {
    BaseSession* session = nullptr;
    std::string content_name;
    bool rtcp = false;
    SoundChannel* voice_channel = nullptr;
    SoundChannel* sound_result = nullptr;
    VideoChannel* video_result = nullptr;
    ControlChannel* control_result = nullptr;
  };
  struct LocalMonitor : talk_base::MessageData {
    bool enable = false;
    bool result = false;
  };
  struct LocalRenderer : talk_base::MessageData {
    VideoRenderer* renderer = nullptr;
    bool result = false;
  };
  struct LoggingOptions : talk_base::MessageData {
    int level = 0;
    std::string filter;
  };
  // The destroy payload; a channel the manager does not hold is ignored.
  template <class T>
  struct Target : talk_base::MessageData {
    T* channel = nullptr;
  };

  // False (nothing sent) without a worker or before Init.
  bool Send(uint32_t id, talk_base::MessageData* payload);

  SoundChannel* CreateSoundChannel_w(BaseSession* session, const std::string& content_name, bool rtcp);
  void DestroySoundChannel_w(SoundChannel* channel);
  VideoChannel* CreateVideoChannel_w(BaseSession* session, const std::string& content_name, bool rtcp,
                                     SoundChannel* voice_channel);
  void DestroyVideoChannel_w(VideoChannel* channel);
  ControlChannel* CreateControlChannel_w(BaseSession* session, const std::string& content_name);
  void DestroyControlChannel_w(ControlChannel* channel);

  // The channels are deleted first: Terminate, also run from the destructor, empties the vectors
  // before the engine goes.
  std::unique_ptr<MediaEngine> engine_;
  // Set only by a successful Init and cleared by Terminate; Send checks it.
  bool initialized_ = false;
  talk_base::Thread* worker_thread_;
  // Channels in creation order; Terminate deletes them from the back.
  std::vector<std::unique_ptr<SoundChannel>> sound_channels_;
  std::vector<std::unique_ptr<VideoChannel>> video_channels_;
  std::vector<std::unique_ptr<ControlChannel>> control_channels_;
  // The renderer last accepted, or the one set before Init, which Init hands to the engine.
  VideoRenderer* local_renderer_ = nullptr;
  // Changes only when the engine accepts the setting.
  bool local_monitor_ = false;
  // Taken by OnMessage and by every _w step around changes to the vectors.
  talk_base::CriticalSection crit_;
};

}  // namespace cricket
