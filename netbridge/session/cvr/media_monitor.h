#pragma once
// Polls a media channel's statistics on the worker thread at a fixed
// interval and reports a copy on the monitor thread (the one that made the
// monitor), never under the monitor's lock.
#include <algorithm>
#include <atomic>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/media_channel.h"

namespace cricket {

class MediaMonitor : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  enum { MSG_MONITOR_POLL = 1, MSG_MONITOR_START = 2, MSG_MONITOR_STOP = 3, MSG_MONITOR_SIGNAL = 4 };

  MediaMonitor(talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread)
      : worker_thread_(worker_thread), monitor_thread_(monitor_thread) {}
  ~MediaMonitor() override {
    monitoring_ = false;
    monitor_thread_->Clear(this);
    worker_thread_->Clear(this);
  }

  // At least every 100 ms.
  void Start(int interval_ms) {
    rate_ = std::max(interval_ms, 100);
    worker_thread_->Post(this, MSG_MONITOR_START);
  }
  void Stop() {
    worker_thread_->Post(this, MSG_MONITOR_STOP);
    rate_ = 0;
  }

  void OnMessage(talk_base::Message* msg) override {
    switch (msg->message_id) {
      case MSG_MONITOR_START:
        if (!monitoring_) {
          monitoring_ = true;
          PollMediaChannel();
        }
        break;
      case MSG_MONITOR_POLL:
        PollMediaChannel();
        break;
      case MSG_MONITOR_STOP:
        if (monitoring_) {
          monitoring_ = false;
          worker_thread_->Clear(this);
        }
        break;
      case MSG_MONITOR_SIGNAL:
        Update();
        break;
    }
  }

 protected:
  virtual void GetStats() = 0;
  virtual void Update() = 0;

  talk_base::CriticalSection crit_;

 private:
  void PollMediaChannel() {
    GetStats();
    monitor_thread_->Post(this, MSG_MONITOR_SIGNAL);
    worker_thread_->PostDelayed(rate_.load(), this, MSG_MONITOR_POLL);
  }

  talk_base::Thread* const worker_thread_;
  talk_base::Thread* const monitor_thread_;
  std::atomic<bool> monitoring_{false};
  std::atomic<int> rate_{0};
};

// The typed monitor over a sound or video media channel.
template <class MC, class MI = MediaInfo>
class MediaMonitorT : public MediaMonitor {
 public:
  MediaMonitorT(MC* media_channel, talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread)
      : MediaMonitor(worker_thread, monitor_thread), media_channel_(media_channel) {}

  sigslot::signal2<MC*, const MI&> SignalUpdate;

 protected:
  void GetStats() override {
    talk_base::CritScope lock(&crit_);
    media_info_.words[8] = -1;
    if (!media_channel_->GetStats(&media_info_)) media_info_.words[8] = -1;
  }
  void Update() override {
    MI copy;
    {
      talk_base::CritScope lock(&crit_);
      copy = media_info_;
    }
    SignalUpdate(media_channel_, copy);
  }

 private:
  MC* const media_channel_;
  MI media_info_;
};

}  // namespace cricket
