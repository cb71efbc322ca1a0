/*
 * Polls a sound channel's input and output levels and its active streams, then hands a copy of
 * them to SignalUpdate listeners.
 */
#include "netbridge/session/cvr/media_monitor.h"

#include "netbridge/session/cvr/channel.h"

namespace cricket {

// Polls run on the channel's own worker thread, the thread its _w getters are called on.
AudioMonitor::AudioMonitor(SoundChannel* channel, talk_base::Thread* monitor_thread)
    : PollingMonitor(channel->worker_thread(), monitor_thread), channel_(channel) {}

void AudioMonitor::GetStats() {
  talk_base::CritScope lock(&crit_);
  audio_info_.input_level = channel_->GetInputLevel_w();
  audio_info_.output_level = channel_->GetOutputLevel_w();
  // The list is this poll's answer, not a growing record.
  audio_info_.active_streams.clear();
  channel_->GetActiveStreams_w(&audio_info_.active_streams);
}

void AudioMonitor::Update() {
  const AudioInfo copy = Snapshot(audio_info_);
  SignalUpdate(this, copy);
}

}  // namespace cricket
