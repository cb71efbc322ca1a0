#include "deskhost/server/process_launch.h"

#include <system_error>
#include <thread>

namespace cv::deskhost {

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

platform::Status StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto child = platform::ChildProcess::Spawn(program, args);
  if (!child) return {child.error()};
  // The reaper thread is never joined: when deskhost exits first, the
  // program is left running (the object that would end it is never
  // destroyed) and init reaps it.
  try {
    std::thread([c = std::move(*child)]() mutable { c.Wait(-1); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the program was ended with the lambda.
    return {EAGAIN};
  }
  return {};
}

}  // namespace cv::deskhost
