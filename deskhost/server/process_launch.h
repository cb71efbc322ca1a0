#pragma once
// Starting the programs that live beside deskhost's executable.
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace cv::deskhost {

// The switches as one text, for the log: "-p 16784 -r 1024,768 ...".
std::string JoinCommandLine(const std::vector<std::string>& args);

// Starts a program that deskhost does not wait for or watch (natmap, the
// trial starts). It may outlive deskhost; until then a thread of ours reaps
// it. The error (ENOENT when the program is not there) is returned.
platform::Status StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace cv::deskhost
