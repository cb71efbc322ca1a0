#include "ctrlagent/ctrlagent.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/program_util.h"
#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "ctrlagent/input.h"
#include "platform/clock.h"
#include "platform/handed_listener.h"
#include "platform/input_injector.h"
#include "platform/socket_owner.h"

namespace cv::ctrlagent {
namespace {

std::string AddressText(uint32_t network_order) {
  const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Exactly one record's worth of bytes; the exit code of a failure.
int ExitCodeFor(const platform::Status& st) {
  return platform::ToWsaError(st.error) == platform::kWsaTimedOut ? kExitSocketTimeout : kExitSocketError;
}

// The one kind of record in CtrlagentState::refusals.
constexpr int kRefusal = 0;

// The refusals' summaries that are due; all of them once the wait is over.
void WriteRefusalSummaries(CtrlagentState& state, bool all) {
  constexpr const char* kLogName = "SetupStream";
  for (const std::string& line : state.refusals.Due(platform::MonotonicMs(), all)) {
    CV_LOG(&Logger(), LOG_WARNING, "%s", line.c_str());
  }
}

// SIGTERM is deskhost's "end with code 2"; the others end the program the
// same orderly way with the code a signal death would have shown. Ended
// while the viewer is awaited, the refusals counted so far are told.
void EndOnSignal(int sig) {
  WriteRefusalSummaries(State(), true);
  EndProcess(sig == SIGTERM ? kExitTrial : 128 + sig);
}

}  // namespace

uint64_t RefusedPeer(uint32_t address, std::optional<int> uid) {
  return uid ? uint64_t{1} << 32 | static_cast<uint32_t>(*uid) : address;
}

std::string RefusedPeerText(uint64_t peer) {
  if ((peer >> 32) == 0) return AddressText(static_cast<uint32_t>(peer));
  const int uid = static_cast<int32_t>(static_cast<uint32_t>(peer));
  return uid < 0 ? "an unknown local user" : "local user " + std::to_string(uid);
}

CtrlagentState& State() {
  // Never destroyed: the program ends with _exit while threads still run.
  static CtrlagentState* state = new CtrlagentState();
  return *state;
}

LoggerList& Logger() {
  static LoggerList* list = new LoggerList();
  return *list;
}

void EndProcess(int code) {
  // No destructor runs: a character held on a spare key code is let go here.
  platform::ReleaseSpareKeyCodes();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

std::string UsageText() {
  return "Usage: ctrlagent [-h] [-p <port_num>] [-r <X_resolution>,<Y_resolution>] [-b <benchmark_seconds>]\n";
}

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  uint8_t bytes[4];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    unsigned value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    // One to three digits, 0 to 255.
    if (ec != std::errc() || next == p || next - p > 3 || value > 255) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(value);
    p = next;
  }
  if (p != end) return std::nullopt;
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  return address;
}

CommandLine ParseCommandLine(int argc, const char* const* argv, CtrlagentState& state) {
  // argv[0] is the bare program name, never an option.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;
    const char letter = arg[1];
    const bool takes_value = letter == 'a' || letter == 'b' || letter == 'c' || letter == 'p' || letter == 'r';
    if (takes_value && i + 1 >= argc) continue;  // a value option standing last is ignored
    const char* value = takes_value ? argv[++i] : nullptr;
    long number = 0;
    switch (letter) {
      case 'a': {
        auto address = ParseIpv4(value);
        if (!address) return {true};
        state.viewer_address = *address;
        break;
      }
      case 'b':
        if (!ParseInt(value, INT_MIN, INT_MAX, &number)) return {true};
        state.benchmark = 1;
        state.benchmark_seconds = static_cast<int32_t>(number);
        break;
      case 'c': {
        unsigned optional = 0, mandatory = 0;
        if (std::sscanf(value, "0x%08x,0x%08x", &optional, &mandatory) < 1) return {true};
        state.optional_features = optional;
        state.mandatory_features = mandatory;
        break;
      }
      case 'f':
        state.trial = 1;
        break;
      case 'p':
        if (!ParseInt(value, 1, 65535, &number)) return {true};
        state.port = static_cast<uint16_t>(number);
        break;
      case 'r': {
        int width = 0, height = 0;
        char rest = 0;
        if (std::sscanf(value, "%d,%d%c", &width, &height, &rest) != 2 || width <= 0 || height <= 0 || width > 0xFFFF ||
            height > 0xFFFF) {
          return {true};
        }
        state.width = width;
        state.height = height;
        break;
      }
      default:
        return {true};
    }
  }
  return {};
}

int32_t SetupStream(CtrlagentState& state, bool trial) {
  // 1-3. Socket, bind to all interfaces, listen with a backlog of 5; or the
  // listener deskhost made on the port before it told the viewer it was
  // accepted, and handed to us.
  bool mismatch = false;
  std::optional<platform::Socket> handed = platform::HandedListener(std::move(state.handed), state.port, &mismatch);
  if (mismatch) CV_LOG(&Logger(), LOG_WARNING, "a handed socket is not a listener on port %d, closed", state.port);
  auto listener = handed ? platform::Result<platform::Socket>(std::move(*handed))
                         : platform::Socket::Listen("0.0.0.0", state.port, 5);
  if (!listener) {
    const int err = listener.error();
    if (err == EADDRINUSE || err == EACCES || err == EADDRNOTAVAIL) {
      CV_LOG(&Logger(), LOG_ERROR, "bind port %d error: %d(%x)", state.port, err, err);
    } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      CV_LOG(&Logger(), LOG_ERROR, "create socket fail: %d(%x)", err, err);
    } else {
      CV_LOG(&Logger(), LOG_ERROR, "listen error: %d(%x)", err, err);
    }
    return kEFail;
  }
  state.listener = std::move(*listener);
  // 4. A trial start ends here.
  if (trial) {
    CV_LOG(&Logger(), LOG_INFO, "This is first time, exit immediately");
    return kExitTrial;
  }
  // deskhost tells the viewer it was accepted only once we hold the port.
  platform::NotifyListening();
  // 5, 6. The viewer's connection within 25 s. Only the address deskhost
  // named may connect: any other peer is closed at once, and the wait goes
  // on within the same 25 s. A flood of others is summarised, so that it
  // cannot rotate the log's first records away.
  const uint64_t deadline = platform::MonotonicMs() + kAcceptTimeoutMs;
  for (;;) {
    const uint64_t now = platform::MonotonicMs();
    auto readable = state.listener.WaitReadable(now < deadline ? static_cast<int>(deadline - now) : 0);
    if (!readable.ok() || !*readable) {
      WriteRefusalSummaries(state, true);
      CV_LOG(&Logger(), LOG_ERROR, "accept time out, exit ctrlagent");
      EndProcess(kExitAcceptTimeout);
    }
    sockaddr_in peer{};
    auto connection = state.listener.Accept(&peer);
    if (!connection) {
      const int err = connection.error();
      WriteRefusalSummaries(state, true);
      CV_LOG(&Logger(), LOG_ERROR, "accept error: %d(%x)", err, err);
      return kEFail;
    }
    const uint32_t address = peer.sin_addr.s_addr;
    if (state.viewer_address && address != *state.viewer_address) {
      if (state.refusals.Admit(kRefusal, RefusedPeer(address), platform::MonotonicMs())) {
        CV_LOG(&Logger(), LOG_WARNING, "refused connection from %s", AddressText(address).c_str());
      }
      WriteRefusalSummaries(state, false);
      continue;  // the connection closes as it goes out of scope
    }
    // On a loopback address every local user is that viewer: only a socket
    // of this user is.
    int uid = -1;
    if (state.viewer_address && platform::IsLoopbackAddress(*state.viewer_address) &&
        !platform::MadeByOwnUser(*connection, &uid)) {
      if (state.refusals.Admit(kRefusal, RefusedPeer(address, uid), platform::MonotonicMs())) {
        CV_LOG(&Logger(), LOG_WARNING, "refused connection from %s of user %d", AddressText(address).c_str(), uid);
      }
      WriteRefusalSummaries(state, false);
      continue;
    }
    state.connection = std::move(*connection);
    break;
  }
  WriteRefusalSummaries(state, true);
  CV_LOG(&Logger(), LOG_INFO, "accept input connect..");
  return 0;
}

void ControlThread() {
  CtrlagentState& state = State();
  // 1. The injector, with its own display connections.
  CInput input;
  // 2. Log the sizes (debug records).
  CV_LOG(&Logger(), LOG_DEBUG, "g_curDimension= %x\n", state.g_curDimension.load());
  CV_LOG(&Logger(), LOG_DEBUG, "g_curScaledDimension= %x\n", state.g_curScaledDimension.load());
  // 3. The picture's size and the character mode.
  const uint32_t scaled = state.g_curScaledDimension.load();
  input.SetPictureSize(scaled >> 16, scaled & 0xFFFF);
  input.SetUnicode(state.unicode);
  // 4, 5. Without the event the loop does not run.
  while (state.exit_event) {
    uint8_t record[ControlMessage::kSize];
    const platform::Status st = state.connection.RecvAll(record, sizeof(record));
    if (!st.ok()) EndProcess(ExitCodeFor(st));
    state.seen.store(1);
    input.SendInputMessage(*ControlMessage::Decode(record));
  }
}

void HeartbeatThread() {
  CtrlagentState& state = State();
  const auto heartbeat = ControlMessage{CONTROL_MSG_HEARTBEAT, 0, 0}.Encode();
  // 1. No silent period yet.
  int silent = 0;
  // 2. A heartbeat every period; too long without a message from the viewer
  // signals the event that ends the session.
  while (state.exit_event) {
    const platform::Status st = state.connection.SendAll(heartbeat.data(), heartbeat.size());
    if (!st.ok()) EndProcess(ExitCodeFor(st));
    platform::SleepMs(kHeartbeatPeriodMs);
    if (state.seen.exchange(0) != 0) {
      silent = 0;
    } else if (++silent > kSilentPeriods) {
      CV_LOG(&Logger(), LOG_DEBUG, "Heartbeat timeout.\n");
      state.exit_event->Set();
    }
  }
}

int CtrlagentMain(int argc, const char* const* argv) {
  constexpr const char* kLogName = "main";
  CtrlagentState& state = State();
  // Taking the hand-over clears its environment: only while no other thread
  // runs.
  state.handed = platform::TakeHandedSockets();
  platform::IgnoreSigpipe();

  // 1. The command line.
  if (ParseCommandLine(argc, argv, state).usage) {
    std::fputs(UsageText().c_str(), stdout);
    std::fflush(stdout);
    return kExitUsage;
  }
  // SIGTERM ends the program with 2; every thread started from here on
  // leaves it to the watcher.
  WatchTerminationSignals(EndOnSignal);

  // 2, 3. The logger: only the path's directory counts (debug.dvm).
  AddProgramServerLogger(Logger(), "ctrlagent", "ctrlagent_log.txt");
  // 4. Log the start, the versions and the command line.
  const std::string version = CV_VERSION_STRING ".0";
  CV_LOG(&Logger(), LOG_INFO, "==== ctrlagent start ====");
  CV_LOG(&Logger(), LOG_INFO, "Prod Ver: %s, Module Ver: %s", version.c_str(), version.c_str());
  CV_LOG(&Logger(), LOG_INFO, "CommandLine: Using port: %d, Width: %d, Hieght: %d", state.port, state.width,
         state.height);
  // 5. deskhost creates the event before it starts us.
  auto exit_event = platform::NamedEvent::Open(kInputExitEventName);
  if (exit_event) {
    state.exit_event = std::make_unique<platform::NamedEvent>(std::move(*exit_event));
  } else {
    CV_LOG(&Logger(), LOG_ERROR, "open InputExitEvent fail: %d", exit_event.error());
  }
  // 6. Relative pointer mode whether or not the viewer asked for it.
  if (state.optional_features & FEATURE_UNICODE_KEY) {
    CV_LOG(&Logger(), LOG_INFO, "client unicode key enable [*]");
    state.unicode = 1;
  }
  if (state.mandatory_features & FEATURE_ORLC_MODE) {
    CV_LOG(&Logger(), LOG_INFO, "client ORLC mode enable [*]");
  }
  // 7. Trial start.
  if (state.trial) {
    SetupStream(state, true);
    EndProcess(kExitTrial);
  }
  // 8. Wait for the viewer's connection.
  if (!state.benchmark) SetupStream(state, false);
  // 9. The picture's size is the command line's.
  const uint32_t dimension = static_cast<uint32_t>(state.width) << 16 | static_cast<uint32_t>(state.height);
  state.g_curDimension = dimension;
  state.g_curScaledDimension = dimension;
  // 10. The threads; nobody waits for them.
  if (!state.benchmark) std::thread(ControlThread).detach();
  std::thread(HeartbeatThread).detach();
  // 11. Run until the event ends the session.
  if (state.exit_event) state.exit_event->Wait(-1);
  CV_LOG(&Logger(), LOG_INFO, "Input service exit.\n");
  EndProcess(kExitInputEvent);
}

}  // namespace cv::ctrlagent
