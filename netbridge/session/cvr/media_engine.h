#pragma once
// The media engine: what the channel manager asks for media channels, and
// the lookups through which the Proxy and the call client reach them.
// MediaEngine::Create makes the default engine, a composite of three parts
// that do nothing and make no channel.
#include <memory>
#include <mutex>
#include <string>

#include "netbridge/base/sigslot.h"
#include "netbridge/session/cvr/media_channel.h"

namespace cricket {

// The current sound channel, kept alive for as long as the handle lives:
// the channel layer waits for the handle before it deletes the channel. Hold
// it for one send only, and never ask the engine again while holding it.
class SoundChannelHandle {
 public:
  SoundChannelHandle() = default;
  SoundChannelHandle(std::unique_lock<std::mutex> lock, SoundMediaChannel* channel)
      : lock_(std::move(lock)), channel_(channel) {}
  SoundMediaChannel* get() const { return channel_; }
  SoundMediaChannel* operator->() const { return channel_; }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::unique_lock<std::mutex> lock_;
  SoundMediaChannel* channel_ = nullptr;
};

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;
  // The default engine: does nothing and makes no channel.
  static std::unique_ptr<MediaEngine> Create();

  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  virtual int GetCapabilities() = 0;
  // Owned by the caller; nullptr when the engine makes none.
  virtual std::unique_ptr<SoundMediaChannel> CreateChannel() = 0;
  virtual std::unique_ptr<VideoMediaChannel> CreateVideoChannel(SoundMediaChannel* voice_channel) = 0;
  // Owned by the engine; nullptr for none.
  virtual ControlMediaChannel* GetDataChannel(const std::string& content_name) = 0;
  virtual ControlMediaChannel* GetDataChannelByIndex(int index) = 0;
  virtual SoundChannelHandle GetSoundChannel(int unused) = 0;
  virtual bool SetLoopbackMode(bool loopback) = 0;
  virtual bool SetVoiceOptions(int options) = 0;
  virtual bool SetVideoOptions(int options) = 0;
  virtual bool SetVoiceDevice(int device) = 0;
  virtual int GetInputLevel() = 0;
  virtual bool SetLocalMonitor(bool enable) = 0;
  virtual bool SetLocalRenderer(VideoRenderer* renderer) = 0;
  virtual void SetVoiceLogging(int level, const char* filter) = 0;
  virtual void SetVideoLogging(int level, const char* filter) = 0;
  virtual int SetVideoCapture(int capture) = 0;
};

class NullVoiceEngine {
 public:
  bool Init() { return true; }
  void Terminate() {}
  int GetCapabilities() { return 0; }
  std::unique_ptr<SoundMediaChannel> CreateChannel() { return nullptr; }
  bool SetOptions(int) { return true; }
  bool SetDevice(int) { return true; }
  int GetInputLevel() { return 0; }
  bool SetLocalMonitor(bool) { return true; }
  void SetLogging(int, const char*) {}
};

class NullVideoEngine {
 public:
  bool Init() { return true; }
  void Terminate() {}
  int GetCapabilities() { return 0; }
  std::unique_ptr<VideoMediaChannel> CreateChannel(SoundMediaChannel*) { return nullptr; }
  bool SetOptions(int) { return true; }
  bool SetLocalRenderer(VideoRenderer*) { return true; }
  void SetLogging(int, const char*) {}
  sigslot::signal1<bool> SignalCaptureResult;
};

class NullControlEngine {
 public:
  ControlMediaChannel* GetDataChannel(const std::string&) { return nullptr; }
  sigslot::signal1<bool> SignalCaptureResult;
};

template <class VOICE, class VIDEO, class CONTROL>
class CompositeMediaEngine : public MediaEngine {
 public:
  bool Init() override { return voice_.Init() && video_.Init(); }
  void Terminate() override {
    video_.Terminate();
    voice_.Terminate();
  }
  int GetCapabilities() override { return voice_.GetCapabilities() | video_.GetCapabilities(); }
  std::unique_ptr<SoundMediaChannel> CreateChannel() override { return voice_.CreateChannel(); }
  std::unique_ptr<VideoMediaChannel> CreateVideoChannel(SoundMediaChannel* voice_channel) override {
    return video_.CreateChannel(voice_channel);
  }
  ControlMediaChannel* GetDataChannel(const std::string& content_name) override {
    return control_.GetDataChannel(content_name);
  }
  ControlMediaChannel* GetDataChannelByIndex(int) override { return nullptr; }
  SoundChannelHandle GetSoundChannel(int) override { return {}; }
  bool SetLoopbackMode(bool) override { return true; }
  bool SetVoiceOptions(int options) override { return voice_.SetOptions(options); }
  bool SetVideoOptions(int options) override { return video_.SetOptions(options); }
  bool SetVoiceDevice(int device) override { return voice_.SetDevice(device); }
  int GetInputLevel() override { return voice_.GetInputLevel(); }
  bool SetLocalMonitor(bool enable) override { return voice_.SetLocalMonitor(enable); }
  bool SetLocalRenderer(VideoRenderer* renderer) override { return video_.SetLocalRenderer(renderer); }
  void SetVoiceLogging(int level, const char* filter) override { voice_.SetLogging(level, filter); }
  void SetVideoLogging(int level, const char* filter) override { video_.SetLogging(level, filter); }
  int SetVideoCapture(int) override { return 3; }

 private:
  VOICE voice_;
  VIDEO video_;
  CONTROL control_;
};

using NullMediaEngine = CompositeMediaEngine<NullVoiceEngine, NullVideoEngine, NullControlEngine>;

inline std::unique_ptr<MediaEngine> MediaEngine::Create() { return std::make_unique<NullMediaEngine>(); }

}  // namespace cricket
