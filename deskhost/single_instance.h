#pragma once
// One running copy of deskhost per user, and the hand-over from a copy that
// finds another one running.
#include <cstdint>

#include "deskhost/command_line.h"
#include "platform/instance_lock.h"

namespace cv::deskhost {

// The launcher service's user controls.
inline constexpr uint32_t ServiceControlLaunch = 128;
inline constexpr uint32_t ServiceControlRelaunch = 129;

// 1 when the control was delivered (the service runs and accepted it), else 0.
int SendServiceControl(uint32_t code);

// 1: this copy runs (and then holds `lock` for as long as it does); 0: it
// ends, having handed over to the running copy or to the service.
int CheckSingleInstance(const CCommandLineInfoEx& cmd, platform::InstanceLock& lock);

}  // namespace cv::deskhost
