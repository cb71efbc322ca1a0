#pragma once
// The service's end of the control socket (see platform/service_control.h):
// one u32 control code in, one u32 verdict out, the sender known by its uid.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootwatch/sessions.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::bootwatch {

inline constexpr uint32_t kControlAccepted = 0;
inline constexpr uint32_t kControlAccessDenied = 5;
inline constexpr uint32_t kControlInvalid = 87;

// Who may send what: root any control 1-255; a user with a session on the
// console seat the user-defined controls 128-255; nobody else anything.
uint32_t ControlVerdict(uid_t sender, uint32_t code, const SessionSnapshot& sessions);

// A control record as received: exactly one u32 code, little-endian;
// nullopt for a record of any other length.
std::optional<uint32_t> DecodeControlRecord(const uint8_t* record, size_t length);

// Listens on `path`. Its directory is created 0755 when missing and must be
// a real directory owned by us that no one else may write; a socket left
// there by a dead service is replaced, anything else is refused. The socket
// itself is 0666: every local user may connect, the sender check decides.
platform::Result<platform::UniqueFd> ListenControlSocket(const std::string& path);

// The uid of the process at the other end of a connected socket.
std::optional<uid_t> PeerUid(int fd);

// Refused controls in the log without letting a flood fill it: a uid's first
// refusal is logged whole; the rest of its refusals within window_ms of that
// one are only counted, and summed up in one line when the window closes.
class RefusalLog {
 public:
  explicit RefusalLog(uint64_t window_ms) : window_ms_(window_ms) {}

  // Counts a refusal at `now_ms`; true when it is to be logged whole.
  bool Refused(uid_t sender, uint64_t now_ms);
  // The uids whose windows closed by `now_ms` (all with `everything`) and
  // how many refusals of each went unlogged, each uid once; those windows go.
  std::vector<std::pair<uid_t, uint64_t>> Close(uint64_t now_ms, bool everything = false);
  // When the next window closes.
  std::optional<uint64_t> NextClose() const;

 private:
  struct Window {
    uint64_t start_ms = 0;
    uint64_t unlogged = 0;
  };
  uint64_t window_ms_;
  std::map<uid_t, Window> windows_;
};

}  // namespace cv::bootwatch
