#pragma once
// CVR_DeskShare: the driver of netbridge's one XMPP session. Start runs the
// whole session on the calling (main) thread; Stop ends it from any thread.
#include <mutex>
#include <string>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"

namespace cv::netbridge {

class ProxyBase;

class CVR_DeskShare : public sigslot::has_slots {
 public:
  CVR_DeskShare() = default;
  CVR_DeskShare(const CVR_DeskShare&) = delete;
  CVR_DeskShare& operator=(const CVR_DeskShare&) = delete;

  // The event sink (the Proxy); set before Start.
  void SetSink(ProxyBase* sink) { sink_ = sink; }

  bool Start(const char* account, const char* password, const char* host_name);
  // Runs the session; false at once for an invalid JID.
  bool Login();
  void Stop();

 private:
  ProxyBase* sink_ = nullptr;
  std::string account_;
  std::string password_;
  std::string host_name_;
  std::mutex main_lock_;
  talk_base::Thread* main_thread_ = nullptr;  // while the session's loop runs
};

}  // namespace cv::netbridge
