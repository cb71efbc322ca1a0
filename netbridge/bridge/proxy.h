#pragma once
// The Proxy: netbridge's bridge between one peer and deskhost. It turns the
// call client's session events into STATUS records on deskhost's pipe. The
// local links to deskhost's ports come with the bridge itself.
#include <cstddef>
#include <cstdint>

#include "netbridge/bridge/pipe_client.h"

namespace cv::netbridge {

class CVR_DeskShare;

// Session events raised by the call client.
enum SessionEvent : int {
  kEventConnecting = 1,
  kEventLoggingIn = 2,
  kEventLoggedIn = 3,
  kEventLoggedOut = 4,
  kEventPeerLeft = 5,
  kEventInitiateSent = 101,
  kEventIncomingAccepted = 102,
  kEventAcceptReceived = 104,
  kEventRejectReceived = 108,
  kEventTerminateReceived = 111,
  kEventInProgress = 112,
};

// The reason code netbridge adds to the engine's: the XMPP socket broke.
inline constexpr int32_t kNetworkBrokenCode = 14;
inline constexpr const char* kNetworkBrokenText = "The network has been broken down!";

class ProxyBase {
 public:
  virtual ~ProxyBase() = default;
  virtual void OnSessionEvent(int code, int value, const char* text, size_t length) = 0;
  virtual void OnControlData(int kind, const uint8_t* data, size_t length) = 0;
  virtual void OnChannelState(int kind, int state) = 0;
  virtual void OnNetworkBroken(int error) = 0;
};

class Proxy : public ProxyBase, public SessionControl {
 public:
  Proxy(PipeClient* pipe, CVR_DeskShare* share) : pipe_(pipe), share_(share) {}

  void OnSessionEvent(int code, int value, const char* text, size_t length) override;
  void OnControlData(int kind, const uint8_t* data, size_t length) override;
  void OnChannelState(int kind, int state) override;
  void OnNetworkBroken(int error) override;

  bool CloseLinks() override;
  void StopSession() override;

 private:
  void WriteStatus(int32_t status, int32_t value, const char* text, size_t length);

  PipeClient* pipe_;
  CVR_DeskShare* share_;
};

}  // namespace cv::netbridge
