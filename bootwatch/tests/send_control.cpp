// Sends one control code to the service's control socket as whoever runs it.
// Exit code: 0 delivered, 1 no service, 2 refused, 3 bad usage.
#include <cstdlib>

#include "platform/service_control.h"

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  // A verdict that takes long on a busy machine is still a verdict: wait
  // far longer than a caller in the field does.
  constexpr int kVerdictMs = 20000;
  switch (cv::platform::SendServiceControlCode(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)), kVerdictMs)) {
    case cv::platform::ServiceControlResult::kDelivered:
      return 0;
    case cv::platform::ServiceControlResult::kNoService:
      return 1;
    case cv::platform::ServiceControlResult::kRefused:
      return 2;
  }
  return 3;
}
