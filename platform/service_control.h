#pragma once
// User-defined controls for the launcher service (the stand-in for the
// service control manager's ControlService): one SEQPACKET record carrying
// the control code goes to the service's control socket, and the service
// answers with one record saying whether it accepted it.
//
//   socket:  /run/corvantel-vuruze/bootwatch.sock (root-owned; the service
//            checks the sender with SO_PEERCRED); $CV_BOOTWATCH_SOCKET
//            overrides the path (tests)
//   request: u32 control code, little-endian (4 bytes)
//   reply:   u32 0 = accepted, anything else = refused, little-endian
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace cv::platform {

inline constexpr const char* kServiceControlSocket = "/run/corvantel-vuruze/bootwatch.sock";

// $CV_BOOTWATCH_SOCKET when set and absolute, else kServiceControlSocket.
std::string ServiceControlSocketPath();

enum class ServiceControlResult {
  kDelivered,  // the service runs and accepted the control
  kNoService,  // nothing listens (the service is not installed or not running)
  kRefused,    // the service answered with a refusal, or did not answer in time
};

// Sends `code`; waits at most timeout_ms for the answer.
ServiceControlResult SendServiceControlCode(uint32_t code, int timeout_ms = 3000);

}  // namespace cv::platform
