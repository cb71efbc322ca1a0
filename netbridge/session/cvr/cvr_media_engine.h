#pragma once
// CVR_MediaEngine: netbridge's media engine. It owns the two data channels
// "control" and "rvideo", makes a CVR_SoundChannel for each audio content and
// a CVR_VideoChannel for each video content, and lets the Proxy reach the
// current sound channel.
#include <functional>
#include <memory>
#include <string>

#include "netbridge/session/cvr/media_engine.h"
#include "netbridge/session/cvr/sound_channel.h"

namespace cricket {

class CVR_MediaEngine : public MediaEngine {
 public:
  // Makes the data channel of a content name.
  using DataChannelFactory = std::function<std::unique_ptr<ControlMediaChannel>(const std::string& content_name)>;

  CVR_MediaEngine(bool loopback, const DataChannelFactory& make_data_channel);
  // Shuts oRTP down when its scheduler runs; deletes the data channels.
  ~CVR_MediaEngine() override;

  bool Init() override { return true; }
  void Terminate() override {}
  int GetCapabilities() override { return 63; }
  // nullptr (logged) while another sound channel exists: it would share the
  // fixed UDP ports and cross-talk with this one.
  std::unique_ptr<SoundMediaChannel> CreateChannel() override;
  std::unique_ptr<VideoMediaChannel> CreateVideoChannel(SoundMediaChannel*) override {
    return std::make_unique<CVR_VideoChannel>();
  }
  ControlMediaChannel* GetDataChannel(const std::string& content_name) override;
  ControlMediaChannel* GetDataChannelByIndex(int index) override;
  SoundChannelHandle GetSoundChannel(int unused) override;
  bool SetLoopbackMode(bool loopback) override {
    loopback_ = loopback;
    return loopback;
  }
  bool SetVoiceOptions(int) override { return true; }
  bool SetVideoOptions(int) override { return true; }
  bool SetVoiceDevice(int) override { return true; }
  int GetInputLevel() override { return 0; }
  bool SetLocalMonitor(bool) override { return true; }
  bool SetLocalRenderer(VideoRenderer*) override { return true; }
  void SetVoiceLogging(int, const char*) override {}
  void SetVideoLogging(int, const char*) override {}
  int SetVideoCapture(int) override { return 0; }

  // For sound channels made afterwards; not owned.
  void SetStateCallback(CallBack* callback) { state_callback_ = callback; }
  void SetDataCallback(CallBack* callback) { data_callback_ = callback; }

 private:
  bool loopback_;
  CallBack* state_callback_ = nullptr;
  CallBack* data_callback_ = nullptr;
  std::shared_ptr<SoundChannelSlot> sound_slot_ = std::make_shared<SoundChannelSlot>();
  std::unique_ptr<ControlMediaChannel> control_channel_;
  std::unique_ptr<ControlMediaChannel> rvideo_channel_;
};

}  // namespace cricket
