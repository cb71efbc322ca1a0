#include "netbridge/session/cvr/cvr_media_engine.h"

#include "netbridge/base/logging.h"
#include "netbridge/session/cvr/media_description.h"

namespace cricket {

CVR_MediaEngine::CVR_MediaEngine(bool loopback, const DataChannelFactory& make_data_channel) : loopback_(loopback) {
  // 1. Loopback stored; no callbacks, no current sound channel (the field initialisers).
  // 2. The two data channels, not connected yet.
  if (make_data_channel) {
    control_channel_ = make_data_channel(CN_CONTROL);
    rvideo_channel_ = make_data_channel(CN_RVIDEO);
  }
  // 3. oRTP, with its scheduler only when loopback is off.
  InitOrtp(!loopback);
}

CVR_MediaEngine::~CVR_MediaEngine() { ShutdownOrtp(); }

std::unique_ptr<SoundMediaChannel> CVR_MediaEngine::CreateChannel() {
  // 1. A sound channel with the current loopback flag.
  std::unique_ptr<CVR_SoundChannel> channel = CVR_SoundChannel::Create(loopback_);
  if (!channel) {
    LOG(LS_ERROR) << "A sound channel exists already: a second one would share its UDP ports, refused";
    return nullptr;
  }
  // 2. The callbacks.
  channel->SetDataCallback(data_callback_);
  channel->SetStateCallback(state_callback_);
  // 3. Remembered as the current sound channel.
  channel->SetSlot(sound_slot_);
  std::lock_guard<std::mutex> lock(sound_slot_->lock);
  sound_slot_->current = channel.get();
  return channel;
}

ControlMediaChannel* CVR_MediaEngine::GetDataChannel(const std::string& content_name) {
  if (content_name == CN_CONTROL) return control_channel_.get();
  if (content_name == CN_RVIDEO) return rvideo_channel_.get();
  return nullptr;
}

ControlMediaChannel* CVR_MediaEngine::GetDataChannelByIndex(int index) {
  if (index == 0) return control_channel_.get();
  if (index == 1) return rvideo_channel_.get();
  return nullptr;
}

SoundChannelHandle CVR_MediaEngine::GetSoundChannel(int) {
  std::unique_lock<std::mutex> lock(sound_slot_->lock);
  SoundMediaChannel* current = sound_slot_->current;
  if (!current) return {};
  return SoundChannelHandle(std::move(lock), current);
}

}  // namespace cricket
