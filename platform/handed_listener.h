#pragma once
// A listening socket handed to this program by the one that started it
// (ChildProcess::SpawnHandingListeners, or systemd's socket activation: the
// LISTEN_FDS convention), so that a port taken for it before it ran stays
// its own.
#include <cstdint>
#include <optional>

#include "platform/socket.h"

namespace cv::platform {

// The handed socket when it is a listening TCP socket on IPv4 `port`;
// nullopt when none was handed. A handed descriptor that is not that is
// closed, and *mismatch (when given) set. The hand-over's environment is
// cleared either way, so that it reaches no program started later.
std::optional<Socket> HandedListener(uint16_t port, bool* mismatch = nullptr);

}  // namespace cv::platform
