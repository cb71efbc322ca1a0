// libFuzzer target: log pipe messages from deskhost's companions, written by
// the log server's file back end as each message arrives (a message is read
// into a buffer of LogServer::kRequestSize and written up to its first NUL).
// Each message is a u16 length (little-endian) and that many bytes; the
// rest of the input is the last one. The file holds exactly the text written
// since its last rotation, and reopening it counts no more records than it
// has lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deskhost/server/log_server.h"
#include "tests/support/fuzz_check.h"

using cv::fuzz::Check;

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // scripts/fuzz.sh points TMPDIR at its scratch folder, which it removes.
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_log_pipe.XXXXXX";
    return std::string(::mkdtemp(name.data()) ? name : "/tmp");
  }();
  cv::CLogBackendFile backend;
  backend.SetName(dir + "/" + cv::LogServer::kLogFileName);
  ::unlink(backend.name().c_str());
  ::unlink(backend.backup().c_str());
  Check(backend.Open() == 0 && backend.lines() == 0);

  int64_t expected = 0;
  size_t lines = 0;
  char request[cv::LogServer::kRequestSize];
  for (size_t at = 0; at < size;) {
    size_t length = size - at;
    if (length >= 2) {
      const size_t prefixed = data[at] | data[at + 1] << 8;
      at += 2;
      length = std::min(prefixed, size - at);
    }
    length = std::min(length, sizeof request);
    std::memcpy(request, data + at, length);
    at += length;
    Check(backend.Write(request, length) == 0);
    expected += static_cast<int64_t>(strnlen(request, length));
    for (size_t i = 0; i < length && request[i]; ++i) lines += request[i] == '\n';
    if (backend.lines() == 0) {
      // Rotated: the full file became the backup.
      Check(FileSize(backend.backup()) == expected);
      expected = 0;
      lines = 0;
    }
    Check(FileSize(backend.name()) == expected);
  }
  backend.Close();
  Check(backend.Open() == 0);
  Check(static_cast<size_t>(backend.lines()) <= lines + 1 + static_cast<size_t>(expected) / 1023);
  backend.Close();
  return 0;
}
