#pragma once
// The connection monitor: polls a transport channel's connections on the
// worker thread and reports a copy on the monitor thread. The poll chain and
// the rules for deleting it are PollingMonitor's. Once the channel is
// destroyed the reports carry no connection.
#include <vector>

#include "netbridge/base/polling_monitor.h"
#include "netbridge/p2p/transport.h"

namespace cricket {

class SocketMonitor : public talk_base::PollingMonitor {
 public:
  SocketMonitor(TransportChannel* channel, talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread);
  ~SocketMonitor() override = default;

  sigslot::signal2<SocketMonitor*, const std::vector<ConnectionInfo>&> SignalUpdate;

 protected:
  void GetStats() override;
  void Update() override;

 private:
  void OnChannelDestroyed(TransportChannel* channel);

  TransportChannel* channel_;  // worker, under crit_
  std::vector<ConnectionInfo> connection_infos_;
};

}  // namespace cricket
