#pragma once
// deskhost's command socket: how a second copy (and natmap) reach the
// running copy, in place of the window messages they would post to its
// window. A SEQPACKET socket named kCommandPipeName in the runtime
// directory; one record = one command, 8 bytes little-endian
// {u32 message, u32 argument}.
#include <cstdint>

#include "deskhost/command_ids.h"

namespace cv::deskhost {

// Named after the window class by which copies find each other.
inline constexpr const char* kCommandPipeName = "CorvantelVuruze";
// Taken by the copy that runs, for as long as it runs.
inline constexpr const char* kInstanceLockName = "deskhost";

inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmUser = 0x0400;

// {kWmCommand, ID_TRAY_EXIT}: end the running copy. No answer.
// {kWmSysCommand, SC_RESTORE}: show the main window. Answered with one
// record {u32 1 when the window had been visible, 0 when hidden}.
inline constexpr uint32_t SC_RESTORE = 0xF120;
// {kWmUser + 2, 0}: natmap changed the router mapping. No answer.
inline constexpr uint32_t kNatmapChanged = kWmUser + 2;

inline constexpr int kCommandSize = 8;

}  // namespace cv::deskhost
