#pragma once
// deskhost's start before its main loop, shared by the program and the
// windowless driver the core's tests run: the switches, the single running
// copy and the private state directory as the current directory.
#include "deskhost/command_line.h"
#include "platform/instance_lock.h"

namespace cv::deskhost {

// -1: this copy runs on (holding `lock`); else the exit code to end with
// (another copy was handed the switches, or the state directory is unusable).
int PrepareStart(int argc, char** argv, CCommandLineInfoEx& cmd, platform::InstanceLock& lock);

}  // namespace cv::deskhost
