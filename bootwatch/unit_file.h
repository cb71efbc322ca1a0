#pragma once
// The systemd unit that installs bootwatch as a service.
#include <string>

namespace cv::bootwatch {

// The unit for the program at `program_path`: a notify service that starts
// at boot; stopping it ends bootwatch alone (KillMode=process), so the server
// it started outlives a restart; 180 s to stop. Empty when the path cannot be
// written in a unit (not absolute; quotes, backslashes or control characters).
std::string UnitText(const std::string& program_path, const std::string& display_name, const std::string& description);

// The full path of the running program (/proc/self/exe); empty when unreadable.
std::string OwnProgramPath();

}  // namespace cv::bootwatch
