#include "netbridge/bridge/proxy.h"

#include <cstring>
#include <string>

#include "netbridge/base/logging.h"
#include "netbridge/bridge/deskshare.h"

namespace cv::netbridge {

void Proxy::WriteStatus(int32_t status, int32_t value, const char* text, size_t length) {
  PipeStatusRecord record;
  record.status = status;
  record.value = value;
  if (text) record.text.assign(text, strnlen(text, length));
  pipe_->WritePipeStatus(record);
}

void Proxy::OnSessionEvent(int code, int value, const char* text, size_t length) {
  switch (code) {
    case kEventConnecting:
      WriteStatus(kNetbridgeStatusConnecting, 0, nullptr, 0);
      break;
    case kEventLoggingIn:
      WriteStatus(kNetbridgeStatusLoggingIn, 0, nullptr, 0);
      break;
    case kEventLoggedIn:
      pipe_->SetLoggedIn(true);
      WriteStatus(kNetbridgeStatusLoggedIn, 0, nullptr, 0);
      break;
    case kEventLoggedOut:
      pipe_->SetLoggedIn(false);
      WriteStatus(kNetbridgeStatusFailed, value, text, length);
      break;
    case kEventPeerLeft:
    case kEventTerminateReceived:
      CloseLinks();
      break;
    default:
      break;
  }
}

void Proxy::OnControlData(int, const uint8_t*, size_t) {}

void Proxy::OnChannelState(int, int state) {
  if (state == 0) CloseLinks();
}

void Proxy::OnNetworkBroken(int) {
  WriteStatus(kNetbridgeStatusFailed, kNetworkBrokenCode, kNetworkBrokenText, std::strlen(kNetworkBrokenText));
  CloseLinks();
  StopSession();
}

bool Proxy::CloseLinks() { return true; }

void Proxy::StopSession() {
  if (share_) share_->Stop();
}

}  // namespace cv::netbridge
