#pragma once
#include <string>

#include "platform/result.h"

namespace cv::platform::detail {

// <runtime dir>/<name>: name must be one plain file name (no '/', not "." or
// ".."), so that it cannot point outside the runtime directory.
Result<std::string> RuntimeFilePath(const std::string& name);

}  // namespace cv::platform::detail
