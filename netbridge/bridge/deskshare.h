#pragma once
// CVR_DeskShare: the driver of netbridge's one XMPP session. Start runs the
// whole session on the calling (main) thread; Stop ends it from any thread.
// A heartbeat presence goes out every 60 s while the login stands.
#include <memory>
#include <mutex>
#include <string>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/bridge/proxy.h"

namespace buzz {
class XmppPump;
}

namespace cv::netbridge {

class CVR_CallClient;
class CVR_DeskShare;

// The session loop's message handler.
class CmdConsole : public talk_base::MessageHandler {
 public:
  enum { MSG_HANGUP = 1, MSG_HEARTBEAT = 10 };
  explicit CmdConsole(CVR_DeskShare* share) : share_(share) {}
  void OnMessage(talk_base::Message* msg) override;

 private:
  CVR_DeskShare* share_;
};

class CVR_DeskShare : public sigslot::has_slots, public ProxyPeer {
 public:
  static constexpr int kHeartbeatMs = 60000;

  CVR_DeskShare();
  ~CVR_DeskShare() override;
  CVR_DeskShare(const CVR_DeskShare&) = delete;
  CVR_DeskShare& operator=(const CVR_DeskShare&) = delete;

  // The event sink (the Proxy); set before Start.
  void SetSink(ProxyBase* sink) { sink_ = sink; }

  bool Start(const char* account, const char* password, const char* host_name);
  // Runs the session; false at once for an invalid JID.
  bool Login();
  void Stop();

  void OnHeartbeatStart();
  void OnHeartbeatStop();
  bool SendHeartbeat();
  void OnXmppSocketClose(int error);

  CVR_CallClient* call_client() { return call_client_.get(); }

  // ProxyPeer: the Proxy's way to the peer, from its own threads.
  bool SendControlData(std::vector<uint8_t> data) override;
  VideoResult SendVideoFrame(std::vector<uint8_t> frame) override;
  void SendAudioPacket(const uint8_t* data, size_t length) override;
  void Hangup() override;

 private:
  ProxyBase* sink_ = nullptr;
  std::string jid_;
  std::unique_ptr<CVR_CallClient> call_client_;
  CmdConsole* console_ = nullptr;
  talk_base::CriticalSection heartbeat_lock_;
  int heartbeat_ = 0;
  std::string account_;
  std::string password_;
  std::string host_name_;
  buzz::XmppPump* pump_ = nullptr;  // while the session's loop runs
  std::mutex main_lock_;
  talk_base::Thread* main_thread_ = nullptr;  // while the session's loop runs
};

}  // namespace cv::netbridge
