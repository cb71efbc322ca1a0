/*
 * Takes a per-user single-instance lock as an exclusive, non-blocking flock on <runtime
 * dir>/<name>.lock, held through the descriptor moved into the InstanceLock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "platform/paths.h"

namespace cv::platform {

Result<InstanceLock> InstanceLock::TryAcquire(const std::string& name) {
  auto dir = RuntimeDir();
  if (!dir) return Result<InstanceLock>::Error(dir.error());
  const std::string path = *dir + "/" + name + ".lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Result<InstanceLock>::Error(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A lock held elsewhere gives EWOULDBLOCK; EAGAIN is mapped to it so callers test one code.
    return Result<InstanceLock>::Error(errno == EAGAIN ? EWOULDBLOCK : errno);
  }
  return InstanceLock(std::move(fd));
}

}  // namespace cv::platform
