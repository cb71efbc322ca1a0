// audpump_standin: the smallest program that speaks audpump's side of its
// link to deskhost, for tests while the real audpump is not built.
//   audpump_standin -p <port> [-c 0x<opt>,0x<must>] [-f]
// About 2 s after the start it connects once to 127.0.0.1:<port> (three
// tries 200 ms apart); with -f it then ends with 2. Otherwise it sends an
// AudioFormatMessage (48 kHz, 16 bits, 480 samples) and a silent
// AudioPacket every 10 ms until a send fails (-2) or it is ended (SIGTERM: 2).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/wire_media.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {
void EndWithTwo(int) { _exit(2); }
}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, EndWithTwo);
  cv::platform::IgnoreSigpipe();
  int port = 0;
  bool trial = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      ++i;
    } else if (std::strcmp(argv[i], "-f") == 0) {
      trial = true;
    } else {
      return 1;
    }
  }
  cv::platform::SleepMs(2000);
  cv::platform::Socket link;
  for (int attempt = 0; attempt < 3 && !link.valid(); ++attempt) {
    cv::platform::SleepMs(200);
    auto s = cv::platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port), 2000);
    if (s) link = std::move(*s);
  }
  if (trial) return 2;
  if (!link.valid()) return 254;
  const auto format = cv::AudioFormatMessage{48000, 16, 480}.Encode();
  if (!link.SendAll(format.data(), format.size())) return 254;
  for (;;) {
    const auto packet = cv::AudioPacket{0, cv::platform::MultimediaMs()}.Encode();
    if (!link.SendAll(packet.data(), packet.size())) return 254;
    cv::platform::SleepMs(10);
  }
}
