#pragma once
// A listening socket handed to this program by the one that started it
// (ChildProcess::SpawnHandingListeners, or systemd's socket activation: the
// LISTEN_FDS convention), so that a port taken for it before it ran stays
// its own.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace cv::platform {

// The descriptors handed over, marked close-on-exec; none when nothing was
// handed. Clears the hand-over's environment, so that it reaches no program
// started later: call it before any thread starts, as the environment may
// not change while another thread runs.
std::vector<UniqueFd> TakeHandedSockets();

// Of `handed` (TakeHandedSockets), the listening TCP socket on IPv4 `port`;
// nullopt when there is none. Every other one is closed, and *mismatch
// (when given) set when there was any.
std::optional<Socket> HandedListener(std::vector<UniqueFd> handed, uint16_t port, bool* mismatch = nullptr);

// Tells the program that handed the listener over, when it asked to be told
// (NOTIFY_SOCKET; see ReadinessSocket), that this one holds its listener
// now. Nothing when started by hand.
void NotifyListening();

}  // namespace cv::platform
