#pragma once
// Catches what the code under test writes on standard output or error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cv::test {

class FdCapture {
 public:
  // fd 1 (standard output) or 2 (standard error).
  explicit FdCapture(int fd) : target_(fd) {
    std::fflush(fd == 1 ? stdout : stderr);
    saved_ = ::dup(target_);
    char name[] = "/tmp/cvcapture-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    ::dup2(file_, target_);
  }
  ~FdCapture() { Finish(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Restores the descriptor and returns everything written meanwhile.
  std::string Finish() {
    if (saved_ < 0) return text_;
    std::fflush(target_ == 1 ? stdout : stderr);
    ::dup2(saved_, target_);
    ::close(saved_);
    saved_ = -1;
    ::lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    ::close(file_);
    return text_;
  }

 private:
  int target_;
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace cv::test
