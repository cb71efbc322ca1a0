#pragma once
// netbridge's log file, from logging.ini (section "log"): level (default 5:
// no file), logcontext (3), loghreads (0), logtimestamps (0). Both files live
// in the current directory, which is the user's state directory when
// deskhost starts netbridge. The file is emptied at every start.
#include <cstdio>
#include <string>

namespace cv::netbridge {

class LogSetup {
 public:
  // `file_name` nullptr: the executable's file name followed by ".log".
  explicit LogSetup(const char* file_name);
  ~LogSetup();
  LogSetup(const LogSetup&) = delete;
  LogSetup& operator=(const LogSetup&) = delete;

  const std::string& file_name() const { return file_name_; }
  bool open() const { return stream_ != nullptr; }

 private:
  std::string file_name_;
  FILE* stream_ = nullptr;
};

}  // namespace cv::netbridge
