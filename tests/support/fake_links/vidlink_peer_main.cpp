// vidlink_peer: plays deskhost's side of vidpump's loopback links by hand or
// from a test script. It accepts the control link and then the video link,
// sends the SyncAck values it is told (plain acknowledgements after them),
// sends control messages, and records the stream.
//
//   vidlink_peer [-p port] [-l plain|avsync|flow] [-n frames] [-a ack,ack,...]
//                [-c type,wparam,lparam[@frame]]... [-o out.h264] [-t timeout_ms]
//                [-w hold_ms]
//
// One line per frame on stdout: index, announced size, time stamp, NAL unit
// types and the decoded picture size. Exit codes: 0 all frames recorded (or
// the peer closed the stream when -n is 0), 1 usage, 2 links not accepted,
// 3 the peer closed early, 4 time-out, 5 bad frame.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/fake_links/fake_links.h"
#include "tests/support/h264/h264_decode.h"

namespace {

using cv::test::FrameLayout;

struct PendingControl {
  uint32_t type, wparam, lparam;
  long after_frame;  // send once this many frames were recorded
};

void Usage() {
  std::fprintf(stderr,
               "usage: vidlink_peer [-p port] [-l plain|avsync|flow] [-n frames]\n"
               "                    [-a ack,ack,...] [-c type,wparam,lparam[@frame]]...\n"
               "                    [-o out.h264] [-t timeout_ms] [-w hold_ms]\n");
}

bool ParseU32(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::platform::IgnoreSigpipe();
  uint32_t port = 16784;
  FrameLayout layout = FrameLayout::kPlain;
  long frames_wanted = 0;
  std::vector<uint32_t> acks;
  std::vector<PendingControl> controls;
  std::string out_path;
  uint32_t timeout_ms = 30000, hold_ms = 0;

  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt.size() != 2 || opt[0] != '-' || i + 1 >= argc) {
      Usage();
      return 1;
    }
    std::string val = argv[++i];
    uint32_t n = 0;
    switch (opt[1]) {
      case 'p':
        if (!ParseU32(val, &port) || port > 65535) return Usage(), 1;
        break;
      case 'l':
        if (val == "plain")
          layout = FrameLayout::kPlain;
        else if (val == "avsync")
          layout = FrameLayout::kAvSync;
        else if (val == "flow")
          layout = FrameLayout::kFlowControl;
        else
          return Usage(), 1;
        break;
      case 'n':
        if (!ParseU32(val, &n)) return Usage(), 1;
        frames_wanted = n;
        break;
      case 'a':
        for (const std::string& a : Split(val, ',')) {
          if (!ParseU32(a, &n)) return Usage(), 1;
          acks.push_back(n);
        }
        break;
      case 'c': {
        PendingControl c{0, 0, 0, 0};
        std::vector<std::string> at = Split(val, '@');
        std::vector<std::string> f = Split(at[0], ',');
        uint32_t after = 0;
        if (f.size() != 3 || at.size() > 2 || !ParseU32(f[0], &c.type) || !ParseU32(f[1], &c.wparam) ||
            !ParseU32(f[2], &c.lparam) || (at.size() == 2 && !ParseU32(at[1], &after))) {
          return Usage(), 1;
        }
        c.after_frame = after;
        controls.push_back(c);
        break;
      }
      case 'o':
        out_path = val;
        break;
      case 't':
        if (!ParseU32(val, &timeout_ms) || timeout_ms > 3600000) return Usage(), 1;
        break;
      case 'w':
        if (!ParseU32(val, &hold_ms) || hold_ms > 3600000) return Usage(), 1;
        break;
      default:
        return Usage(), 1;
    }
  }

  cv::test::FakeVideoHost host(static_cast<uint16_t>(port));
  if (!host.listening()) {
    std::fprintf(stderr, "vidlink_peer: %s\n", host.error().c_str());
    return 2;
  }
  std::printf("listening on 127.0.0.1:%u\n", host.port());
  std::fflush(stdout);
  if (!host.AcceptLinks(static_cast<int>(timeout_ms))) {
    std::fprintf(stderr, "vidlink_peer: %s\n", host.error().c_str());
    return 2;
  }
  std::printf("links accepted\n");
  std::fflush(stdout);

  auto send_controls = [&](long recorded) {
    for (const PendingControl& c : controls) {
      if (c.after_frame == recorded) host.SendControl(c.type, c.wparam, c.lparam);
    }
  };

  cv::test::H264Decoder decoder;
  int rc = 0;
  long index = 0;
  send_controls(0);
  while (frames_wanted == 0 || index < frames_wanted) {
    if (layout != FrameLayout::kFlowControl) {
      uint32_t ack = static_cast<size_t>(index) < acks.size() ? acks[index] : 0x12340000u;
      if (!host.SendAck(ack)) {
        rc = 3;
        break;
      }
    }
    cv::test::RecordedFrame f;
    cv::test::ReadResult r = host.ReadFrame(layout, static_cast<int>(timeout_ms), &f);
    if (r != cv::test::ReadResult::kFrame) {
      std::printf("stream ended: %s\n", cv::test::ReadResultName(r));
      if (r == cv::test::ReadResult::kClosed)
        rc = frames_wanted == 0 ? 0 : 3;
      else
        rc = r == cv::test::ReadResult::kTimeout ? 4 : 5;
      break;
    }
    std::string nals;
    for (int t : cv::test::NalUnitTypes(f.data)) nals += (nals.empty() ? "" : ",") + std::to_string(t);
    auto pic = decoder.Decode(f.data);
    const std::string stamp = f.stamp ? std::to_string(*f.stamp) : "-";
    std::printf("frame %ld size %d stamp %s nal %s picture %dx%d\n", index, f.size, stamp.c_str(), nals.c_str(),
                pic ? pic->width : 0, pic ? pic->height : 0);
    std::fflush(stdout);
    ++index;
    send_controls(index);
  }

  if (hold_ms) cv::platform::SleepMs(hold_ms);
  if (!out_path.empty() && !host.WriteStream(out_path)) {
    std::fprintf(stderr, "vidlink_peer: cannot write %s\n", out_path.c_str());
    if (rc == 0) rc = 5;
  }
  return rc;
}
