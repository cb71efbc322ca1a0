#pragma once
// Runs a desktop command found on PATH (xdg-open, loginctl) without a shell
// and without waiting for it: argv[0] is the program, each further element
// one argument as it stands. Only standard input, output and error are
// passed to it; it is reaped by a thread of its own.
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

// 0 when the program was started; EINVAL for an empty argv, else the spawn error.
Status RunDetached(const std::vector<std::string>& argv);

// A command line as a setting holds it, split at blanks into argv (no
// quoting, no shell). Empty when the text holds nothing but blanks.
std::vector<std::string> SplitCommandLine(const std::string& text);

}  // namespace cv::platform
