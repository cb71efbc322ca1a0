// testviewer: a viewer on the local network, for tests and by hand.
//
//   testviewer [-H host] [-p port] [-t timeout_ms] probe [-e]
//   testviewer [-H host] [-p port] [-t timeout_ms] auth -P password
//              [-r width,height] [-o optional] [-m mandatory] [-d device]
//              [-n name] [-l launch_target] [-s] [-f frames [-O out.h264]]
//
// probe: sends ProbeRequest (-e: extended) and prints every field of the reply.
// auth:  sends AuthRequest and prints every field of AuthReply (-s asks for
//        the host's display size). With -f it then opens the session's
//        connections, acknowledges and reads that many frames (one line each)
//        and writes them to -O.
// -h prints this usage.
// Exit codes: 0 done (and -h), 1 usage, 2 no reply or a link failed, 3 refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "deskhost/tests/viewer/viewer_client.h"

namespace {

// Writes the full usage to stderr by default; -h and --help pass stdout.
void Usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: testviewer [-H host] [-p port] [-t timeout_ms] probe [-e]\n"
               "       testviewer [-H host] [-p port] [-t timeout_ms] auth -P password\n"
               "                  [-r width,height] [-o optional] [-m mandatory] [-d device]\n"
               "                  [-n name] [-l launch_target] [-s] [-f frames [-O out.h264]]\n"
               "  -H host         deskhost's address (127.0.0.1)\n"
               "  -p port         its control port (6783)\n"
               "  -t timeout_ms   how long each reply or link may take (10000)\n"
               "  probe           sends a ProbeRequest and prints every field of the reply\n"
               "    -e            asks for the extended reply (server id, wireless, MAC address)\n"
               "  auth            sends an AuthRequest and prints every field of the AuthReply\n"
               "    -P password   the password (sent as its SHA-1)\n"
               "    -r w,h        the screen size the viewer asks for (1024,768)\n"
               "    -s            asks for the host's display size in place of -r\n"
               "    -o optional   optional feature bits (0): 0x2 A/V sync, 0x4 Unicode keys,\n"
               "                  0x8 WAN transport; 0x1 flow control is not granted\n"
               "    -m mandatory  mandatory feature bits (0): 1 input only (no picture;\n"
               "                  ctrlagent on Port+3); any other bit is refused (result 3)\n"
               "    -d device     device type (1): the window shows iPhone (1), iPod (6) or\n"
               "                  iPad (any other)\n"
               "    -n name       the viewer's name, as the connect bubble shows it (testviewer)\n"
               "    -l target     a file or address that deskhost opens (xdg-open) when the\n"
               "                  session begins\n"
               "    -f frames     once accepted, opens the session's links and reads that many\n"
               "                  video frames, one line each\n"
               "    -O file       with -f, writes the frames' H.264 data to file\n"
               "exit codes: 0 done, 1 usage, 2 no reply or a link failed, 3 refused\n");
}

// Parses with base 0, so "0x8" gives 8 and "010" gives 8 (octal). errno catches out-of-range
// values, end == text catches empty text, and *end rejects trailing text such as "12ab". Values
// above max are refused.
bool Number(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno || end == text || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  unsigned long port = 6783, timeout = 10000;
  // Help is recognised only as the sole argument; "-h" anywhere else fails as an unknown option.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage(stdout);
    return 0;
  }
  int i = 1;
  // Every leading dash argument must be -H, -p or -t followed by a value, so the index steps by 2.
  // The first argument without a dash is the command.
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    // The comma expression prints the usage and then returns 1.
    if (i + 1 >= argc) return Usage(), 1;
    const std::string opt = argv[i];
    if (opt == "-H") {
      host = argv[i + 1];
    } else if (opt == "-p") {
      if (!Number(argv[i + 1], 65535, &port)) return Usage(), 1;
    } else if (opt == "-t") {
      if (!Number(argv[i + 1], 3600000, &timeout)) return Usage(), 1;
    } else {
      return Usage(), 1;
    }
  }
  if (i >= argc) return Usage(), 1;
  const std::string command = argv[i++];

  if (command == "probe") {
    bool extended = false;
    // -e is the only argument probe accepts after the command.
    for (; i < argc; ++i) {
      if (std::strcmp(argv[i], "-e") == 0)
        extended = true;
      else
        return Usage(), 1;
    }
    auto x = cv::test::ExchangeRaw(host, static_cast<uint16_t>(port), cv::test::ProbeRequestBytes(extended),
                                   static_cast<int>(timeout));
    // A reply that does not decode counts as no reply (exit 2). The byte count received is printed
    // to help tell a short reply from silence.
    auto reply = cv::ProbeReply::Decode(cv::wire::Bytes(x.reply.data(), x.reply.size()));
    if (!reply) {
      std::fprintf(stderr, "testviewer: no probe reply (%zu bytes received)\n", x.reply.size());
      return 2;
    }
    std::fputs(cv::test::DescribeProbeReply(*reply, x.reply.size()).c_str(), stdout);
    return 0;
  }
  if (command != "auth") return Usage(), 1;

  std::string password, out_path;
  unsigned long width = 1024, height = 768, opt = 0, must = 0, device = 1, frames = 0;
  std::string name = "testviewer", target;
  bool host_size = false;
  // -s is the only flag without a value; every other flag consumes the next argument, and a flag
  // at the end of the list is a usage error.
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-s") {
      host_size = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(), 1;
    const char* v = argv[++i];
    bool ok = true;
    if (a == "-P")
      password = v;
    else if (a == "-r")
      ok = std::sscanf(v, "%lu,%lu", &width, &height) == 2 && width < 65536 && height < 65536;
    else if (a == "-o")
      ok = Number(v, 0xFFFFFFFFul, &opt);
    else if (a == "-m")
      ok = Number(v, 0xFFFFFFFFul, &must);
    else if (a == "-d")
      ok = Number(v, 0xFFFF, &device);
    else if (a == "-n")
      name = v;
    else if (a == "-l")
      target = v;
    else if (a == "-f")
      ok = Number(v, 1000000, &frames);
    else if (a == "-O")
      out_path = v;
    else
      ok = false;
    if (!ok) return Usage(), 1;
  }

  // The values were range-checked above, so these casts do not truncate.
  auto request = cv::test::MakeAuthRequest(password, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                           static_cast<uint32_t>(opt), static_cast<uint32_t>(must));
  request.device_type = static_cast<uint16_t>(device);
  request.client_name = name;
  request.launch_target = target;
  request.use_host_resolution = host_size ? 1 : 0;
  cv::test::Viewer viewer(host, static_cast<uint16_t>(port));
  auto reply = viewer.Authenticate(request, static_cast<int>(timeout));
  if (!reply) {
    std::fprintf(stderr, "testviewer: no auth reply: %s\n", viewer.error().c_str());
    return 2;
  }
  std::fputs(cv::test::DescribeAuthReply(*reply).c_str(), stdout);
  // A refusal still prints the full reply before exiting 3.
  if (reply->result != cv::AUTH_RESULT_ACCEPTED) return 3;
  // Without -f the run ends once the session is accepted.
  if (frames == 0) return 0;

  if (!viewer.OpenSessionLinks(static_cast<int>(timeout))) {
    std::fprintf(stderr, "testviewer: session links: %s\n", viewer.error().c_str());
    return 2;
  }
  // The frame header layout depends only on the requested optional bits that are in
  // cv::kServerOptionalFeatures.
  const auto layout = cv::FrameHeaderLayoutFor(static_cast<uint32_t>(opt) & cv::kServerOptionalFeatures);
  std::ofstream out;
  if (!out_path.empty()) out.open(out_path, std::ios::binary);
  for (unsigned long n = 0; n < frames; ++n) {
    // Each frame is read only after an acknowledgement is sent. A failed send exits 2 with no
    // message of its own.
    if (!viewer.SendAck()) return 2;
    auto frame = viewer.ReadFrame(layout, static_cast<int>(timeout));
    if (!frame) {
      std::fprintf(stderr, "testviewer: frame %lu: %s\n", n, viewer.error().c_str());
      return 2;
    }
    std::printf("frame %lu: %d bytes\n", n, frame->size);
    // out tests false when -O was not given or the file could not be opened, so the frames are
    // then only counted.
    if (out)
      out.write(reinterpret_cast<const char*>(frame->data.data()), static_cast<std::streamsize>(frame->data.size()));
  }
  return 0;
}
