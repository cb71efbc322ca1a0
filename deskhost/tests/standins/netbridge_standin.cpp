// A stand-in for netbridge: connects to deskhost's pipe, writes what it reads
// and plays a script of records. The script is the file named by
// CV_FAKE_NETBRIDGE_SCRIPT, one command a line:
//   connect                      open the pipe (exit 3 when it cannot)
//   read                         read one record
//   wait-stop                    read records until a STOP came
//   wait-close                   read records until deskhost closes the pipe
//   status <status> <value> [text]   write a STATUS record
//   raw <length>                 write a STATUS-shaped record of that length
//   sleep <ms>
//   exit <code>
// Every line it writes goes to CV_FAKE_NETBRIDGE_OUT: "start <pid>",
// "record <length> <hex>", "closed", "terminated" (on SIGTERM, exit 2).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/wire_netbridge.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "tests/support/hex_text.h"

namespace {

int g_out = -1;

void Out(const std::string& line) {
  const std::string text = line + "\n";
  if (g_out >= 0) {
    ssize_t n = ::write(g_out, text.data(), text.size());
    (void)n;
  }
}

void OnTerm(int) {
  static const char kText[] = "terminated\n";
  if (g_out >= 0) {
    ssize_t n = ::write(g_out, kText, sizeof kText - 1);
    (void)n;
  }
  _exit(2);
}

// One record, logged; its length, 0 when the pipe closed, -1 on error.
long ReadRecord(cv::platform::MessagePipe& pipe, uint16_t* type) {
  uint8_t buf[8192];
  auto n = pipe.Receive(buf, sizeof buf);
  if (!n) return -1;
  if (*n == 0) {
    Out("closed");
    return 0;
  }
  Out("record " + std::to_string(*n) + " " + cv::test::HexText(buf, *n));
  *type = *n >= 6 ? static_cast<uint16_t>(buf[4] | buf[5] << 8) : 0xFFFF;
  return static_cast<long>(*n);
}

}  // namespace

int main() {
  const char* out = std::getenv("CV_FAKE_NETBRIDGE_OUT");
  if (out) g_out = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  signal(SIGTERM, OnTerm);
  signal(SIGPIPE, SIG_IGN);
  Out("start " + std::to_string(::getpid()));
  const char* script = std::getenv("CV_FAKE_NETBRIDGE_SCRIPT");
  std::ifstream in(script ? script : "");
  cv::platform::MessagePipe pipe;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    uint16_t type = 0;
    if (cmd == "connect") {
      auto p = cv::platform::MessagePipe::Connect("cvr_netbridge_orloserver");
      if (!p) {
        Out("connect failed");
        return 3;
      }
      pipe = std::move(*p);
    } else if (cmd == "read") {
      if (ReadRecord(pipe, &type) <= 0) return 4;
    } else if (cmd == "wait-stop") {
      for (;;) {
        if (ReadRecord(pipe, &type) <= 0) return 4;
        if (type == cv::PIPE_RECORD_STOP) break;
      }
    } else if (cmd == "wait-close") {
      while (ReadRecord(pipe, &type) > 0) {
      }
    } else if (cmd == "status") {
      cv::PipeStatusRecord r;
      words >> r.status >> r.value;
      std::getline(words >> std::ws, r.text);
      const auto bytes = r.Encode();
      pipe.Send(bytes.data(), bytes.size());
    } else if (cmd == "raw") {
      size_t length = 0;
      words >> length;
      std::vector<uint8_t> bytes(length);
      cv::PipeStatusRecord r;
      r.status = 2;
      const auto rec = r.Encode();
      std::memcpy(bytes.data(), rec.data(), std::min(length, rec.size()));
      pipe.Send(bytes.data(), bytes.size());
    } else if (cmd == "sleep") {
      int ms = 0;
      words >> ms;
      cv::platform::SleepMs(ms);
    } else if (cmd == "exit") {
      int code = 0;
      words >> code;
      Out("exit " + std::to_string(code));
      return code;
    }
  }
  Out("exit 0");
  return 0;
}
