// libFuzzer target: a control record from one of four senders (root, the
// console user, another user with a session elsewhere, nobody) against the
// sessions that logind's files (the rest of the input) describe. Only a
// record of one u32 is a control; root may send 1-255, a user with a seat0
// session 128-255, no one else anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bootwatch/control_socket.h"
#include "bootwatch/tests/fuzz_snapshot.h"
#include "tests/support/fuzz_check.h"

using cv::fuzz::Check;
using namespace cv::bootwatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sender, record length (a receive of up to 8 bytes), record, sessions.
  if (size < 2) return 0;
  constexpr uid_t kSenders[] = {0, 1000, 1001, 65534};
  const uid_t sender = kSenders[data[0] % 4];
  const size_t length = std::min<size_t>(data[1] % 9, size - 2);
  const uint8_t* record = data + 2;
  const SessionSnapshot sessions =
      fuzz::SnapshotFromText(std::string_view(reinterpret_cast<const char*>(record + length), size - 2 - length));

  const auto code = DecodeControlRecord(record, length);
  Check(code.has_value() == (length == 4));
  if (!code) return 0;
  Check(*code == (record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24));
  const uint32_t verdict = ControlVerdict(sender, *code, sessions);
  if (*code == 0 || *code > 255) {
    Check(verdict == kControlInvalid);
  } else if (sender == 0 || (*code >= 128 && sessions.HasSeatSession(sender))) {
    Check(verdict == kControlAccepted);
  } else {
    Check(verdict == kControlAccessDenied);
  }
  return 0;
}
