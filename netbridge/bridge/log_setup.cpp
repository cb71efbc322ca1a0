#include "netbridge/bridge/log_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include "netbridge/base/ini_file.h"
#include "netbridge/base/logging.h"

namespace cv::netbridge {

namespace {

constexpr const char* kIniFile = "logging.ini";
constexpr const char* kSection = "log";

std::string ExecutableFileName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "netbridge";
  const std::string full(path, static_cast<size_t>(n));
  return full.substr(full.rfind('/') + 1);
}

}  // namespace

LogSetup::LogSetup(const char* file_name) {
  // Level, context, thread names and stamps from the ini file.
  const int level = talk_base::GetIniInt(kIniFile, kSection, "level", talk_base::LS_NONE);
  talk_base::LogMessage::LogContext(talk_base::GetIniInt(kIniFile, kSection, "logcontext", talk_base::LS_WARNING));
  talk_base::LogMessage::LogThreads(talk_base::GetIniInt(kIniFile, kSection, "loghreads", 0) != 0);
  talk_base::LogMessage::LogTimestamps(talk_base::GetIniInt(kIniFile, kSection, "logtimestamps", 0) != 0);
  // The log sits beside the program unless a name is given.
  file_name_ = file_name ? file_name : ExecutableFileName() + ".log";
  // Emptied at every start; private to the user.
  if (level == talk_base::LS_NONE) return;
  const int fd = ::open(file_name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  stream_ = ::fdopen(fd, "w+");
  if (!stream_) {
    ::close(fd);
    return;
  }
  talk_base::LogMessage::LogToStream(stream_, level);
}

LogSetup::~LogSetup() {
  // Logging stops before the stream it writes to is closed.
  if (!stream_) return;
  talk_base::LogMessage::LogToStream(nullptr, talk_base::LS_NONE);
  std::fclose(stream_);
}

}  // namespace cv::netbridge
