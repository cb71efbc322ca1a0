#pragma once
// One running copy per user: an exclusive flock on a lock file in the
// runtime directory. The lock goes with the process (also when it is
// killed), so a crashed copy never blocks the next one.
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {

class InstanceLock {
 public:
  // Takes <runtime dir>/<name>.lock without waiting. EWOULDBLOCK when another
  // process holds it; other errors when the file cannot be opened.
  static Result<InstanceLock> TryAcquire(const std::string& name);

  InstanceLock() = default;
  bool held() const { return fd_.valid(); }

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace cv::platform
