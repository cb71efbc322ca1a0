/*
 * Each poll copies the channel's connection infos under crit_, and Update raises SignalUpdate with
 * a snapshot of them. Once SignalDestroyed clears channel_, polls report an empty list.
 */
#include "netbridge/p2p/socket_monitor.h"

namespace cricket {

SocketMonitor::SocketMonitor(TransportChannel* channel, talk_base::Thread* worker_thread,
                             talk_base::Thread* monitor_thread)
    : PollingMonitor(worker_thread, monitor_thread), channel_(channel) {
  channel_->SignalDestroyed.connect(this, &SocketMonitor::OnChannelDestroyed);
}

void SocketMonitor::GetStats() {
  talk_base::CritScope lock(&crit_);
  // Cleared first, so a poll after the channel is gone reports no connection.
  connection_infos_.clear();
  if (channel_) channel_->GetStats(&connection_infos_);
}

void SocketMonitor::Update() {
  const std::vector<ConnectionInfo> copy = Snapshot(connection_infos_);
  SignalUpdate(this, copy);
}

void SocketMonitor::OnChannelDestroyed(TransportChannel*) {
  talk_base::CritScope lock(&crit_);
  channel_ = nullptr;
}

}  // namespace cricket
