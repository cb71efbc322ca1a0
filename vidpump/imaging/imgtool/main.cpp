// imgtool: see imgtool.cpp for the commands.
#include <iostream>
#include <string>
#include <vector>

#include "vidpump/imaging/imgtool/imgtool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cv::imaging::tool::ImgToolMain(args, std::cout, std::cerr);
}
