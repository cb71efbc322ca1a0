/*
 * Runs the shared poll chain. Start and Stop post to the worker, which polls, posts a report to
 * the monitor thread and reschedules itself every rate_ milliseconds.
 */
#include "netbridge/base/polling_monitor.h"

#include <algorithm>

#include "netbridge/base/logging.h"

namespace talk_base {

void PollingMonitor::Start(int interval_ms) {
  // Start(30) polls every 100 ms.
  rate_ = std::max(interval_ms, kMinIntervalMs);
  worker_thread_->Post(this, MSG_MONITOR_START);
}

void PollingMonitor::Stop() {
  worker_thread_->Post(this, MSG_MONITOR_STOP);
  rate_ = 0;
}

void PollingMonitor::OnMessage(Message* msg) {
  // Polls and their data belong to the worker, reports to the monitor thread.
  Thread* const expected = msg->message_id == MSG_MONITOR_SIGNAL ? monitor_thread_ : worker_thread_;
  if (!expected->IsCurrent()) {
    LOG(LS_ERROR) << "Monitor message " << msg->message_id << " on the wrong thread, dropped";
    return;
  }
  switch (msg->message_id) {
    case MSG_MONITOR_START:
      // A second start while running is ignored, so only one chain of delayed polls stays.
      if (!monitoring_) {
        monitoring_ = true;
        Poll();
      }
      break;
    case MSG_MONITOR_POLL:
      Poll();
      break;
    case MSG_MONITOR_STOP:
      if (monitoring_) {
        monitoring_ = false;
        // Removes the pending delayed poll, which ends the chain.
        worker_thread_->Clear(this);
      }
      break;
    case MSG_MONITOR_SIGNAL:
      Update();  // may have deleted this monitor
      break;
  }
}

void PollingMonitor::Poll() {
  GetStats();
  monitor_thread_->Post(this, MSG_MONITOR_SIGNAL);
  worker_thread_->PostDelayed(rate_.load(), this, MSG_MONITOR_POLL);
}

}  // namespace talk_base
