#pragma once
// The media channel monitors: statistics of a sound or video media channel
// (MediaMonitorT) and the levels and active streams of a sound channel
// (AudioMonitor), polled on the worker thread at a fixed interval and
// reported with a copy on the monitor thread, never under the monitor's
// lock. The poll chain and the rules for deleting a monitor are
// PollingMonitor's.
#include "netbridge/base/polling_monitor.h"
#include "netbridge/session/cvr/media_channel.h"

namespace cricket {

class SoundChannel;

class MediaMonitor : public talk_base::PollingMonitor {
 public:
  using PollingMonitor::PollingMonitor;
};

// The typed monitor over a sound or video media channel.
template <class MC, class MI = MediaInfo>
class MediaMonitorT : public MediaMonitor {
 public:
  MediaMonitorT(MC* media_channel, talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread)
      : MediaMonitor(worker_thread, monitor_thread), media_channel_(media_channel) {}
  ~MediaMonitorT() override = default;

  sigslot::signal2<MC*, const MI&> SignalUpdate;

 protected:
  // The last word says -1 unless the media channel fills it.
  void GetStats() override {
    talk_base::CritScope lock(&crit_);
    media_info_.words[8] = -1;
    if (!media_channel_->GetStats(&media_info_)) media_info_.words[8] = -1;
  }
  void Update() override {
    const MI copy = Snapshot(media_info_);
    SignalUpdate(media_channel_, copy);
  }

 private:
  MC* const media_channel_;
  MI media_info_;
};

// Levels and active streams of a sound channel, polled on its worker thread.
class AudioMonitor : public talk_base::PollingMonitor {
 public:
  AudioMonitor(SoundChannel* channel, talk_base::Thread* monitor_thread);
  ~AudioMonitor() override = default;

  SoundChannel* channel() const { return channel_; }

  sigslot::signal2<AudioMonitor*, const AudioInfo&> SignalUpdate;

 protected:
  void GetStats() override;
  void Update() override;

 private:
  SoundChannel* const channel_;
  AudioInfo audio_info_;
};

}  // namespace cricket
