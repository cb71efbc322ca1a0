// libFuzzer target: two sets of logind's session files (before and after,
// split at a "==" line) as bootwatch reads them. The console is only ever a
// user's X11 session on seat0, and the events between the two snapshots are
// the ones the handler knows, each change at most once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bootwatch/tests/fuzz_snapshot.h"
#include "tests/support/fuzz_check.h"

namespace {

using cv::fuzz::Check;
using namespace cv::bootwatch;

void CheckSnapshot(const SessionSnapshot& s) {
  Check(std::is_sorted(s.sessions.begin(), s.sessions.end(),
                       [](const LoginSession& a, const LoginSession& b) { return a.id < b.id; }));
  if (const LoginSession* console = s.Console()) {
    Check(console->seat == kConsoleSeat && console->session_class == "user" && console->type == "x11");
    Check(console->IsConsoleGraphical() && s.HasSeatSession(console->uid));
  } else {
    Check(s.console.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find("\n==\n");
  const SessionSnapshot before = fuzz::SnapshotFromText(text.substr(0, cut));
  const SessionSnapshot after =
      fuzz::SnapshotFromText(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4));
  CheckSnapshot(before);
  CheckSnapshot(after);
  const auto events = SessionChanges(before, after);
  Check(std::count(events.begin(), events.end(), kConsoleDisconnect) <= 1);
  Check(std::count(events.begin(), events.end(), kConsoleConnect) <= 1);
  Check(static_cast<size_t>(std::count(events.begin(), events.end(), kSessionLogoff)) <= before.sessions.size());
  Check(static_cast<size_t>(std::count(events.begin(), events.end(), kSessionLogon)) <= after.sessions.size());
  // Nothing changed, nothing to tell.
  if (text.substr(0, cut) == (cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4))) {
    Check(events.empty());
  }
  Check(SessionChanges(after, after).empty());
  return 0;
}
