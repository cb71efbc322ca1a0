#pragma once
// vidpump's spine: command line, start-up, the two loopback links, exact
// reads and writes, and the ways the program ends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/socket.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

inline constexpr int kExitQuit = 10;        // CONTROL_MSG_QUIT
inline constexpr int kExitSocketError = -2;
inline constexpr int kExitSocketTimeout = -3;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);

// Reads exactly `count` bytes. Returns count, -3 when the failing receive
// timed out (WSAETIMEDOUT), -2 for any other failure or a closed connection.
int RecvExact(platform::Socket& socket, void* buffer, size_t count);
// The same for sending on State().VideoSocket.
int SendExact(const void* buffer, size_t count);
int SendExactOn(platform::Socket& socket, const void* buffer, size_t count);

// Ends the program with `code` (seen as code & 0xFF): signals GdiExitEvent
// so the exit watcher cleans up, then cleans up itself; flushes the logger and
// leaves with _exit. Callable from any thread.
[[noreturn]] void ShutdownAndExit(int code);

// Undoes the display-mode change and releases GdiExitEvent; safe to call
// from several threads and more than once.
void GdiCleanup();

// Thread routine: waits for GdiExitEvent, cleans up and ends the process
// with ExitCode.
void ExitWatchThread();

}  // namespace cv::vidpump
