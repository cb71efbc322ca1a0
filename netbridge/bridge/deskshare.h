#pragma once
// CVR_DeskShare: the driver of netbridge's one XMPP session. Start runs the
// whole session on the calling (main) thread; Stop ends it from any thread.
// A heartbeat presence goes out every 60 s while the login stands.
#include <memory>
#include <string>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/mutex.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/bridge/proxy.h"

namespace buzz {
class XmppPump;
}

namespace cricket {
class CallBack;
class CVR_MediaEngine;
}  // namespace cricket

namespace cv::netbridge {

class CVR_CallClient;
class CVR_DeskShare;
struct NetbridgeSettings;

// The login's media engine, loopback on: `channel_state` hears of each sound
// channel's end, `control_data` gets the peer's bytes on "control"; both may
// be nullptr. The data channels run their streams on `worker`.
std::unique_ptr<cricket::CVR_MediaEngine> CreateMediaEngine(talk_base::Thread* worker, cricket::CallBack* control_data,
                                                            cricket::CallBack* channel_state);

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
  // The Proxy's callbacks that the media engine registers; set before Start.
  void SetMediaCallbacks(cricket::CallBack* control_data, cricket::CallBack* channel_state) {
    control_data_callback_ = control_data;
    channel_state_callback_ = channel_state;
  }

  bool Start(const char* account, const char* password, const char* host_name);
  // Runs the session; false at once for an invalid JID.
  bool Login();
  void Stop() NB_EXCLUDES(main_lock_);

  void OnHeartbeatStart() NB_EXCLUDES(main_lock_);
  void OnHeartbeatStop();
  bool SendHeartbeat() NB_EXCLUDES(main_lock_);
  void OnXmppSocketClose(int error);

  // While the session's loop runs; used on the main thread.
  CVR_CallClient* call_client() NB_EXCLUDES(main_lock_);

  // ProxyPeer: the Proxy's way to the peer, from its own threads.
  bool SendControlData(std::vector<uint8_t> data) override NB_EXCLUDES(main_lock_);
  VideoResult SendVideoFrame(std::vector<uint8_t> frame) override NB_EXCLUDES(main_lock_);
  void SendAudioPacket(const uint8_t* data, size_t length) override NB_EXCLUDES(main_lock_);
  void Hangup() override NB_EXCLUDES(main_lock_);

 private:
  // The call client and its media engine, made and dropped under main_lock_.
  CVR_CallClient* CreateCallClient(buzz::XmppPump* pump, const NetbridgeSettings& settings) NB_EXCLUDES(main_lock_);
  void DestroyCallClient() NB_EXCLUDES(main_lock_);

  ProxyBase* sink_ = nullptr;
  cricket::CallBack* control_data_callback_ = nullptr;
  cricket::CallBack* channel_state_callback_ = nullptr;
  std::string jid_;
  std::unique_ptr<CVR_CallClient> call_client_ NB_GUARDED_BY(main_lock_);
  CmdConsole* console_ NB_GUARDED_BY(main_lock_) = nullptr;
  talk_base::CriticalSection heartbeat_lock_;
  int heartbeat_ NB_GUARDED_BY(heartbeat_lock_) = 0;
  std::string account_;
  std::string password_;
  std::string host_name_;
  buzz::XmppPump* pump_ = nullptr;  // while the session's loop runs
  // Guards call_client_ (the Proxy's threads use it while they hold the
  // lock), console_ and main_thread_.
  talk_base::Mutex main_lock_;
  talk_base::Thread* main_thread_ NB_GUARDED_BY(main_lock_) = nullptr;  // while the session's loop runs
};

}  // namespace cv::netbridge
