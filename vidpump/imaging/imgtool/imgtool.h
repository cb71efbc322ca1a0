#pragma once
// imgtool: the image primitives on picture files, by hand or from outside checks.
#include <ostream>
#include <string>
#include <vector>

namespace cv::imaging::tool {

// Runs one command (args without the program name); writes its report to out
// and errors to err. Exit codes: 0 done, 1 the primitive returned a nonzero
// status (no file written) or a file could not be read or written, 2 usage.
int ImgToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cv::imaging::tool
