// framepump_standin: plays vidpump's side of its two loopback links with no
// capture or encoding behind it, so that what the relay between them costs
// can be measured on its own.
//   framepump_standin -p <port> [-r <w>,<h>] [-c <words>]
// Connects the control link, then the video link, to 127.0.0.1:<port>; for
// every SyncAck read on the video link it sends one plain FrameHeader and
// w*h/16 bytes at once. Ends when a link closes (-2, seen as 254) or on
// SIGTERM (2).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/wire_media.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {
void EndWithTwo(int) { _exit(2); }

cv::platform::Socket ConnectWithRetries(int port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto s = cv::platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port), 1000);
    if (s) return std::move(*s);
    cv::platform::SleepMs(100);
  }
  return {};
}
}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, EndWithTwo);
  cv::platform::IgnoreSigpipe();
  int port = 16784, width = 1024, height = 768;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0)
      port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-r") == 0)
      std::sscanf(argv[++i], "%d,%d", &width, &height);
    else if (std::strcmp(argv[i], "-c") == 0)
      ++i;
  }
  cv::platform::Socket control = ConnectWithRetries(port);
  cv::platform::Socket video = ConnectWithRetries(port);
  if (!control.valid() || !video.valid()) return 254;
  video.SetNoDelay(true);
  const size_t payload = static_cast<size_t>(width) * height / 16;
  std::vector<uint8_t> frame(4 + payload, 0x5a);
  const auto header = cv::FrameHeader{static_cast<int32_t>(payload), 0}.Encode(cv::FrameHeaderLayout::kPlain);
  std::memcpy(frame.data(), header.bytes.data(), header.size);
  uint8_t ack[cv::SyncAck::kSize];
  for (;;) {
    if (!video.RecvAll(ack, sizeof ack)) return 254;
    if (!video.SendAll(frame.data(), frame.size())) return 254;
  }
}
