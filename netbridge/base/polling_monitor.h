#pragma once
// The poll chain that the media, audio and connection monitors share: a
// start posted to the worker thread polls there at once and then every
// interval; each poll posts a report to the monitor thread, where the
// monitor raises its signal with a copy of what the poll found, outside
// the monitor's lock. Start and Stop only post, so any thread may call them.
//
// Delete a monitor on its worker thread (or once that thread has ended),
// and only while its monitor thread is not raising a report of it: from a
// slot of that report is fine (nothing of the monitor is touched after the
// signal), as is a blocking send from the monitor thread to the worker.
// Its pending polls and reports go with it.
#include <atomic>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"

namespace talk_base {

class PollingMonitor : public MessageHandler, public sigslot::has_slots {
 public:
  enum { MSG_MONITOR_POLL = 1, MSG_MONITOR_START = 2, MSG_MONITOR_STOP = 3, MSG_MONITOR_SIGNAL = 4 };
  static constexpr int kMinIntervalMs = 100;

  PollingMonitor(Thread* worker_thread, Thread* monitor_thread)
      : worker_thread_(worker_thread), monitor_thread_(monitor_thread) {}
  ~PollingMonitor() override = default;

  // Polls every `interval_ms`, but at least kMinIntervalMs apart. A start
  // while monitoring keeps the one chain.
  void Start(int interval_ms);
  // Ends the chain; its pending poll is removed.
  void Stop();

  void OnMessage(Message* msg) override;

  Thread* worker_thread() const { return worker_thread_; }
  Thread* monitor_thread() const { return monitor_thread_; }

 protected:
  // Worker thread: gathers what the next report carries, under crit_.
  virtual void GetStats() = 0;
  // Monitor thread: raises the report with a copy taken by Snapshot; must
  // not touch the monitor after raising it (a slot may delete it).
  virtual void Update() = 0;

  // A copy of `value` taken under the lock.
  template <class T>
  T Snapshot(const T& value) {
    CritScope lock(&crit_);
    return value;
  }

  CriticalSection crit_;

 private:
  void Poll();

  Thread* const worker_thread_;
  Thread* const monitor_thread_;
  std::atomic<bool> monitoring_{false};
  std::atomic<int> rate_{0};
};

}  // namespace talk_base
