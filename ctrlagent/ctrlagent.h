#pragma once
// ctrlagent: serves an input-only session. It takes the viewer's connection
// on the listener deskhost hands it (or listens itself when started by
// hand), injects the ControlMessage records the viewer sends (CInput), sends
// a heartbeat every second and signals InputExitEvent once the viewer has
// been silent for more than ten of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/repeated_records.h"
#include "platform/named_event.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace cv::ctrlagent {

inline constexpr int kExitInputEvent = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitTrial = 2;
inline constexpr int kExitAcceptTimeout = -1;
inline constexpr int kExitSocketError = -2;
inline constexpr int kExitSocketTimeout = -3;
inline constexpr int kExitQuit = 10;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);

inline constexpr int kAcceptTimeoutMs = 25000;
inline constexpr int kHeartbeatPeriodMs = 1000;
inline constexpr int kSilentPeriods = 10;  // signalled once more have passed

inline constexpr const char* kInputExitEventName = "InputExitEvent";

// A refused connection's peer as its refusals are counted: its address, or
// with `uid` another local user's connection on loopback (-1: the user is
// not known).
uint64_t RefusedPeer(uint32_t address, std::optional<int> uid = std::nullopt);
// The peer of RefusedPeer as the summaries name it: "a.b.c.d", "local user
// N" or "an unknown local user".
std::string RefusedPeerText(uint64_t peer);

// The process-wide values; one struct so that a test can make a fresh one.
struct CtrlagentState {
  uint16_t port = 6784;
  int32_t width = 1024, height = 768;
  std::atomic<uint32_t> g_curDimension{1024u << 16 | 768u};
  std::atomic<uint32_t> g_curScaledDimension{1024u << 16 | 768u};
  uint16_t unicode = 0;
  uint32_t optional_features = 0, mandatory_features = 0;
  int32_t benchmark = 0, benchmark_seconds = 0;
  int32_t trial = 0;
  // The one viewer address that may connect (-a), in network byte order;
  // any peer when not given.
  std::optional<uint32_t> viewer_address;

  std::unique_ptr<platform::NamedEvent> exit_event;  // null when it could not be opened
  // What the starting program handed over, taken before any thread starts;
  // SetupStream looks for its listener among them.
  std::vector<platform::UniqueFd> handed;
  platform::Socket listener;
  platform::Socket connection;
  std::atomic<int32_t> seen{0};
  // A flood of connections from others while the viewer is awaited writes
  // its first refusals in full and then a count a minute.
  RepeatedRecordLimiter refusals{{"refused connections"}, RefusedPeerText};
};

CtrlagentState& State();
LoggerList& Logger();

struct CommandLine {
  bool usage = false;
};
std::string UsageText();
// Reads the switches (argv[1] on; argv[0] is the bare program name).
CommandLine ParseCommandLine(int argc, const char* const* argv, CtrlagentState& state);
// "a.b.c.d" -> the address in network byte order; nullopt for anything else.
std::optional<uint32_t> ParseIpv4(const std::string& text);

// 0 with the viewer connected, 2 in a trial, E_FAIL on a socket error; ends
// the program with -1 when no viewer connects within 25 s. A listener on the
// port among state.handed (the starting program's) is used rather than a new
// one; the others are closed. The refusals' summaries are all written by the
// end of the wait.
int32_t SetupStream(CtrlagentState& state, bool trial);
void ControlThread();
void HeartbeatThread();

// Leaves the process with `code` (8 bits), from any thread.
[[noreturn]] void EndProcess(int code);

int CtrlagentMain(int argc, const char* const* argv);

}  // namespace cv::ctrlagent
