#pragma once
// vidpump's spine: command line, start-up, the two loopback links, exact
// reads and writes, and the ways the program ends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"
#include "platform/socket.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

inline constexpr int kExitUsage = 1;
inline constexpr int kExitTrial = 2;
inline constexpr int kExitQuit = 10;  // CONTROL_MSG_QUIT
inline constexpr int kExitSocketError = -2;
inline constexpr int kExitSocketTimeout = -3;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);

// Client resolutions vidpump accepts: even sides of 2 to 8192 pixels.
inline constexpr int32_t kMinClientSide = 2;
inline constexpr int32_t kMaxClientSide = 8192;

// What the command line asked for beyond the state it sets.
struct CommandLine {
  bool usage = false;  // print the usage text and end with 1
  bool trial = false;  // -f
};

// Reads the switches (argv[1] on; argv[0] is never read) into `state`.
CommandLine ParseCommandLine(int argc, const char* const* argv, VidpumpState& state);
// "Usage: vidpump [-h] ..." and a line end.
std::string UsageText();

// Sets the feature flags from the first -c word and, over a wide-area link,
// Quality from VideoQuality in the system settings (32 when it is missing
// or 0).
void ApplyFeatures(VidpumpState& state);

// How ConnectLoopback reaches the port and waits; tests count the attempts.
struct LoopbackDialer {
  std::function<platform::Result<platform::Socket>(uint16_t port)> connect;
  std::function<void(uint32_t ms)> sleep;
};
LoopbackDialer SystemDialer();

// Connects ControlSocket (3 attempts) and then VideoSocket (5 attempts) to
// 127.0.0.1:LoopbackPort after a 2-s start delay, 200 ms before each
// attempt. 0, or kEFail when a socket cannot be created. A link that does not
// connect is left unconnected: its first use fails.
int32_t ConnectLoopback(VidpumpState& state, const LoopbackDialer& dialer = SystemDialer());

// Reads exactly `count` bytes. Returns count, -3 when the failing receive
// timed out (WSAETIMEDOUT), -2 for any other failure or a closed connection.
int RecvExact(platform::Socket& socket, void* buffer, size_t count);
// The same for sending on the state's VideoSocket.
int SendExact(VidpumpState& state, const void* buffer, size_t count);
int SendExactOn(platform::Socket& socket, const void* buffer, size_t count);
// A frame's header and data in one write (the bytes as two SendExactOn
// calls would send them): header_size + size, or -3 / -2 as above.
int SendFrameOn(platform::Socket& socket, const uint8_t* header, size_t header_size, const uint8_t* data, size_t size);

// Ends the program with `code` (seen as code & 0xFF): signals GdiExitEvent
// so the exit watcher cleans up and ends it, and after 3 s cleans up and
// ends it itself. Callable from any thread.
[[noreturn]] void ShutdownAndExit(VidpumpState& state, int code);

// Undoes the display-mode change and releases GdiExitEvent; safe to call
// from several threads and more than once.
void GdiCleanup(VidpumpState& state);

// Thread routine: waits for GdiExitEvent, cleans up and ends the process
// with ExitCode (0 when deskhost signalled it).
void ExitWatchThread(VidpumpState& state);

// "%u.%u.%u.%u" of the program's version; the product and the file carry
// the one version compiled in.
std::string GetVersionText();

// The whole program: start-up, then the capture loop, on main's one state.
// Returns only the usage exit code, before any thread has started; every
// other end leaves the process from inside, so `state` outlives the threads
// that share it.
int VidpumpMain(int argc, const char* const* argv, VidpumpState& state);

}  // namespace cv::vidpump
